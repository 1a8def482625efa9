// The README's picture of the page: layer 2 of the bundled sample (its
// mirrored and animated tiles) in the view at 100 %, the tile grid on, a
// mirrored animated tile named by the inspector, the layer's PNG rendered
// and offered for download.
//
//   node test/screenshot.mjs OUT.png
import * as h from './harness.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node test/screenshot.mjs OUT.png');
  process.exit(2);
}
const site = await h.openSite();
try {
  const files = h.sample();
  const { page } = await h.newPage(site);
  await page.setViewport({ width: 1280, height: 760 });
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  await h.choose(page, files);
  await page.select('select#layer', '2');
  await h.viewReady(page);
  await h.render(page, 2);
  await page.click('#grid');
  await page.focus('canvas#view');
  await page.keyboard.press('0');
  await h.viewReady(page);
  // A mirrored, animated tile, under the pointer.
  const { columns, tiles, facts } = h.layerTiles(files['sample.tvl'], 2);
  const i = tiles.findIndex((t) => t & facts.tileLimit && (t & ~facts.tileLimit) >= facts.animatedStart);
  const [column, row] = [i % columns, Math.floor(i / columns)];
  const box = await page.$eval('canvas#view', (c) => ({ ...c.getBoundingClientRect().toJSON(), left: Number(c.dataset.left), top: Number(c.dataset.top) }));
  await page.mouse.move(box.x + column * 32 + 16 - box.left, box.y + row * 32 + 16 - box.top);
  await page.waitForFunction((c) => document.getElementById('inspect').dataset.column === String(c), {}, column);
  await page.screenshot({ path: out });
} finally {
  await site.close();
}

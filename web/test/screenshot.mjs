// The README's pictures of the page: layer 2 of the bundled sample (its
// mirrored and animated tiles) in the view at 100 %, the tile grid on, a
// mirrored animated tile named by the inspector, the layer's PNG rendered
// and offered for download; on a laptop's 1366 x 768 window, and with
// --phone on a phone's 390 x 844.
//
//   node test/screenshot.mjs [--phone] OUT.png
import * as h from './harness.mjs';

const phone = process.argv[2] === '--phone';
const out = process.argv[phone ? 3 : 2];
if (!out) {
  console.error('usage: node test/screenshot.mjs [--phone] OUT.png');
  process.exit(2);
}
const site = await h.openSite();
try {
  const files = h.sample();
  const { page } = await h.newPage(site);
  if (phone) {
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    await page.reload({ waitUntil: 'load' });
  } else {
    await page.setViewport({ width: 1366, height: 768 });
  }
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
  // (On a phone the keyboard's cell, at the view's centre, is named.)
  if (!phone) {
    await page.mouse.move(box.x + column * 32 + 16 - box.left, box.y + row * 32 + 16 - box.top);
    await page.waitForFunction((c) => document.getElementById('inspect').dataset.column === String(c), {}, column);
  } else {
    await page.waitForFunction(() => document.getElementById('inspect').dataset.column !== undefined);
  }
  await page.screenshot({ path: out });
} finally {
  await site.close();
}

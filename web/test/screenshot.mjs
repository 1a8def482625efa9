// The README's pictures of the page: layer 2 of the bundled sample (its
// mirrored and animated tiles) in the view at 100 %, the tile grid on, a
// mirrored animated tile named by the inspector, the layer's PNG rendered
// and offered for download; on a laptop's 1366 x 768 window, and with
// --phone on a phone's 390 x 844. With --first, the first visit (the
// page before anything is chosen); with --pack, a pack of levels listed,
// one of them shown.
//
//   node test/screenshot.mjs [--phone] [--first | --pack] OUT.png
import * as h from './harness.mjs';

const args = process.argv.slice(2);
const flag = (name) => args.includes(name);
const phone = flag('--phone');
const [out] = args.filter((a) => !a.startsWith('--'));
if (!out || args.some((a) => a.startsWith('--') && !['--phone', '--first', '--pack'].includes(a))) {
  console.error('usage: node test/screenshot.mjs [--phone] [--first | --pack] OUT.png');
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
  // Each kind of picture ends the block once taken.
  shot: {
  if (flag('--first')) {
    await page.screenshot({ path: out });
    break shot;
  }
  if (flag('--pack')) {
    // A few levels and their tileset in one ZIP file, the second shown.
    const v3 = h.sample('--v3');
    const zip = h.infoZip({
      'levels/sample.tst': files['sample.tst'],
      'levels/meadow.tvl': files['sample.tvl'],
      'levels/orchard.tvl': files['sample.tvl'],
      'levels/river.tvl': files['sample.tvl'],
      'levels/v3/sample.tst': v3['sample.tst'],
      'levels/v3/castle.tvl': v3['sample.tvl'],
      'levels/v3/harbour.tvl': v3['sample.tvl'],
    });
    const disk = h.filesOnDisk({ 'levels.zip': zip });
    try {
      await (await page.$('input#files')).uploadFile(...disk.paths);
      await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.querySelectorAll('#levels > li[data-thumbnail="drawn"]').length === 5, { timeout: 60000 });
    } finally {
      disk.remove();
    }
    await page.click('#levels > li[data-path="levels/orchard.tvl"] button');
    await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.getElementById('level-name').textContent === 'orchard.tvl');
    await page.select('select#layer', '2');
    await h.viewReady(page);
    await page.screenshot({ path: out });
    break shot;
  }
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
  }
} finally {
  await site.close();
}

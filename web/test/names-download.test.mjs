// The names the page gives its single downloads, the picture and the
// streams' ZIP file: the core's rule for the names it writes, as the
// all-layers ZIP file's entries take it. A level dropped under a name that
// no file system holds (a line break, markup, a right-to-left override, 300
// bytes) still gives names that save: no control, no bidirectional code
// point, at most 255 bytes, cut before the suffix at a character boundary.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import * as h from './harness.mjs';

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

// Drops |files| ({name: bytes}) on the drop zone, where any name can come
// from (a file manager, another page), and waits for the page to settle.
async function drop(page, files) {
  await page.evaluate((named) => {
    const transfer = new DataTransfer();
    for (const [name, base64] of named) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name));
    }
    const zone = document.getElementById('drop');
    zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, Object.entries(files).map(([name, bytes]) => [name, h.base64(bytes)]));
  await page.waitForFunction(() => ['ready', 'failed'].includes(document.body.dataset.state));
}

const cases = [
  {
    why: 'a plain name stays as it is',
    level: 'castle.tvl',
    picture: 'castle-layer2.png',
    streams: 'castle-streams.zip',
  },
  {
    why: 'a line break, markup, a right-to-left override and a carriage return',
    level: 'line\n<b>x\u202eevil\r.tvl',
    picture: 'line__b_x_evil_-layer2.png',
    streams: 'line__b_x_evil_-streams.zip',
  },
  {
    // 15 bytes, then 300 of two-byte letters: cut to 255 bytes at most,
    // before the suffix, never inside a letter.
    why: 'a name of 315 bytes',
    level: `line\n<b>x\u202eevil\r${'é'.repeat(150)}.tvl`,
    picture: `line__b_x_evil_${'é'.repeat(114)}-layer2.png`,
    streams: `line__b_x_evil_${'é'.repeat(114)}-streams.zip`,
  },
];

for (const c of cases) {
  test(`download names: ${c.why}`, async () => {
    const files = h.sample();
    const { page, errors } = await h.newPage(site);
    await drop(page, { [c.level]: files['sample.tvl'], 'sample.tst': files['sample.tst'] });
    const shown = await h.render(page, 2, { dump: true });
    assert.equal(shown.state, 'done', shown.err);
    assert.equal(shown.downloadName, c.picture);
    assert.equal(shown.zip.name, c.streams);
    for (const name of [shown.downloadName, shown.zip.name])
      assert.ok(Buffer.byteLength(name) <= 255, `${Buffer.byteLength(name)} bytes`);
    // The picture under that name is the layer drawn.
    const png = h.decodePng(Buffer.from(shown.picture, 'base64'));
    assert.ok(png.width > 0 && png.height > 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
}

// Memory given back: each render's core instance ends with its worker, so
// that many renders of a level with a large stream leave the page's
// renderer where one leaves it.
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

test('five renders of a level with a 512 MiB stream take no more memory than one', async () => {
  const small = h.benchLevel(16, 16);
  const level = h.editStreams(small['bench.tvl'], (streams) => {
    streams[1] = Buffer.alloc(512 << 20); // data2, which only a dump reads
  });
  const { page } = await h.newPage(site);
  await h.choose(page, { 'bench.tvl': level, 'bench.tst': small['bench.tst'] });
  await h.viewReady(page);
  const native = h.runNative({ 'bench.tvl': level, 'bench.tst': small['bench.tst'] }, ['1', 'bench.tvl', 'bench-layer1.png']);
  const used = [];
  for (let n = 1; n <= 5; ++n) {
    const shown = await h.render(page, 1);
    assert.equal(shown.state, 'done');
    assert.equal(shown.picture, h.base64(native.written['bench-layer1.png']));
    // The render's worker is gone once the page says done; let the
    // process hand its pages back.
    await new Promise((r) => setTimeout(r, 300));
    used.push(h.rendererMemory(site.browser));
  }
  const mib = used.map((b) => Math.round(b / 2 ** 20));
  console.log(`# renderer memory after renders 1 to 5: ${mib.join(', ')} MiB`);
  assert.ok(used[4] - used[0] < 128 * 2 ** 20, `${mib.join(', ')} MiB`);
  await page.close();
});

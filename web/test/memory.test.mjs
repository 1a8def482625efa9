// Memory given back: each render's core instance ends with its worker, so
// that many renders of a level with a large stream leave the page's
// renderer where one leaves it.
import assert from 'node:assert/strict';
import { after, before, test } from './harness.mjs';
import { constants, deflateRawSync, gzipSync } from 'node:zlib';

import * as h from './harness.mjs';

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

// The renderer's memory is read from Chromium's processes (rendererMemory):
// in Firefox it would be nought, and every test pass.
const skip = h.firefox && "the renderer's memory is read from Chromium's processes";

test('five renders of a level with a 512 MiB stream take no more memory than one', { skip }, async () => {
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
    // The render's worker is ended once the page says done: measured once
    // it is gone.
    const gone = new Promise((r) => page.once('workerdestroyed', r));
    const shown = await h.render(page, 1);
    assert.equal(shown.state, 'done');
    assert.equal(shown.picture, h.base64(native.written['bench-layer1.png']));
    await gone;
    used.push(h.rendererMemory(site.browser));
  }
  const mib = used.map((b) => Math.round(b / 2 ** 20));
  console.log(`# renderer memory after renders 1 to 5: ${mib.join(', ')} MiB`);
  assert.ok(used[4] - used[0] < 128 * 2 ** 20, `${mib.join(', ')} MiB`);
  await page.close();
});

// A ZIP archive of |entries| ({name, data: the bytes as stored, method: 0
// stored or 8 deflated, crc, size: unpacked}), written here on its own.
function zipOf(entries) {
  const parts = [];
  const directory = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const fields = (signature, extra) => {
      const b = Buffer.alloc(signature === 0x04034b50 ? 30 : 46);
      b.writeUInt32LE(signature, 0);
      let at = 4;
      if (signature === 0x02014b50) b.writeUInt16LE(20, (at += 2) - 2); // made by
      b.writeUInt16LE(20, at); // needed
      b.writeUInt16LE(e.method, at + 4);
      b.writeUInt32LE(e.crc, at + 10);
      b.writeUInt32LE(e.data.length, at + 14);
      b.writeUInt32LE(e.size, at + 18);
      b.writeUInt16LE(name.length, at + 22);
      if (extra) b.writeUInt32LE(offset, 42);
      return b;
    };
    parts.push(fields(0x04034b50), name, e.data);
    directory.push(fields(0x02014b50, true), name);
    offset += 30 + name.length + e.data.length;
  }
  const central = Buffer.concat(directory);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(central.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, central, end]);
}

// The CRC-32 of |bytes|, as gzip's trailer gives it.
const crcOf = (bytes) => {
  const gz = gzipSync(bytes, { level: 0 });
  return gz.readUInt32LE(gz.length - 8);
};

test('an archive of 2 MB holding 1.9 GiB of zeros costs no more than the archive', { skip }, async () => {
  // 1945 MiB of zeros, deflated: one MiB's deflate, each ending at a full
  // flush and so standing on its own, 1945 times, then an empty last block.
  const mib = deflateRawSync(Buffer.alloc(1 << 20), { level: 9, finishFlush: constants.Z_FULL_FLUSH });
  const zeros = Buffer.concat([...Array(1945).fill(mib), Buffer.from([3, 0])]);
  const { 'sample.tvl': tvl, 'sample.tst': tst } = h.sample();
  const archive = zipOf([
    { name: 'pack/zeros.tvl', data: zeros, method: 8, crc: 0x23191774, size: 1945 * 2 ** 20 }, // the CRC-32 of 1945 MiB of zeros
    { name: 'pack/sample.tvl', data: tvl, method: 0, crc: crcOf(tvl), size: tvl.length },
    { name: 'pack/sample.tst', data: tst, method: 0, crc: crcOf(tst), size: tst.length },
  ]);
  assert.ok(archive.length < 2.2e6, `${archive.length} bytes`);
  const { page } = await h.newPage(site);
  // The spare worker the page starts ahead, started.
  await new Promise((r) => setTimeout(r, 500));
  const before = h.rendererMemory(site.browser);
  let peak = before;
  const sampling = setInterval(() => {
    peak = Math.max(peak, h.rendererMemory(site.browser));
  }, 50);
  try {
    await h.choose(page, { 'pack.zip': archive });
    await h.viewReady(page);
    await new Promise((r) => setTimeout(r, 300));
  } finally {
    clearInterval(sampling);
  }
  const after = h.rendererMemory(site.browser);
  const shown = await h.shown(page);
  assert.equal(shown.state, 'ready');
  assert.equal(shown.page, 'pack/zeros.tvl: neither a level nor a tileset (no LEVL or TILE at offset 180); left out.\n');
  const mb = (b) => Math.round(b / 2 ** 20);
  console.log(`# renderer memory: ${mb(before)} MiB before, ${mb(peak)} MiB at most, ${mb(after)} MiB after`);
  // The view's worker and its spare are all that the choice adds.
  assert.ok(peak - before < 192 * 2 ** 20, `${mb(before)} MiB before, ${mb(peak)} MiB at most`);
  assert.ok(after - before < 192 * 2 ** 20, `${mb(before)} MiB before, ${mb(after)} MiB after`);
  await page.close();
});

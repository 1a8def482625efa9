// The page driven as a person would: files chosen, each layer picked and
// rendered, the picture downloaded; every picture, message and dump
// compared with the native tool's run on the same files, laid out as the
// page lays them out (the level under its own name, the tileset beside it
// under the name the level gives, the picture <level>-layer<N>.png).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import * as h from './harness.mjs';

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

// The native run that the page's render of |layer| stands for.
function nativeRender(levelName, level, tilesetName, tileset, layer, dump = false) {
  const files = { [levelName]: level };
  if (tileset && tilesetName !== levelName) files[tilesetName] = tileset;
  const picture = `${levelName.replace(/\.[^.]*$/, '')}-layer${layer}.png`;
  const args = [...(dump ? ['/D'] : []), String(layer), levelName, picture];
  return { ...h.runNative(files, args), picture };
}

// The page's render against the native run: status, both outputs (address
// masked), the picture bytes and its download name.
function assertSameRun(shown, native) {
  assert.equal(shown.status, String(native.status));
  assert.equal(h.masked(shown.out), h.masked(native.out));
  assert.equal(shown.err, native.err);
  if (native.status === 0) {
    assert.equal(shown.state, 'done');
    assert.equal(shown.downloadName, native.picture);
    assert.ok(shown.imgIsDownload, 'img#picture shows the download');
    assert.equal(shown.picture, h.base64(native.written[native.picture]), 'picture bytes');
  } else {
    assert.equal(shown.state, 'failed');
    assert.equal(shown.picture, null);
  }
}

async function options(page) {
  return page.$$eval('select#layer option', (all) =>
    all.map((o) => ({ value: o.value, disabled: o.disabled, selected: o.selected })),
  );
}

// The layers that the native tool's listing calls defined.
function definedLayers(nativeOut) {
  return [...nativeOut.matchAll(/^Layer (\d) dimensions are: .*is defined: (yes|no)$/gm)]
    .filter((m) => m[2] === 'yes')
    .map((m) => Number(m[1]));
}

describe('both samples, every layer, in one page', () => {
  for (const flavour of [[], ['--v3']]) {
    test(`sample ${flavour.join(' ') || '--v2'}`, async () => {
      const files = h.sample(...flavour);
      const { page, requests, errors } = await h.newPage(site);
      assert.equal(await page.$eval('body', (b) => b.dataset.state), 'idle');
      await h.choose(page, files);
      assert.equal(await page.$eval('body', (b) => b.dataset.state), 'ready');
      assert.equal(await page.$eval('#tileset-name', (e) => e.textContent), 'sample.tst');

      const probe = nativeRender('sample.tvl', files['sample.tvl'], 'sample.tst', files['sample.tst'], 1);
      const defined = definedLayers(probe.out);
      assert.ok(defined.length >= 2);

      const list = await options(page);
      assert.deepEqual(
        list.map((o) => o.value),
        ['1', '2', '3', '4', '5', '6', '7', '8'],
      );
      for (const o of list) assert.equal(o.disabled, !defined.includes(Number(o.value)), `layer ${o.value}`);
      assert.equal(list.find((o) => o.selected).value, String(defined[0]), 'the first defined layer is chosen');

      // Every defined layer, one after another in the same page, and the
      // first once more at the end.
      for (const layer of [...defined, defined[0]]) {
        const shown = await h.render(page, layer);
        const native = nativeRender('sample.tvl', files['sample.tvl'], 'sample.tst', files['sample.tst'], layer);
        assert.equal(native.status, 0);
        assertSameRun(shown, native);
      }
      const origin = new URL(site.url).origin;
      for (const url of requests) assert.ok(url.startsWith(`${origin}/`) || url.startsWith(`blob:${origin}/`), url);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

test('a tileset under another file name is used under the name the level gives', async () => {
  const files = h.sample('--v3');
  const { page } = await h.newPage(site);
  await h.choose(page, { 'my level.tvl': files['sample.tvl'], 'tiles (1).bin': files['sample.tst'] });
  assert.equal(await page.$eval('#tileset-name', (e) => e.textContent), 'tiles (1).bin, used as sample.tst');
  assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'my level.tvl');
  const shown = await h.render(page, 1);
  assertSameRun(shown, nativeRender('my level.tvl', files['sample.tvl'], 'sample.tst', files['sample.tst'], 1));
  assert.equal(shown.downloadName, 'my level-layer1.png');
  await page.close();
});

test('files dropped on the drop zone are chosen as the file chooser chooses them', async () => {
  const files = h.sample();
  const { page } = await h.newPage(site);
  await page.evaluate(
    (named) => {
      const transfer = new DataTransfer();
      for (const [name, base64] of Object.entries(named)) {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        transfer.items.add(new File([bytes], name));
      }
      const zone = document.getElementById('drop');
      zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    },
    { 'sample.tvl': h.base64(files['sample.tvl']), 'sample.tst': h.base64(files['sample.tst']) },
  );
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  const shown = await h.render(page, 4);
  assertSameRun(shown, nativeRender('sample.tvl', files['sample.tvl'], 'sample.tst', files['sample.tst'], 4));
  await page.close();
});

test('the eight decompressed streams, as /D writes them', async () => {
  const files = h.sample();
  const { page } = await h.newPage(site);
  await h.choose(page, files);
  const shown = await h.render(page, 2, { dump: true });
  const native = nativeRender('sample.tvl', files['sample.tvl'], 'sample.tst', files['sample.tst'], 2, true);
  assertSameRun(shown, native);
  const names = [1, 2, 3, 4].map((n) => `out-lvl-${n}.txt`).concat([1, 2, 3, 4].map((n) => `out-tset-${n}.txt`));
  assert.deepEqual(shown.dumps.map((d) => d.name), names);
  for (const d of shown.dumps) assert.equal(d.bytes, h.base64(native.written[d.name]), d.name);
  // All eight in one ZIP file, read back by unzip: its entries in order,
  // their checksums right, their bytes the files'.
  assert.equal(shown.zip.name, 'sample-streams.zip');
  const zip = h.scratch();
  try {
    const path = join(zip.dir, shown.zip.name);
    writeFileSync(path, Buffer.from(shown.zip.bytes, 'base64'));
    assert.equal(spawnSync('unzip', ['-tq', path]).status, 0, 'unzip -t');
    assert.deepEqual(spawnSync('unzip', ['-Z1', path], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean), names);
    for (const name of names) {
      const bytes = spawnSync('unzip', ['-p', path, name]).stdout;
      assert.ok(bytes.equals(native.written[name]), `${name} in the ZIP file`);
    }
  } finally {
    zip.remove();
  }
  // Unticked again, the next run writes none.
  const plain = await h.render(page, 2);
  assert.deepEqual(plain.dumps, []);
  assert.equal(plain.zip, null);
  await page.close();
});

// Damaged and mixed-up choices. Each case is the files chosen, and either a
// message of the page's own (files it cannot use as a pair) or a level
// that the tool reads: then the page's messages and status are the tool's.
describe('damaged and mixed-up files', () => {
  const s = h.sample();
  const lvl = s['sample.tvl'];
  const tst = s['sample.tst'];
  const v3 = h.sample('--v3');
  const edited = (bytes, edit) => {
    const copy = Buffer.from(bytes);
    edit(copy);
    return copy;
  };
  // The first stream's block begins at offset 262.
  const damagedBlock = (bytes) => edited(bytes, (b) => b.fill(0x55, 262 + 2, 262 + 40));

  const refused = [
    { why: 'a tileset alone', files: { 'sample.tst': tst }, page: 'No level among the chosen files.\n' },
    {
      why: 'a file of neither kind alone',
      files: { 'notes.txt': Buffer.from('not a level') },
      page:
        'notes.txt: neither a level nor a tileset (no LEVL or TILE at offset 180); left out.\n' +
        'No level among the chosen files.\n',
    },
  ];
  for (const c of refused) {
    test(c.why, async () => {
      const { page } = await h.newPage(site);
      await h.choose(page, c.files);
      const shown = await h.shown(page);
      assert.equal(shown.state, 'failed');
      assert.equal(shown.status, '1');
      assert.equal(shown.page, c.page);
      assert.equal(await page.$eval('button#render', (b) => b.disabled), true);
      await page.close();
    });
  }

  // Levels that the tool cannot read: the page shows the level's messages
  // (those of the native run after its banner) and fails with its status.
  const unreadable = [
    { why: 'a level cut short in its header', level: lvl.subarray(0, 240) },
    { why: 'a level cut short in its first block', level: lvl.subarray(0, 400) },
    { why: 'a damaged block in the level', level: damagedBlock(lvl) },
    {
      why: 'a level whose version does not match its data1',
      level: edited(lvl, (b) => b.writeInt16LE(0x203, 220)),
    },
  ];
  for (const c of unreadable) {
    test(c.why, async () => {
      const { page } = await h.newPage(site);
      await h.choose(page, { 'sample.tvl': c.level, 'sample.tst': tst });
      const shown = await h.shown(page);
      const native = h.runNative({ 'sample.tvl': c.level, 'sample.tst': tst }, ['1', 'sample.tvl', 'x.png']);
      assert.equal(native.status, 1);
      assert.equal(shown.state, 'failed');
      assert.equal(shown.status, '1');
      assert.equal(shown.err, native.err);
      assert.equal(shown.out, h.withoutBanner(native.out));
      assert.ok(shown.err.length > 0);
      assert.equal(await page.$eval('button#render', (b) => b.disabled), true);
      await page.close();
    });
  }

  // Levels that read, with tilesets that are missing, damaged or wrong:
  // listed, then the render fails (or not) exactly as the tool does.
  const rendered = [
    { why: 'no tileset chosen', files: { 'sample.tvl': lvl }, tileset: null },
    { why: 'a damaged tileset', files: { 'sample.tvl': lvl, 'sample.tst': damagedBlock(tst) }, tileset: damagedBlock(tst) },
    { why: 'a tileset cut short', files: { 'sample.tvl': lvl, 'sample.tst': tst.subarray(0, 1000) }, tileset: tst.subarray(0, 1000) },
    {
      why: "the other sample's tileset",
      files: { 'sample.tvl': lvl, 'other.tst': v3['sample.tst'] },
      tileset: v3['sample.tst'],
    },
    {
      why: 'two tilesets: the one of the name the level gives is used',
      files: { 'sample.tvl': lvl, 'other.tst': v3['sample.tst'], 'sample.tst': tst },
      tileset: tst,
    },
    {
      why: 'two tilesets, neither of the name the level gives: none is used',
      files: { 'sample.tvl': lvl, 'a.tst': tst, 'b.tst': v3['sample.tst'] },
      tileset: null,
      page: '2 tilesets chosen and none named sample.tst; none used.\n',
    },
    {
      why: 'a level file under the name it gives its tileset: the tool reads the level as the tileset',
      files: { 'sample.tst': lvl, 'tiles.bin': tst },
      levelName: 'sample.tst',
      tileset: tst,
    },
    {
      why: 'a file of neither kind beside the pair is left out',
      files: { 'readme.txt': Buffer.from('hello'), 'sample.tvl': lvl, 'sample.tst': tst },
      tileset: tst,
      page: 'readme.txt: neither a level nor a tileset (no LEVL or TILE at offset 180); left out.\n',
    },
  ];
  for (const c of rendered) {
    test(c.why, async () => {
      const { page } = await h.newPage(site);
      await h.choose(page, c.files);
      const chosen = await h.shown(page);
      assert.equal(chosen.state, 'ready');
      assert.equal(chosen.page, c.page ?? '');
      const shown = await h.render(page, 1);
      assertSameRun(shown, nativeRender(c.levelName ?? 'sample.tvl', lvl, 'sample.tst', c.tileset, 1));
      await page.close();
    });
  }

  test('a failed render, then a good one, in the same page', async () => {
    const { page } = await h.newPage(site);
    await h.choose(page, { 'sample.tvl': lvl, 'sample.tst': damagedBlock(tst) });
    const bad = await h.render(page, 1);
    assert.equal(bad.state, 'failed');
    await h.choose(page, { 'sample.tvl': lvl, 'sample.tst': tst });
    const good = await h.render(page, 1);
    assertSameRun(good, nativeRender('sample.tvl', lvl, 'sample.tst', tst, 1));
    await page.close();
  });
});

test('a large layer: the progress bar moves while the page stays responsive', async () => {
  const files = h.benchLevel(128, 128);
  const { page } = await h.newPage(site);
  await h.choose(page, files);
  await page.select('select#layer', '1');
  await page.click('button#render');
  // Each answer below comes from the page's own thread while the worker
  // draws: progress seen part-way means the page was not frozen.
  const seen = new Set();
  for (;;) {
    const now = await page.evaluate(() => ({
      state: document.body.dataset.state,
      value: document.getElementById('progress').value,
      max: document.getElementById('progress').max,
    }));
    if (now.state !== 'running') break;
    if (now.value > 0 && now.value < now.max) seen.add(now.value);
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.ok(seen.size >= 2, `progress values seen while running: ${[...seen]}`);
  assert.equal(await page.$eval('#progress', (p) => p.max), 128);
  const shown = await h.shown(page);
  assertSameRun(shown, nativeRender('bench.tvl', files['bench.tvl'], 'bench.tst', files['bench.tst'], 1));
  assert.equal(shown.imgWidth, 128 * 32);
  await page.close();
});

test('from the keyboard alone: choose the layer, render, zoom', async () => {
  const files = h.sample();
  const { page } = await h.newPage(site);
  await h.choose(page, files);
  // Tab order: the file chooser, the folder chooser, then the layer.
  await page.focus('input#files');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'folder');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'layer');
  await page.keyboard.press('ArrowDown'); // layer 1 to layer 2
  assert.equal(await page.$eval('select#layer', (s) => s.value), '2');
  await page.keyboard.press('Tab'); // the dump box
  await page.keyboard.press('Tab'); // the render button
  assert.equal(await page.evaluate(() => document.activeElement.id), 'render');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.body.dataset.state === 'done');
  await page.focus('#viewer');
  await page.keyboard.press('1');
  assert.equal(await page.$eval('#zoom-level', (e) => e.textContent), '100 %');
  await page.keyboard.press('+');
  assert.equal(await page.$eval('#zoom-level', (e) => e.textContent), '200 %');
  assert.equal(await page.$eval('#picture', (i) => i.getBoundingClientRect().width), 2 * 24 * 32);
  await page.keyboard.press('-');
  await page.keyboard.press('-');
  assert.equal(await page.$eval('#zoom-level', (e) => e.textContent), '50 %');
  await page.keyboard.press('0'); // fit: the whole picture in the viewer, as large as it goes
  const fit = await page.evaluate(() => {
    const size = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { width: r.width, height: r.height };
    };
    return { viewer: size('viewer'), picture: size('picture') };
  });
  assert.ok(fit.picture.width <= fit.viewer.width && fit.picture.height <= fit.viewer.height);
  assert.ok(fit.picture.width >= fit.viewer.width - 4 || fit.picture.height >= fit.viewer.height - 4);
  assert.equal(await page.$eval('#picture', (i) => getComputedStyle(i).imageRendering), 'pixelated');
  await page.close();
});

test("on a phone's width nothing is wider than the screen", async () => {
  const files = h.sample();
  const { page } = await h.newPage(site);
  await page.setViewport({ width: 360, height: 740 });
  await h.choose(page, files);
  await h.render(page, 1);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} px too wide`);
  await page.close();
});

// The page driven as a person would: files chosen, each layer picked and
// rendered, the picture downloaded; every picture, message and dump
// compared with the native tool's run on the same files, laid out as the
// page lays them out (the level under its own name, the tileset beside it
// under the name the level gives, the picture <level>-layer<N>.png).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from './harness.mjs';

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
// masked), the picture bytes and its download name; a failure told beside
// the Render button in the tool's words, its first line on standard error.
function assertSameRun(shown, native) {
  assert.equal(shown.status, String(native.status));
  assert.equal(h.masked(shown.out), h.masked(native.out));
  assert.equal(shown.err, native.err);
  if (native.status === 0) {
    assert.equal(shown.state, 'done');
    assert.equal(shown.downloadName, native.picture);
    assert.equal(shown.picture, h.base64(native.written[native.picture]), 'picture bytes');
    assert.match(shown.said, /^Done: \d+ × \d+ pixels in [\d.]+ s\.$/);
  } else {
    assert.equal(shown.state, 'failed');
    assert.equal(shown.picture, null);
    assert.equal(shown.said, native.err.split('\n')[0]);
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

test('a tileset whose name the level gives in another letter case is found, as the tool finds it', async () => {
  const files = h.sample('--v3');
  const { page } = await h.newPage(site);
  await h.choose(page, { 'my level.tvl': files['sample.tvl'], 'SAMPLE.TST': files['sample.tst'] });
  assert.equal(await page.$eval('#tileset-name', (e) => e.textContent), 'SAMPLE.TST, used as sample.tst');
  assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'my level.tvl');
  const shown = await h.render(page, 1);
  assertSameRun(shown, nativeRender('my level.tvl', files['sample.tvl'], 'SAMPLE.TST', files['sample.tst'], 1));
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
  const before = new Date();
  const shown = await h.render(page, 2, { dump: true });
  const native = nativeRender('sample.tvl', files['sample.tvl'], 'sample.tst', files['sample.tst'], 2, true);
  assertSameRun(shown, native);
  const names = [1, 2, 3, 4].map((n) => `out-lvl-${n}.txt`).concat([1, 2, 3, 4].map((n) => `out-tset-${n}.txt`));
  assert.deepEqual(shown.dumps.map((d) => d.name), names);
  for (const d of shown.dumps) assert.equal(d.bytes, h.base64(native.written[d.name]), d.name);
  // All eight in one ZIP file, read back by unzip: its entries in order,
  // their checksums right, their bytes the files', their time the render's.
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
    // zipinfo's -T times, yyyymmdd.hhmmss in local time, two-second steps.
    const stamp = (d) => Number(`${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}.${String(d.getHours()).padStart(2, '0')}${String(d.getMinutes()).padStart(2, '0')}${String(d.getSeconds()).padStart(2, '0')}`);
    const times = spawnSync('unzip', ['-Z', '-T', '-s', path], { encoding: 'utf8' }).stdout.match(/\b\d{8}\.\d{6}\b/g);
    assert.equal(times.length, names.length);
    for (const t of times) {
      assert.ok(Number(t) >= stamp(new Date(before.getTime() - 2000)) && Number(t) <= stamp(new Date()), `entry time ${t}`);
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
    { why: 'a tileset alone', files: { 'sample.tst': tst }, page: 'No level among the chosen files.\n', tileset: 'sample.tst' },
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
      assert.equal(shown.said, c.page.trimEnd().split('\n').at(-1));
      assert.equal(await page.$eval('button#render', (b) => b.disabled), true);
      if (c.tileset) assert.equal(await page.$eval('#tileset-name', (e) => e.textContent), c.tileset);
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
      assert.equal(shown.said, native.err.split('\n')[0]);
      assert.equal(shown.view, 'none');
      assert.equal(await page.$eval('button#render', (b) => b.disabled), true);
      await page.close();
    });
  }

  // Levels that read, with tilesets that are damaged or wrong: listed,
  // then the render fails (or not) exactly as the tool does. A tileset the
  // tool cannot read shows no view, and its first error line is said
  // beside the Render button before the render.
  const rendered = [
    { why: 'a damaged tileset', files: { 'sample.tvl': lvl, 'sample.tst': damagedBlock(tst) }, tileset: damagedBlock(tst), unreadable: true },
    { why: 'a tileset cut short', files: { 'sample.tvl': lvl, 'sample.tst': tst.subarray(0, 1000) }, tileset: tst.subarray(0, 1000), unreadable: true },
    {
      why: "the other sample's tileset",
      files: { 'sample.tvl': lvl, 'sample.tst': v3['sample.tst'] },
      tileset: v3['sample.tst'],
    },
    {
      why: 'two tilesets: the one of the name the level gives is used',
      files: { 'sample.tvl': lvl, 'other.tst': v3['sample.tst'], 'sample.tst': tst },
      tileset: tst,
    },
    {
      why: 'a level file under the name it gives its tileset: the tool reads the level as the tileset',
      files: { 'sample.tst': lvl, 'tiles.bin': tst },
      levelName: 'sample.tst',
      tileset: tst,
      unreadable: true,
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
      await page.waitForFunction(() => document.body.dataset.view !== 'drawing');
      const chosen = await h.shown(page);
      const native = nativeRender(c.levelName ?? 'sample.tvl', lvl, 'sample.tst', c.tileset, 1);
      assert.equal(chosen.state, 'ready');
      assert.equal(chosen.page, c.page ?? '');
      assert.equal(chosen.view, c.unreadable ? 'none' : 'ready');
      if (c.unreadable) assert.equal(chosen.said, native.err.split('\n')[0]);
      else assert.equal(chosen.said, 'Ready.');
      const shown = await h.render(page, 1);
      assertSameRun(shown, native);
      await page.close();
    });
  }

  // Without its tileset a level is listed and says which tileset it
  // lacks; nothing can be shown or rendered.
  const withoutTileset = [
    { why: 'no tileset chosen', files: { 'sample.tvl': lvl }, page: '' },
    {
      why: 'two tilesets, neither of the name the level gives: none is used',
      files: { 'sample.tvl': lvl, 'a.tst': tst, 'b.tst': v3['sample.tst'] },
      page: '',
    },
    { why: 'one tileset of another name: not taken, as the tool would not', files: { 'sample.tvl': lvl, 'tiles (1).bin': tst }, page: '' },
    { why: 'two of the name in other letter cases: neither, as the tool takes neither', files: { 'sample.tvl': lvl, 'SAMPLE.TST': tst, 'Sample.tst': tst }, page: '' },
  ];
  for (const c of withoutTileset) {
    test(c.why, async () => {
      const { page } = await h.newPage(site);
      await h.choose(page, c.files);
      const shown = await h.shown(page);
      assert.equal(shown.state, 'ready');
      assert.equal(shown.page, c.page);
      assert.equal(shown.view, 'none');
      // The tilesets chosen are named beside the one the level uses.
      const chosen = Object.keys(c.files).filter((n) => n !== 'sample.tvl');
      const names = chosen.length < 2 ? chosen.join('') : `${chosen.slice(0, -1).join(', ')} and ${chosen.at(-1)}`;
      const rename = chosen.length === 1 ? 'the file' : 'the right one';
      const said = chosen.length
        ? `You chose ${names}; this level uses sample.tst. Rename ${rename} to sample.tst, or choose the right one.`
        : 'The tileset sample.tst is missing: choose it (or drop it here) to complete the level.';
      assert.equal(shown.said, said);
      assert.equal(await page.$eval('#tileset-name', (e) => e.textContent), 'missing: sample.tst');
      assert.equal(await page.$eval('button#render', (b) => b.disabled), true);
      assert.deepEqual(await options(page).then((o) => o.filter((x) => !x.disabled).map((x) => x.value)), ['1', '2', '4', '6', '8']);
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

// A tileset name that Windows would turn into another name, or that names
// a folder: the page says what the tool says about it, in its words, and
// never an error of its own file system.
describe('tileset names that are not plain file names', () => {
  const s = h.sample();
  for (const name of ['.', '..', 'tiles.tst.', 'tiles.tst ', '']) {
    test(JSON.stringify(name), async () => {
      const level = h.editStreams(s['sample.tvl'], (streams) => {
        streams[0].fill(0, 51, 83);
        streams[0].write(name, 51, 'latin1');
      });
      const { page } = await h.newPage(site);
      await h.choose(page, { 'sample.tvl': level, 'sample.tst': s['sample.tst'] });
      await page.waitForFunction(() => document.body.dataset.view !== 'drawing');
      // The native run in the page's layout: the tileset beside the level
      // under the name the level gives, where such a file can be.
      const tileset = ['', '.', '..'].includes(name) ? null : s['sample.tst'];
      const native = nativeRender('sample.tvl', level, name, tileset, 1);
      let shown = await h.shown(page);
      if (await page.$eval('button#render', (b) => b.disabled)) {
        // Refused as the level is read: the tool's listing and messages.
        assert.equal(native.status, 1);
        assert.equal(shown.state, 'failed');
        assert.equal(shown.out, h.withoutBanner(native.out));
        assert.equal(shown.err, native.err);
        assert.equal(shown.said, native.err.split('\n')[0]);
      } else {
        shown = await h.render(page, 1);
        assertSameRun(shown, native);
      }
      assert.doesNotMatch(shown.err + shown.page + shown.said, /FS error|worker failed/);
      await page.close();
    });
  }
});

test('a large layer: the progress bar moves while the page stays responsive', async () => {
  const files = h.benchLevel(128, 128);
  const { page } = await h.newPage(site);
  await h.choose(page, files);
  await page.select('select#layer', '1');
  // The progress shown at each frame the page draws until the run ends:
  // a frame comes only when the page's own thread is free, so progress
  // shown part-way at two frames means the page was not frozen while the
  // worker drew. Noted by the page itself, not asked for from here at
  // times that a loaded machine stretches.
  await page.evaluate(() => {
    window.progressShown = new Set();
    const note = () => {
      const p = document.getElementById('progress');
      const state = document.body.dataset.state;
      if (state === 'running' && p.value > 0 && p.value < p.max) window.progressShown.add(p.value);
      if (state !== 'done' && state !== 'failed') requestAnimationFrame(note);
    };
    requestAnimationFrame(note);
  });
  await page.click('button#render');
  await page.waitForFunction(() => ['done', 'failed'].includes(document.body.dataset.state));
  const seen = await page.evaluate(() => [...window.progressShown]);
  assert.ok(seen.length >= 2, `progress values shown while running: ${seen}`);
  assert.equal(await page.$eval('#progress', (p) => p.max), 128);
  const shown = await h.shown(page);
  assertSameRun(shown, nativeRender('bench.tvl', files['bench.tvl'], 'bench.tst', files['bench.tst'], 1));
  // New files after a render: the progress bar starts again from nothing.
  await h.choose(page, h.sample());
  assert.deepEqual(await page.$eval('#progress', (p) => [p.value, p.max]), [0, 1]);
  await page.close();
});

test('Cancel, and Escape, end a render at once; the files stay chosen', async () => {
  const files = h.benchLevel(256, 256);
  const { page } = await h.newPage(site);
  await h.choose(page, files);
  for (const how of ['button', 'Escape']) {
    const workers = page.workers().length;
    await page.click('button#render');
    await page.waitForFunction(() => document.getElementById('progress').value > 0);
    assert.equal(await page.$eval('button#cancel', (b) => b.hidden), false);
    if (how === 'button') await page.click('button#cancel');
    else await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    const shown = await h.shown(page);
    assert.ok(shown.page.endsWith('Cancelled.\n'), shown.page);
    assert.equal(shown.said, 'Cancelled.');
    assert.equal(shown.picture, null);
    assert.equal(shown.status, undefined);
    assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'bench.tvl');
    assert.equal(await page.$eval('button#render', (b) => b.disabled || b.getAttribute('aria-disabled') === 'true'), false);
    assert.equal(await page.$eval('button#cancel', (b) => b.hidden), true);
    assert.equal(await page.$eval('#progress', (p) => p.value), 0);
    // The render's worker is gone (the spare that replaced it stays).
    while (page.workers().length > workers) await new Promise((r) => setTimeout(r, 20));
  }
  // Files dropped while a render runs are refused, visibly.
  await page.click('button#render');
  await page.waitForFunction(() => document.body.dataset.state === 'running');
  const small = h.filesOnDisk(h.sample());
  try {
    await (await page.$('input#files')).uploadFile(...small.paths);
  } finally {
    small.remove();
  }
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('A render is running'));
  assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'bench.tvl');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  await page.close();
});

test('files chosen while others are read: the newer files win, whole', async () => {
  // A level whose read takes a while: a second stream of 256 MiB.
  const big = h.benchLevel(64, 64);
  const slow = h.editStreams(big['bench.tvl'], (streams) => {
    streams[1] = Buffer.alloc(256 << 20);
  });
  const files = h.sample('--v3');
  const { page } = await h.newPage(site);
  const first = h.filesOnDisk({ 'slow.tvl': slow, 'bench.tst': big['bench.tst'] });
  const second = h.filesOnDisk(files);
  try {
    const input = await page.$('input#files');
    await input.uploadFile(...first.paths);
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Reading the level…');
    await input.uploadFile(...second.paths);
    await page.waitForFunction(() => ['ready', 'failed'].includes(document.body.dataset.state));
  } finally {
    first.remove();
    second.remove();
  }
  await h.viewReady(page);
  assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'sample.tvl');
  // The log holds the second level's messages only.
  const chosen = await h.shown(page);
  assert.match(chosen.out, /^The tileset is sample\.tst\.$/m);
  assert.doesNotMatch(chosen.out, /bench\.tst/);
  const native = nativeRender('sample.tvl', files['sample.tvl'], 'sample.tst', files['sample.tst'], 1);
  const defined = definedLayers(native.out);
  const list = await options(page);
  for (const o of list) assert.equal(o.disabled, !defined.includes(Number(o.value)), `layer ${o.value}`);
  const shown = await h.render(page, 1);
  assertSameRun(shown, native);
  await page.close();
});

test('from the keyboard alone: choose the layer, render, look at it', async () => {
  const files = h.sample();
  const { page } = await h.newPage(site);
  // A small window, whose fit is below 50 %.
  await page.setViewport({ width: 640, height: 480 });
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
  // Focus stays where it was.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'render');
  await h.viewReady(page);
  await page.focus('canvas#view');
  await page.keyboard.press('0');
  assert.equal(await page.$eval('#zoom-level', (e) => e.textContent), '100 %');
  await page.keyboard.press('+');
  assert.equal(await page.$eval('#zoom-level', (e) => e.textContent), '200 %');
  await page.keyboard.press('-');
  await page.keyboard.press('-');
  assert.equal(await page.$eval('#zoom-level', (e) => e.textContent), '50 %');
  await page.keyboard.press('f'); // fit: the whole layer in the view, as large as it goes
  await h.viewReady(page);
  const fit = await page.$eval('canvas#view', (c) => ({ width: c.width, height: c.height, zoom: Number(c.dataset.zoom) / 100 }));
  const [w, hgt] = [24 * 32, 18 * 32]; // layer 2
  assert.ok(w * fit.zoom <= fit.width + 0.5 && hgt * fit.zoom <= fit.height + 0.5);
  assert.ok(w * fit.zoom >= fit.width - 1 || hgt * fit.zoom >= fit.height - 1);
  assert.equal(await page.$eval('canvas#view', (c) => getComputedStyle(c).imageRendering), 'pixelated');
  await page.close();
});

test('on a desk the view fills the window beside the controls, without scrolling', async () => {
  const { page } = await h.newPage(site);
  await page.setViewport({ width: 1280, height: 800 });
  await h.choose(page, h.sample());
  await h.viewReady(page);
  await h.render(page, 1);
  const layout = await page.evaluate(() => ({
    view: document.getElementById('view').getBoundingClientRect().toJSON(),
    scroll: document.documentElement.scrollHeight - window.innerHeight,
    render: document.getElementById('render').getBoundingClientRect().toJSON(),
  }));
  assert.ok(layout.scroll <= 0, `the page scrolls by ${layout.scroll} px`);
  assert.ok(layout.view.top >= 0 && layout.view.bottom <= 800 && layout.view.right <= 1280, JSON.stringify(layout.view));
  assert.ok(layout.view.width >= 0.6 * 1280 && layout.view.height >= 0.75 * 800, JSON.stringify(layout.view));
  assert.ok(layout.render.bottom <= 800, 'the Render button is on screen');
  await page.close();
});

// A phone's screen: the view is on it without scrolling, nothing is wider
// than it, the layer list's text fits, and every target takes a finger.
for (const width of [360, 390]) {
  test(`on a phone's ${width} px`, async () => {
    const files = h.benchLevel(1024, 8);
    const { page } = await h.newPage(site);
    await page.setViewport({ width, height: 780, isMobile: true, hasTouch: true });
    await page.reload({ waitUntil: 'load' });
    await h.choose(page, files);
    await h.viewReady(page);
    await h.render(page, 1);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px too wide`);
    const box = await page.$eval('canvas#view', (c) => c.getBoundingClientRect().toJSON());
    const height = await page.evaluate(() => window.innerHeight);
    assert.ok(box.top >= 0 && box.bottom <= height && box.height >= 160, `the view is at ${JSON.stringify(box)}`);
    assert.deepEqual(await smallTargets(page), []);
    const cut = await page.$eval('select#layer', (s) => {
      const style = getComputedStyle(s);
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = s.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20; // the arrow
      return [...s.options].filter((o) => ctx.measureText(o.textContent).width > room).map((o) => o.textContent);
    });
    assert.deepEqual(cut, []);
    await page.close();
  });
}

test('failures are told politely, never every dot, with readable contrast in light and dark', { skip: h.firefox && "emulateMediaFeatures needs Chromium's DevTools protocol" }, async () => {
  const s = h.sample();
  const { page } = await h.newPage(site);
  assert.equal(await page.$eval('#log', (l) => l.getAttribute('aria-live') ?? 'off'), 'off');
  assert.equal(await page.$eval('#status', (l) => l.getAttribute('aria-live')), 'polite');
  await h.choose(page, { 'sample.tvl': s['sample.tvl'].subarray(0, 400), 'sample.tst': s['sample.tst'] });
  await page.waitForSelector('#log .stderr');
  for (const scheme of ['light', 'dark']) {
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
    const ratios = await page.evaluate(() => {
      const rgb = (text) => text.match(/[\d.]+/g).map(Number);
      const over = (top, under) => {
        const a = top.length > 3 ? top[3] : 1;
        return [0, 1, 2].map((k) => top[k] * a + under[k] * (1 - a));
      };
      const luminance = (c) => {
        const [r, g, b] = c.map((v) => {
          const s = v / 255;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const page = rgb(getComputedStyle(document.body).backgroundColor);
      const ratio = (e) => {
        const style = getComputedStyle(e);
        const back = over(rgb(style.backgroundColor), page);
        const [l1, l2] = [luminance(rgb(style.color)), luminance(back)].sort((a, b) => b - a);
        return (l1 + 0.05) / (l2 + 0.05);
      };
      return { log: ratio(document.querySelector('#log .stderr')), status: ratio(document.getElementById('status')) };
    });
    for (const [where, ratio] of Object.entries(ratios)) assert.ok(ratio >= 4.5, `${scheme}: ${where} at ${ratio.toFixed(2)}:1`);
  }
  await page.close();
});

// ---------------------------------------------------------------------------
// The layout: every control in the window, and what a click at its centre
// finds, without scrolling anything.

// The controls of |ids| that are not shown whole inside the window, or are
// covered at their centre: [{id, why}].
async function unreachable(page, ids) {
  return page.evaluate((ids) => {
    const out = [];
    for (const id of ids) {
      const e = document.getElementById(id);
      const r = e?.getBoundingClientRect();
      if (!e || e.closest('[hidden]') || r.width === 0 || r.height === 0) {
        out.push({ id, why: 'not shown' });
        continue;
      }
      if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) {
        out.push({ id, why: `at ${JSON.stringify(r.toJSON())}, outside ${innerWidth} × ${innerHeight}` });
        continue;
      }
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      if (hit !== e && !e.contains(hit)) out.push({ id, why: `covered by ${hit?.id || hit?.tagName}` });
    }
    if (scrollX !== 0 || scrollY !== 0) out.push({ id: 'page', why: 'scrolled' });
    return out;
  }, ids);
}

// The targets shown that a finger cannot hit, less than 44 px tall:
// [{what, height}].
function smallTargets(page) {
  return page.evaluate(() =>
    // A label is a target for its box; the file chooser's is the whole
    // drop zone.
    [...document.querySelectorAll('button, select, a[href], input, label')]
      .filter((e) => e.offsetParent !== null && !e.closest('#drop'))
      .filter((e) => !e.matches('label') || e.control?.type === 'checkbox')
      .map((e) => {
        // A box and its label are one target: the row they share.
        const target = e.matches('input[type=checkbox]') || e.matches('label[for]') ? e.closest('.check') ?? e : e;
        return { what: e.id || e.textContent.trim(), height: target.getBoundingClientRect().height };
      })
      .filter((t) => t.height < 44),
  );
}

// The rows of #levels shown whole in its box.
function wholeRows(page) {
  return page.$eval('#levels', (list) => {
    const box = list.getBoundingClientRect();
    return [...list.children].filter((li) => {
      const r = li.getBoundingClientRect();
      return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
    }).length;
  });
}

async function allLayersDone(page) {
  await page.click('button#render-all');
  await page.waitForFunction(() => document.body.dataset.state === 'done');
}

describe('every control in the window, at the sizes people have', () => {
  const s = h.sample();
  const slow = h.benchLevel(256, 256);
  const packed = { 'pack/sample.tst': s['sample.tst'] };
  for (let i = 1; i <= 12; ++i) packed[`pack/level${String(i).padStart(2, '0')}.tvl`] = s['sample.tvl'];
  const zip = h.infoZip(packed);
  for (const [width, height, phone] of [
    [1280, 720],
    [1366, 768],
    [1920, 1080],
    [390, 844, true],
  ]) {
    test(`${width} × ${height}`, async () => {
      const { page } = await h.newPage(site);
      await page.setViewport({ width, height, isMobile: !!phone, hasTouch: !!phone });
      await page.reload({ waitUntil: 'load' });
      // Every control asked for in the window; on a phone, also every
      // target shown big enough for a finger.
      const reachable = async (ids, what) => {
        assert.deepEqual(await unreachable(page, ids), [], what);
        if (phone) assert.deepEqual(await smallTargets(page), [], `${what}: touch targets`);
      };

      // One level.
      await h.choose(page, s);
      await h.render(page, 1);
      await reachable(['files', 'layer', 'render', 'status', 'download', 'view'], 'one level');
      // A level alone has Render; All layers is for packs.
      assert.equal(await page.$eval('#pack', (p) => p.hidden), true, 'no list for one level');
      assert.equal(await page.$eval('#pack-controls', (p) => p.hidden), true, 'no All layers for one level');

      // Cancel while a render runs.
      await h.choose(page, slow);
      await page.click('button#render');
      await page.waitForFunction(() => document.getElementById('progress').value > 0);
      await reachable(['cancel', 'status', 'render'], 'a render running');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.body.dataset.state === 'ready');

      // A pack, a level of it in the viewer.
      const disk = h.filesOnDisk({ 'pack.zip': zip });
      try {
        await (await page.$('input#files')).uploadFile(...disk.paths);
        await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.querySelectorAll('#levels > li[data-state]').length === 12);
      } finally {
        disk.remove();
      }
      await page.click('#levels > li:first-child button');
      await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.getElementById('level-name').textContent === 'level01.tvl');
      await h.render(page, 1);
      await reachable(['render', 'status', 'download', 'render-all'], 'a pack');
      // Each row is as tall as its lines, which wrap rather than being cut.
      if (!phone) assert.ok((await wholeRows(page)) >= 5, `${await wholeRows(page)} whole rows in the list`);
      await allLayersDone(page);
      await reachable(['render', 'status', 'download', 'render-all', 'download-all'], 'a pack, all layers');
      await page.close();
    });
  }
});

// ---------------------------------------------------------------------------
// Choosing again, completing, dropping anywhere, and the browser's limits.

// Drops |files| ({name: bytes}) on the element |selector|, as the browser
// delivers a drop of files.
async function dropOn(page, selector, files) {
  await page.evaluate(
    (selector, named) => {
      const transfer = new DataTransfer();
      for (const [name, base64] of Object.entries(named)) {
        transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
      }
      const target = document.querySelector(selector);
      for (const type of ['dragenter', 'dragover', 'drop']) target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    },
    selector,
    Object.fromEntries(Object.entries(files).map(([n, b]) => [n, h.base64(b)])),
  );
}

test('a tileset chosen after its level, or dropped on the view, completes it', async () => {
  const s = h.sample();
  for (const how of ['chosen', 'dropped']) {
    const { page } = await h.newPage(site);
    await h.choose(page, { 'sample.tvl': s['sample.tvl'] });
    assert.equal(await page.$eval('#tileset-name', (e) => e.textContent), 'missing: sample.tst');
    if (how === 'chosen') await h.choose(page, { 'sample.tst': s['sample.tst'] });
    else await dropOn(page, 'canvas#view', { 'sample.tst': s['sample.tst'] });
    await page.waitForFunction(() => document.getElementById('tileset-name').textContent === 'sample.tst');
    await h.viewReady(page);
    assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'sample.tvl');
    const shown = await h.render(page, 1);
    assertSameRun(shown, nativeRender('sample.tvl', s['sample.tvl'], 'sample.tst', s['sample.tst'], 1));
    await page.close();
  }
});

test('the same file chosen again is read again', async () => {
  const { page } = await h.newPage(site);
  const disk = h.filesOnDisk({ 'level.tvl': h.benchLevel(5, 4)['bench.tvl'] });
  try {
    const input = await page.$('input#files');
    await input.uploadFile(...disk.paths);
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    // The chooser is emptied once read, so that choosing the file again is
    // a change, whatever the browser compares.
    assert.equal(await input.evaluate((i) => i.value), '');
    assert.match(await page.$eval('#layer', (l) => l.textContent), /Layer 1: 5 × 4 tiles/);
    writeFileSync(disk.paths[0], h.sample()['sample.tvl']);
    await input.uploadFile(...disk.paths);
    await page.waitForFunction(() => document.body.dataset.state === 'ready' && /Layer 1: 40 × 30 tiles/.test(document.getElementById('layer').textContent));
  } finally {
    disk.remove();
  }
  await page.close();
});

test('a level larger than the browser can hold says so', async () => {
  // Level data3 of 2 GiB less a byte of zeros, deflated in pieces.
  const { createDeflate } = await import('node:zlib');
  const size = 2 ** 31 - 1;
  const block = await new Promise((resolve) => {
    const deflate = createDeflate({ level: 1 });
    const parts = [];
    deflate.on('data', (d) => parts.push(d));
    deflate.on('end', () => resolve(Buffer.concat(parts)));
    const piece = Buffer.alloc(1 << 26);
    for (let left = size; left > 0; left -= piece.length) deflate.write(left >= piece.length ? piece : piece.subarray(0, left));
    deflate.end();
  });
  const s = h.sample();
  const { head, streams } = h.openContainer(s['sample.tvl']);
  streams[2] = { block, size };
  const huge = h.containerBytes(head, streams);
  const { page } = await h.newPage(site);
  await h.choose(page, { 'huge.tvl': huge, 'sample.tst': s['sample.tst'] });
  const shown = await h.shown(page);
  assert.equal(shown.state, 'failed');
  assert.match(shown.said, /^huge\.tvl: too large for this browser's memory of 2 GB /);
  // The tool's own words stay in the log.
  assert.ok(shown.err.length > 0);
  // In a pack's list, which reads under the budget of what nobody asked
  // for, it is refused before memory runs out.
  await h.choose(page, { 'huge.tvl': huge, 'sample.tvl': s['sample.tvl'], 'sample.tst': s['sample.tst'] });
  await page.waitForFunction(() => document.querySelector('#levels > li[data-path="huge.tvl"]')?.dataset.state === 'failed');
  assert.match(await page.$eval('#levels > li[data-path="huge.tvl"] .state', (e) => e.textContent), /^The streams inflate to more than may be read here\. Not read unasked/);
  await page.close();
});

// Until the returned function is called, |server| answers |path| with 404,
// as a host that lost one of the site's files would; the rest as ever.
function withoutFile(server, path) {
  const serving = server.listeners('request');
  server.removeAllListeners('request');
  server.on('request', (request, response) => {
    if (request.url === path) response.writeHead(404).end();
    else for (const serve of serving) serve.call(server, request, response);
  });
  return () => {
    server.removeAllListeners('request');
    for (const serve of serving) server.on('request', serve);
  };
}

// What the page cannot read or start: it fails, saying why, and takes the
// next choice as ever.
describe('files that cannot be read, workers that cannot start', () => {
  const s = h.sample();
  const said = (page) => page.$eval('#status', (e) => e.textContent);

  test("a pack's level gone from the disk before its row is clicked", { skip: h.firefox && "WebDriver BiDi's input.setFiles cannot give Firefox a folder" }, async () => {
    const folder = h.folderOnDisk('pack', { 'a.tvl': s['sample.tvl'], 'b.tvl': s['sample.tvl'], 'sample.tst': s['sample.tst'] });
    try {
      const { page, errors } = await h.newPage(site);
      await (await page.$('input#folder')).uploadFile(folder.dir);
      await page.waitForFunction(() => {
        const rows = [...document.querySelectorAll('#levels > li')];
        return document.body.dataset.state === 'ready' && rows.length === 2 && rows.every((r) => r.dataset.state === 'ready');
      });
      rmSync(join(folder.dir, 'a.tvl'));
      await page.click('#levels > li[data-path="pack/a.tvl"] button');
      await page.waitForFunction(() => document.body.dataset.state === 'failed');
      // The browser's reason, whatever its words.
      const text = await said(page);
      assert.match(text, /^a\.tvl: cannot be read \(.+\)\.$/);
      assert.equal((await h.shown(page)).page, `${text}\n`);
      // The page goes on: the other level is shown.
      await page.click('#levels > li[data-path="pack/b.tvl"] button');
      await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.getElementById('level-name').textContent === 'b.tvl');
      await h.viewReady(page);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      folder.remove();
    }
  });

  // Each worker module the host lost: the files chosen, what the status
  // line says.
  for (const [module, files, text] of [
    ['zip/unzip-worker.js', { 'pack.zip': h.infoZip(s) }, /^pack\.zip: cannot be read \(.+\); refused\.$/],
    ['workers/worker.js', s, /^The page's worker failed: .+/],
  ]) {
    test(`${module} cannot start`, async () => {
      // The view's worker is started with the page, ahead of a choice: the
      // page is opened while the module is lost. (A new page, not a reload:
      // Firefox reports what a page it leaves still had on its way through
      // the service worker as the service worker's error.)
      const restore = withoutFile(site.server, `/${module}`);
      let page;
      let errors;
      try {
        ({ page, errors } = await h.newPage(site));
        await h.choose(page, files);
      } finally {
        restore();
      }
      assert.equal(await page.evaluate(() => document.body.dataset.state), 'failed');
      assert.match(await said(page), text);
      assert.doesNotMatch(await said(page), /undefined/);
      // Found again, it is started for the next choice.
      await h.choose(page, s);
      assert.equal(await page.evaluate(() => document.body.dataset.state), 'ready');
      await h.viewReady(page);
      // Firefox also reports the module it could not load as the page's
      // error; nothing else may go uncaught.
      assert.deepEqual(
        errors.filter((e) => !(h.firefox && e.includes(`/${module}`))),
        [],
      );
      await page.close();
    });
  }
});

// ---------------------------------------------------------------------------
// Assistive technology.

// The keyboard's cell once the view shows where it is: the layer cell at
// the centre of canvas#view, [column, row].
async function keyboardCell(page) {
  await h.viewReady(page);
  return page.$eval('canvas#view', (c) => {
    const z = Number(c.dataset.zoom) / 100;
    return [Math.floor((Number(c.dataset.left) + c.width / 2 / z) / 32), Math.floor((Number(c.dataset.top) + c.height / 2 / z) / 32)];
  });
}

// Waits until #inspect names layer cell (|column|, |row|).
function cellNamed(page, column, row) {
  return page.waitForFunction(
    (column, row) => document.getElementById('inspect').dataset.column === String(column) && document.getElementById('inspect').dataset.row === String(row),
    {},
    column,
    row,
  );
}

// Moves the mouse to the middle of layer cell (|column|, |row|) in the view:
// #inspect's aria-live once the view has taken the move, after the
// inspector names that cell.
async function pointerOnCell(page, column, row) {
  await h.viewReady(page);
  const at = await page.$eval(
    'canvas#view',
    (c, column, row) => {
      const box = c.getBoundingClientRect();
      const scale = ((Number(c.dataset.zoom) / 100) * box.width) / c.width;
      return { x: box.x + ((column + 0.5) * 32 - Number(c.dataset.left)) * scale, y: box.y + ((row + 0.5) * 32 - Number(c.dataset.top)) * scale };
    },
    column,
    row,
  );
  // A listener of the test's, after the view's own: it sees what the
  // view's handler made of the move.
  await page.$eval('canvas#view', (c) => {
    window.pointerTaken = new Promise((resolve) =>
      c.addEventListener(
        'pointermove',
        () => resolve(document.getElementById('inspect').getAttribute('aria-live')),
        { once: true },
      ),
    );
  });
  await page.mouse.move(at.x, at.y);
  const live = await page.evaluate(() => window.pointerTaken);
  await cellNamed(page, column, row);
  return live;
}

test('regions named once each; the cell at the keyboard cursor and the zoom are announced', async () => {
  const { page } = await h.newPage(site);
  // Before any layer, no zoom is said.
  assert.equal(await page.$eval('#zoom-level', (e) => e.textContent), '');
  await h.choose(page, h.sample());
  await h.viewReady(page);
  const names = await page.evaluate(() => {
    const nameOf = (e) =>
      e.getAttribute('aria-label') ??
      (e.getAttribute('aria-labelledby') ?? '')
        .split(' ')
        .map((id) => document.getElementById(id)?.textContent ?? '')
        .join(' ');
    return [...document.querySelectorAll('section, aside, main, nav, header, footer, [role="region"], [role="group"]')]
      .map((e) => [e.localName, nameOf(e).trim()])
      .filter(([tag, name]) => name !== '' || !['section', 'aside'].includes(tag));
  });
  const named = names.map(([, name]) => name).filter(Boolean);
  assert.deepEqual(named, [...new Set(named)], `region names: ${JSON.stringify(names)}`);
  assert.ok(named.length >= 5);
  for (const id of ['inspect', 'zoom-level', 'status']) assert.equal(await page.$eval(`#${id}`, (e) => e.getAttribute('aria-live')), 'polite', id);
  // The keyboard cursor's cell, said as it moves: the cell at the centre
  // of the view, named once the inspector has read it (a cell named
  // before, at the zoom the page chose, may still be on its way).
  await page.focus('canvas#view');
  await page.keyboard.press('0');
  await page.keyboard.press('Home');
  const [column, row] = await keyboardCell(page);
  await cellNamed(page, column, row);
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await keyboardCell(page), [column + 1, row]);
  await cellNamed(page, column + 1, row);
  assert.match(await page.$eval('#inspect', (e) => e.textContent), new RegExp(`^Column ${column + 1}, row ${row}: `));
  assert.equal(await page.$eval('#inspect', (e) => e.getAttribute('aria-live')), 'polite');
  // A pointer's cell is shown, not spoken: the keyboard cursor's own cell
  // too, once the pointer is on it, and then any other.
  assert.equal(await pointerOnCell(page, column + 1, row), 'off');
  await page.focus('canvas#view');
  await page.keyboard.press('ArrowDown');
  await cellNamed(page, column + 1, row + 1);
  assert.equal(await page.$eval('#inspect', (e) => e.getAttribute('aria-live')), 'polite');
  assert.equal(await pointerOnCell(page, column - 1, row - 1), 'off');
  assert.equal(await page.$eval('#zoom-level', (e) => e.textContent), '100 %');
  await page.keyboard.press('+');
  assert.equal(await page.$eval('#zoom-level', (e) => e.textContent), '200 %');
  // No layer, no zoom.
  await h.choose(page, { 'notes.txt': Buffer.from('not a level') });
  assert.equal(await page.$eval('#zoom-level', (e) => e.textContent), '');
  await page.close();
});

test('from the keyboard alone: the files chosen, a layer rendered, its PNG downloaded', async () => {
  const files = h.sample();
  const downloads = h.scratch();
  // A context of its own that saves downloads into |downloads|.
  const context = await site.browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads.dir } });
  const page = await h.blankPage(context);
  await page.goto(site.url, { waitUntil: 'load' });
  const disk = h.filesOnDisk(files);
  try {
    // A file chooser opens only for the page in front.
    await page.bringToFront();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.keyboard.press(' ')]);
    await chooser.accept(disk.paths);
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    await h.viewReady(page);
    const order = [];
    for (let i = 0; i < 4; ++i) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement.id));
      if (order.at(-1) === 'layer') await page.keyboard.press('ArrowDown'); // layer 1 to layer 2
    }
    assert.deepEqual(order, ['folder', 'layer', 'dump', 'render']);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.body.dataset.state === 'done');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'download');
    await page.keyboard.press('Enter');
    // The browser writes to another name until the file is complete.
    const { existsSync, readdirSync, readFileSync } = await import('node:fs');
    const saved = join(downloads.dir, 'sample-layer2.png');
    // Looked for until it is there: the test's bound is the only one.
    while (!(existsSync(saved) && readdirSync(downloads.dir).length === 1)) await new Promise((r) => setTimeout(r, 50));
    const native = nativeRender('sample.tvl', files['sample.tvl'], 'sample.tst', files['sample.tst'], 2);
    assert.ok(readFileSync(saved).equals(native.written['sample-layer2.png']));
  } finally {
    disk.remove();
    await context.close();
    downloads.remove();
  }
});

// Packs in the page: a ZIP archive, a folder (by the folder chooser and by
// a drop), hostile archives, the list, a level chosen from it, and "All
// layers", whose ZIP file is compared entry by entry with the native
// tool's runs on the same levels, each in a folder holding the level and
// its tileset under the name the level gives.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from './harness.mjs';
import { unzipSync } from 'fflate';

import * as h from './harness.mjs';

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

const v2 = h.sample();
const v3 = h.sample('--v3');
const bench = h.benchLevel(5, 4);
// The first stream's block begins at offset 262.
const damaged = Buffer.from(v2['sample.tvl']).fill(0x55, 264, 302);

// The pack of the tests: the v2 sample beside its tileset in capitals (a
// level from Windows), the v3 sample in a subfolder with its own, the
// bench level alone (its tileset is not in the pack), a damaged level and
// a file of neither kind.
const packFiles = {
  'maps/sample.tvl': v2['sample.tvl'],
  'maps/SAMPLE.TST': v2['sample.tst'],
  'maps/v3/sample.tvl': v3['sample.tvl'],
  'maps/v3/sample.tst': v3['sample.tst'],
  'maps/lonely/bench.tvl': bench['bench.tvl'],
  'maps/broken.tvl': damaged,
  'maps/readme.txt': Buffer.from('levels by someone\n'),
};
// Each level of it: its tileset (as the level names it) and what the list
// says of it.
const packLevels = {
  'maps/broken.tvl': { state: 'failed', bytes: damaged },
  'maps/lonely/bench.tvl': { state: 'no-tileset', bytes: bench['bench.tvl'], tileset: null, named: 'bench.tst' },
  'maps/sample.tvl': { state: 'ready', bytes: v2['sample.tvl'], tileset: v2['sample.tst'], named: 'sample.tst', how: 'SAMPLE.TST (the level names sample.tst: another letter case)' },
  'maps/v3/sample.tvl': { state: 'ready', bytes: v3['sample.tvl'], tileset: v3['sample.tst'], named: 'sample.tst', how: 'sample.tst' },
};

const withNewline = (text) => (text === '' || text.endsWith('\n') ? text : `${text}\n`);

// Waits until the pack is listed and every level read; returns the rows.
async function listed(page) {
  await page.waitForFunction(
    () => {
      const rows = [...document.querySelectorAll('#levels > li')];
      return ['ready', 'failed', 'done'].includes(document.body.dataset.state) && rows.every((r) => r.dataset.state);
    },
  );
  return page.$$eval('#levels > li', (rows) =>
    rows.map((r) => ({ path: r.dataset.path, state: r.dataset.state, text: r.querySelector('.state').textContent, facts: r.querySelector('.facts').textContent })),
  );
}

// The page's own messages in the log (once the last of them is in).
async function log(page) {
  return page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => r()));
    return [...document.querySelectorAll('#log span[data-fd="0"]')].map((s) => s.textContent).join('');
  });
}

// Renders layer |layer| of the level in the viewer: the PNG offered for
// download, as base64.
async function renderPicture(page, layer) {
  await page.select('select#layer', String(layer));
  await page.click('button#render');
  await page.waitForFunction(() => ['done', 'failed'].includes(document.body.dataset.state));
  return page.evaluate(async () => {
    const a = document.getElementById('download');
    if (a.hidden || !a.href) return null;
    let text = '';
    for (const b of new Uint8Array(await (await fetch(a.href)).arrayBuffer())) text += String.fromCharCode(b);
    return btoa(text);
  });
}

// Chooses |files| ({name: bytes}) in input#files.
async function chooseFiles(page, files) {
  const disk = h.filesOnDisk(files);
  try {
    await (await page.$('input#files')).uploadFile(...disk.paths);
    return await listed(page);
  } finally {
    disk.remove();
  }
}

// Clicks "All layers", waits for the end; the ZIP file's entries by name.
async function allLayers(page) {
  await page.click('button#render-all');
  await page.waitForFunction(() => ['done', 'ready', 'failed'].includes(document.body.dataset.state) && document.body.dataset.state !== 'running');
  const got = await page.evaluate(async () => {
    const a = document.getElementById('download-all');
    const progress = document.getElementById('progress');
    const out = { state: document.body.dataset.state, status: document.body.dataset.status, progress: [progress.value, progress.max], count: document.getElementById('pack-count').textContent };
    if (a.hidden || !a.href) return out;
    let text = '';
    for (const b of new Uint8Array(await (await fetch(a.href)).arrayBuffer())) text += String.fromCharCode(b);
    return { ...out, name: a.download, zip: btoa(text) };
  });
  return { ...got, zip: got.zip ? Buffer.from(got.zip, 'base64') : null };
}

// report.txt's sections: the heading line of each, its tileset line, and
// what stands under "-- standard output" and "-- standard error".
function sections(report) {
  return report
    .split('\n== ')
    .slice(1)
    .map((part) => {
      const [head, ...rest] = part.split('\n');
      const body = rest.join('\n');
      return {
        head,
        second: rest[0],
        out: /-- standard output\n([\s\S]*?)(?=-- standard error\n|$)/.exec(body)?.[1] ?? '',
        err: /-- standard error\n([\s\S]*)$/.exec(body)?.[1] ?? '',
      };
    });
}

// The native runs that "All layers" of |levels| stands for, and the ZIP
// file compared with them entry by entry: every picture byte for byte,
// report.txt run by run (status, both outputs with the tile array's
// address masked).
function assertSameAsNative(zipBytes, levels, { started, ended }) {
  const dir = h.scratch();
  try {
    const path = join(dir.dir, 'all.zip');
    writeFileSync(path, zipBytes);
    assert.equal(spawnSync('unzip', ['-tq', path]).status, 0, 'unzip -t');
    const listing = spawnSync('zipinfo', ['-T', path], { encoding: 'utf8' }).stdout;
    // Stored, every entry, dated at the run (to the two seconds of a ZIP
    // file's time).
    const dates = [...listing.matchAll(/ stor (\d{8}\.\d{6}) /g)].map((m) => m[1]);
    const stamp = (d) => {
      const two = (n) => String(n).padStart(2, '0');
      return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}.${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
    };
    const from = stamp(new Date(started - 2000));
    const to = stamp(new Date(ended + 2000));
    assert.ok(dates.length > 0);
    for (const d of dates) assert.ok(d >= from && d <= to, `entry dated ${d}, not between ${from} and ${to}`);
  } finally {
    dir.remove();
  }
  const entries = unzipSync(new Uint8Array(zipBytes));
  const report = new TextDecoder().decode(entries['report.txt']);
  const runs = sections(report);
  const expected = [];
  for (const [levelPath, level] of Object.entries(levels)) {
    const name = levelPath.split('/').pop();
    const base = levelPath.replace(/\.[^./]*$/, '');
    if (level.state === 'failed') {
      const native = h.runNative({ [name]: level.bytes }, ['1', name, 'x.png']);
      const section = runs.find((s) => s.head === `"${levelPath}": cannot be read, exit status ${native.status}`);
      assert.ok(section, `report.txt on ${levelPath}:\n${report}`);
      assert.equal(section.out, withNewline(h.withoutBanner(native.out)));
      assert.equal(section.err, withNewline(native.err));
      continue;
    }
    const files = { [name]: level.bytes };
    if (level.tileset) files[level.named] = level.tileset;
    const probe = h.runNative(files, ['1', name, 'probe.png']);
    const defined = [...probe.out.matchAll(/^Layer (\d) dimensions are: .*is defined: yes$/gm)].map((m) => Number(m[1]));
    assert.ok(defined.length > 0, levelPath);
    for (const layer of defined) {
      const picture = `${name.replace(/\.[^.]*$/, '')}-layer${layer}.png`;
      const native = h.runNative(files, [String(layer), name, picture]);
      const entry = `${base}-layer${layer}.png`;
      const head = `"${levelPath}", layer ${layer}: exit status ${native.status}, ${native.status === 0 ? entry : 'no picture'}`;
      const section = runs.find((s) => s.head === head);
      assert.ok(section, `no section "${head}" in report.txt:\n${report}`);
      assert.equal(h.masked(section.out), withNewline(h.masked(native.out)), head);
      assert.equal(section.err, withNewline(native.err), head);
      if (native.status === 0) {
        assert.ok(entries[entry], `${entry} in the ZIP file`);
        assert.ok(Buffer.from(entries[entry]).equals(native.written[picture]), `${entry}: the native picture's bytes`);
      } else {
        assert.equal(entries[entry], undefined, entry);
      }
      expected.push(entry);
    }
  }
  assert.deepEqual(Object.keys(entries).sort(), [...expected.filter((e) => entries[e]), 'report.txt'].sort());
  assert.equal(runs.length, expected.length + Object.values(levels).filter((l) => l.state === 'failed').length);
  return { report, entries };
}

function assertListed(rows) {
  assert.deepEqual(
    rows.map((r) => [r.path, r.state]),
    Object.entries(packLevels).map(([path, l]) => [path, l.state]),
  );
  for (const r of rows) {
    const l = packLevels[r.path];
    if (l.state === 'ready') assert.equal(r.text, `Ready; tileset ${l.how}.`, r.path);
    if (l.state === 'no-tileset') assert.equal(r.text, `No tileset: the level names ${l.named}, not in its folder.`);
    // The version, as the tool prints it.
    if (l.state !== 'failed') {
      const native = h.runNative({ 'x.tvl': l.bytes }, ['1', 'x.tvl', 'x.png']);
      const version = /^The version of this level is ([0-9A-F]+)\.$/m.exec(native.out)[1];
      assert.match(r.facts, new RegExp(`(^|, )version ${version}[,;]`), `${r.path}: ${r.facts}`);
    }
  }
  // The damaged level's row says what the tool says first.
  const native = h.runNative({ 'broken.tvl': damaged }, ['1', 'broken.tvl', 'x.png']);
  assert.equal(rows.find((r) => r.state === 'failed').text, native.err.split('\n')[0]);
}

describe('a ZIP pack', () => {
  for (const [how, options] of [
    ['deflated', []],
    ['stored', ['-0']],
  ]) {
    test(`${how}: listed, then all layers, entry by entry the native runs`, async () => {
      const { page, errors, requests } = await h.newPage(site);
      const rows = await chooseFiles(page, { 'levels.zip': h.infoZip(packFiles, options) });
      assertListed(rows);
      assert.equal(await page.$eval('body', (b) => b.dataset.state), 'ready');
      assert.equal(await log(page), 'maps/readme.txt: neither a level nor a tileset (no LEVL or TILE at offset 180); left out.\n');
      const started = Date.now();
      const got = await allLayers(page);
      const ended = Date.now();
      assert.equal(got.state, 'done');
      assert.equal(got.status, '1'); // the level without its tileset fails its run
      assert.equal(got.name, 'levels-all-layers.zip');
      const { entries } = assertSameAsNative(got.zip, packLevels, { started, ended });
      // A run for each picture, and the bench level's, which failed.
      const runs = Object.keys(entries).length - 1 + 1;
      assert.deepEqual(got.progress, [runs, runs]);
      assert.equal(got.count, `${runs} of ${runs} layers`);
      const origin = new URL(site.url).origin;
      for (const url of requests) assert.ok(url.startsWith(`${origin}/`) || url.startsWith(`blob:${origin}/`), url);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

describe('a folder pack', () => {
  test('by the folder chooser', { skip: h.firefox && "WebDriver BiDi's input.setFiles cannot give Firefox a folder" }, async () => {
    const folder = h.folderOnDisk('levels', packFiles);
    try {
      const { page, errors } = await h.newPage(site);
      await (await page.$('input#folder')).uploadFile(folder.dir);
      const rows = await listed(page);
      assertListed(rows.map((r) => ({ ...r, path: r.path.replace(/^levels\//, '') })));
      const started = Date.now();
      const got = await allLayers(page);
      const levels = Object.fromEntries(Object.entries(packLevels).map(([p, l]) => [`levels/${p}`, l]));
      assertSameAsNative(got.zip, levels, { started, ended: Date.now() });
      assert.equal(got.name, 'levels-all-layers.zip');
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      folder.remove();
    }
  });

  test('by a drop, with a loose level and an archive beside the folder', { skip: h.firefox && "its drop needs Chromium's DevTools protocol" }, async () => {
    const folder = h.folderOnDisk('levels', packFiles);
    const loose = h.folderOnDisk('loose', { 'extra.zip': h.infoZip({ 'in/sample.tvl': v2['sample.tvl'], 'in/sample.tst': v2['sample.tst'] }) });
    try {
      const { page, errors } = await h.newPage(site);
      // A drop as the browser makes it from the desktop: its folder's
      // entries are the browser's own.
      const box = await (await page.$('#drop')).boundingBox();
      const cdp = await page.createCDPSession();
      const data = { items: [], files: [folder.dir, join(loose.dir, 'extra.zip')], dragOperationsMask: 1 };
      for (const type of ['dragEnter', 'dragOver', 'drop']) {
        await cdp.send('Input.dispatchDragEvent', { type, x: box.x + 10, y: box.y + 10, data });
      }
      const rows = await listed(page);
      assert.deepEqual(
        rows.map((r) => [r.path, r.state]),
        [['in/sample.tvl', 'ready'], ...Object.entries(packLevels).map(([p, l]) => [`levels/${p}`, l.state])],
      );
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      folder.remove();
      loose.remove();
    }
  });
});

describe('hostile archives are refused with a message', () => {
  const level = v2['sample.tvl'];
  const noise = Buffer.alloc(2_200_000);
  for (let i = 0, x = 2463534242; i < noise.length; ++i) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    noise[i] = x >>> 24;
  }
  // The offset of the central directory's first header.
  const directory = (zip) => zip.readUInt32LE(zip.length - 22 + 16);
  const cases = [
    {
      why: 'an entry name with ..',
      zip: () => {
        // Info-ZIP keeps no "..": the name is written into both headers.
        const zip = h.infoZip({ 'xx/evil.tvl': level });
        const name = Buffer.from('../evil.tvl');
        for (let at = zip.indexOf('xx/evil.tvl'); at >= 0; at = zip.indexOf('xx/evil.tvl', at + 1)) name.copy(zip, at);
        return zip;
      },
      message: 'bad.zip: the entry "../evil.tvl" names a place outside the archive (".." or an absolute path); refused.\n',
    },
    {
      why: 'an absolute entry name',
      zip: () => {
        const zip = h.infoZip({ 'xtmp/evil.tvl': level });
        const name = Buffer.from('/tmp/evil.tvl');
        for (let at = zip.indexOf('xtmp/evil.tvl'); at >= 0; at = zip.indexOf('xtmp/evil.tvl', at + 1)) name.copy(zip, at);
        return zip;
      },
      message: 'bad.zip: the entry "/tmp/evil.tvl" names a place outside the archive (".." or an absolute path); refused.\n',
    },
    {
      why: 'an entry that declares more than 2 GiB',
      zip: () => {
        const zip = h.infoZip({ 'big.tvl': noise });
        zip.writeUInt32LE(2 ** 31 + 1, directory(zip) + 24);
        return zip;
      },
      message: `bad.zip: the entry "big.tvl" declares ${2 ** 31 + 1} bytes, more than 2 GiB; refused.\n`,
    },
    {
      why: 'a ZIP that is not one',
      zip: () => level,
      message: 'bad.zip: not a ZIP archive, or a damaged one (invalid zip data); refused.\n',
    },
    {
      why: 'more than 10,000 entries',
      zip: () => {
        const files = {};
        for (let i = 0; i <= 10000; ++i) files[`f/${i}.txt`] = Buffer.alloc(0);
        return h.infoZip(files, ['-0', '-D']);
      },
      message: 'bad.zip: more than 10000 entries; refused.\n',
    },
  ];
  for (const c of cases) {
    test(c.why, async () => {
      const { page, errors } = await h.newPage(site);
      // Chosen with a good pair: the pair is read and shown, the archive
      // refused, and nothing else of it is taken.
      await chooseFiles(page, { 'bad.zip': c.zip(), 'sample.tvl': v2['sample.tvl'], 'sample.tst': v2['sample.tst'] });
      await page.waitForFunction(() => document.body.dataset.state === 'ready');
      assert.deepEqual(await page.$$eval('#levels > li', (r) => r.map((x) => x.dataset.path)), ['sample.tvl']);
      assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'sample.tvl');
      assert.equal(await log(page), c.message);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
  test('alone, nothing is listed and the page fails', async () => {
    const { page } = await h.newPage(site);
    await chooseFiles(page, { 'bad.zip': cases[0].zip() });
    assert.equal(await page.$eval('body', (b) => b.dataset.state), 'failed');
    assert.equal(await log(page), `${cases[0].message}No level among the chosen files.\n`);
    // The status line gives the reason, not only that nothing was found.
    assert.equal(await page.$eval('#status', (e) => e.textContent), cases[0].message.trimEnd());
    await page.close();
  });
});

test('a level chosen in the list is shown in the viewer, with the tileset found for it', async () => {
  const { page } = await h.newPage(site);
  // A pair first, in the viewer; then the pack replaces it.
  await chooseFiles(page, { 'sample.tvl': v3['sample.tvl'], 'sample.tst': v3['sample.tst'] });
  await page.waitForFunction(() => document.getElementById('level-name').textContent === 'sample.tvl');
  await chooseFiles(page, { 'levels.zip': h.infoZip(packFiles) });
  // Several levels: none is shown until one is chosen.
  assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'none');
  assert.equal(await page.$eval('select#layer', (s) => s.options.length), 0);
  await page.click('#levels > li[data-path="maps/sample.tvl"] button');
  await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.getElementById('level-name').textContent === 'sample.tvl');
  assert.equal(await page.$eval('#tileset-name', (e) => e.textContent), 'SAMPLE.TST, used as sample.tst');
  const picture = await renderPicture(page, 2);
  const native = h.runNative({ 'sample.tvl': v2['sample.tvl'], 'sample.tst': v2['sample.tst'] }, ['2', 'sample.tvl', 'sample-layer2.png']);
  assert.equal(picture, h.base64(native.written['sample-layer2.png']));
  // Then another, from the list again.
  await page.click('#levels > li[data-path="maps/v3/sample.tvl"] button');
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-current')), 'true');
  const v3picture = await renderPicture(page, 1);
  const v3native = h.runNative(v3, ['1', 'sample.tvl', 'sample-layer1.png']);
  assert.equal(v3picture, h.base64(v3native.written['sample-layer1.png']));
  // The row's own button, the control that has focus, is the current one.
  assert.equal(await page.$eval('#levels > li > button[aria-current]', (e) => e.closest('li').dataset.path), 'maps/v3/sample.tvl');
  assert.equal(await page.$$eval('#levels [aria-current]', (all) => all.length), 1);
  await page.close();
});

test('a level whose streams inflate past the budget of a list is refused there, shown when chosen', async () => {
  // data2 and data3 padded with 40 MiB of zeros each: a file of 86 KB that
  // the tool reads and draws.
  const padded = h.editStreams(v2['sample.tvl'], (streams) => {
    streams[1] = Buffer.concat([streams[1], Buffer.alloc(40 << 20)]);
    streams[2] = Buffer.concat([streams[2], Buffer.alloc(40 << 20)]);
  });
  const { page } = await h.newPage(site);
  const rows = await chooseFiles(page, {
    'levels.zip': h.infoZip({ 'big/sample.tvl': padded, 'big/sample.tst': v2['sample.tst'], 'v3/sample.tvl': v3['sample.tvl'], 'v3/sample.tst': v3['sample.tst'] }),
  });
  assert.deepEqual(
    rows.map((r) => [r.path, r.state, r.text]),
    [
      ['big/sample.tvl', 'failed', 'The streams inflate to more than may be read here. Not read unasked: choose it to read it whole.'],
      ['v3/sample.tvl', 'ready', 'Ready; tileset sample.tst.'],
    ],
  );
  // Chosen, it is read with the tool's own limits, and drawn as the tool draws it.
  await page.click('#levels > li[data-path="big/sample.tvl"] button');
  await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.body.dataset.view === 'ready');
  const picture = await renderPicture(page, 1);
  const native = h.runNative({ 'sample.tvl': padded, 'sample.tst': v2['sample.tst'] }, ['1', 'sample.tvl', 'sample-layer1.png']);
  assert.equal(native.status, 0);
  assert.equal(picture, h.base64(native.written['sample-layer1.png']));
  await page.close();
});

test('a level whose tileset is only in another folder: the list, the viewer and All layers agree', async () => {
  const { page } = await h.newPage(site);
  const rows = await chooseFiles(page, {
    'lonely.zip': h.infoZip({ 'lonely/sample.tvl': v2['sample.tvl'], 'with/sample.tvl': v2['sample.tvl'], 'with/sample.tst': v2['sample.tst'] }),
  });
  assert.deepEqual(
    rows.map((r) => [r.path, r.state, r.text]),
    [
      ['lonely/sample.tvl', 'no-tileset', 'No tileset: the level names sample.tst, not in its folder.'],
      ['with/sample.tvl', 'ready', 'Ready; tileset sample.tst.'],
    ],
  );
  // The viewer takes no other folder's tileset either.
  await page.click('#levels > li[data-path="lonely/sample.tvl"] button');
  await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.getElementById('tileset-name').textContent !== 'none');
  assert.equal(await page.$eval('#tileset-name', (e) => e.textContent), 'missing: sample.tst');
  assert.equal(await page.$eval('body', (b) => b.dataset.view), 'none');
  assert.equal(await page.$eval('button#render', (b) => b.disabled), true);
  // Nor does All layers: its runs fail as the tool fails without one.
  const got = await allLayers(page);
  const report = new TextDecoder().decode(unzipSync(new Uint8Array(got.zip))['report.txt']);
  const native = h.runNative({ 'sample.tvl': v2['sample.tvl'] }, ['1', 'sample.tvl', 'sample-layer1.png']);
  assert.notEqual(native.status, 0);
  assert.ok(report.includes(`\n== "lonely/sample.tvl", layer 1: exit status ${native.status}, no picture\n`), report);
  assert.ok(report.includes('\n== "with/sample.tvl", layer 1: exit status 0, with/sample-layer1.png\n'), report);
  await page.close();
});

test('names from a pack reach the ZIP file portable and apart, and the report quotes them', async () => {
  const level = v2['sample.tvl'];
  const defined = h.levelFacts(level).layers.map((l, i) => (l.defined ? i + 1 : 0)).filter(Boolean);
  const names = ['p/line\nforged.tvl', 'p/<img src=x onerror=alert(1)>.tvl', 'p/a.tvl', 'p/A.tvl'];
  const files = { 'p/sample.tst': v2['sample.tst'] };
  for (const name of names) files[name] = level;
  const { page } = await h.newPage(site);
  const rows = await chooseFiles(page, { 'odd.zip': h.infoZip(files) });
  assert.deepEqual(rows.map((r) => r.path).sort(), [...names].sort());
  const got = await allLayers(page);
  assert.equal(got.state, 'done');
  const entries = unzipSync(new Uint8Array(got.zip));
  const pictures = Object.keys(entries).filter((n) => n !== 'report.txt');
  assert.equal(pictures.length, names.length * defined.length);
  for (const name of pictures) assert.match(name, /^p\/[^\x00-\x1f<>:"|?*\\]+-layer\d( \(2\))?\.png$/, JSON.stringify(name));
  // Apart as Windows sees them, in either letter case.
  assert.equal(new Set(pictures.map((n) => n.toUpperCase())).size, pictures.length);
  for (const n of defined) {
    assert.ok(entries[`p/line_forged-layer${n}.png`], `line_forged, layer ${n}`);
    assert.ok(entries[`p/_img src=x onerror=alert(1)_-layer${n}.png`], `img, layer ${n}`);
    const both = [`p/a-layer${n}.png`, `p/A-layer${n}.png`, `p/a-layer${n} (2).png`, `p/A-layer${n} (2).png`].filter((e) => entries[e]);
    assert.equal(both.length, 2, both.join(', '));
  }
  // Each level named by its path quoted: no name makes a line of its own.
  const report = new TextDecoder().decode(entries['report.txt']);
  assert.ok(!/^forged/m.test(report), report);
  assert.ok(report.includes('\n== "p/line\\nforged.tvl", layer 1: exit status 0, p/line_forged-layer1.png\n'), report);
  assert.ok(report.includes('\n== "p/<img src=x onerror=alert(1)>.tvl", layer 1: exit status 0, '), report);
  await page.close();
});

test('Cancel ends the runs at once; the pack stays chosen', async () => {
  const big = h.benchLevel(64, 64);
  const files = {};
  for (let i = 1; i <= 12; ++i) files[`pack/level${i}.tvl`] = big['bench.tvl'];
  files['pack/bench.tst'] = big['bench.tst'];
  const { page } = await h.newPage(site);
  const rows = await chooseFiles(page, { 'pack.zip': h.infoZip(files, ['-0']) });
  assert.equal(rows.length, 12);
  await page.click('button#render-all');
  await page.waitForFunction(() => document.body.dataset.state === 'running' && document.getElementById('progress').value >= 1);
  await page.click('button#cancel');
  await page.waitForFunction(() => document.body.dataset.state !== 'running');
  const after = await page.evaluate(() => ({
    state: document.body.dataset.state,
    download: document.getElementById('download-all').hidden,
    renderAll: document.getElementById('render-all').disabled,
    value: document.getElementById('progress').value,
  }));
  assert.equal(after.state, 'ready');
  assert.equal(after.download, true);
  assert.equal(after.renderAll, false);
  assert.ok(after.value < 12, `${after.value} layers done before the cancel took`);
  assert.match(await log(page), /Cancelled\.\n$/);
  // Once more, to the end.
  const got = await allLayers(page);
  assert.equal(got.state, 'done');
  assert.equal(got.status, '0');
  assert.equal(Object.keys(unzipSync(new Uint8Array(got.zip))).length, 13);
  await page.close();
});

test('500 levels: all listed; thumbnails, the averaged overview, drawn as their rows come into sight', async () => {
  const files = { 'pack/sample.tst': v2['sample.tst'] };
  for (let i = 1; i <= 500; ++i) files[`pack/level${String(i).padStart(3, '0')}.tvl`] = v2['sample.tvl'];
  const { page, errors } = await h.newPage(site);
  const rows = await chooseFiles(page, { 'pack.zip': h.infoZip(files) });
  assert.equal(rows.length, 500);
  assert.ok(rows.every((r) => r.state === 'ready'));
  assert.equal(rows[0].path, 'pack/level001.tvl');
  assert.equal(rows[499].path, 'pack/level500.tvl');
  await page.$eval('#levels', (list) => list.scrollIntoView({ block: 'start' }));
  const drawn = (i) => page.$eval(`#levels > li:nth-child(${i + 1})`, (li) => li.dataset.thumbnail ?? '');
  await page.waitForFunction(() => document.querySelector('#levels > li:first-child').dataset.thumbnail === 'drawn');
  // Rows far below have none until they are scrolled to.
  assert.equal(await drawn(499), '');
  assert.equal(await page.$$eval('#levels > li[data-thumbnail]', (all) => all.length < 60), true);

  // The thumbnail is the layer's picture averaged: each pixel the rounded
  // mean of its square of the native PNG's pixels (here 32 x 32: one tile).
  const native = h.runNative(v2, ['1', 'sample.tvl', 'n.png']).written['n.png'];
  const compared = await page.evaluate(async (png) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const full = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    full.drawImage(bitmap, 0, 0);
    const picture = full.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const thumb = document.querySelector('#levels > li:first-child canvas.thumb');
    const scale = Number(thumb.dataset.scale);
    const shown = thumb.getContext('2d').getImageData(0, 0, thumb.width, thumb.height).data;
    let wrong = 0;
    for (let y = 0; y < thumb.height; ++y) {
      for (let x = 0; x < thumb.width; ++x) {
        for (let c = 0; c < 3; ++c) {
          let sum = 0;
          let n = 0;
          for (let j = y * scale; j < Math.min((y + 1) * scale, bitmap.height); ++j) {
            for (let i = x * scale; i < Math.min((x + 1) * scale, bitmap.width); ++i, ++n) sum += picture[(j * bitmap.width + i) * 4 + c];
          }
          if (shown[(y * thumb.width + x) * 4 + c] !== Math.floor((2 * sum + n) / (2 * n))) ++wrong;
        }
      }
    }
    return { wrong, width: thumb.width, height: thumb.height, scale };
  }, h.base64(native));
  assert.deepEqual(compared, { wrong: 0, width: 40, height: 30, scale: 32 });

  await page.$eval('#levels', (list) => {
    list.scrollTop = list.scrollHeight;
  });
  await page.waitForFunction(() => document.querySelector('#levels > li:last-child').dataset.thumbnail === 'drawn');
  assert.deepEqual(errors, []);
  await page.close();
});

// Levels chosen together in the file chooser, as a pair was chosen: more
// than one is a pack, listed, none shown until one is chosen.
describe('several levels chosen together', () => {
  test('two levels and a tileset', async () => {
    const { page } = await h.newPage(site);
    const rows = await chooseFiles(page, { 'a.tvl': v2['sample.tvl'], 'b.tvl': v3['sample.tvl'], 'sample.tst': v2['sample.tst'] });
    assert.deepEqual(rows.map((r) => [r.path, r.state]), [
      ['a.tvl', 'ready'],
      ['b.tvl', 'ready'],
    ]);
    assert.equal(await page.$eval('body', (b) => b.dataset.state), 'ready');
    assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'none');
    assert.equal(await log(page), '');
    await page.close();
  });

  test('two levels of one name, from two folders: both listed, told apart by their sizes', async () => {
    const { page } = await h.newPage(site);
    const disk = h.filesOnDisk({ 'level.tvl': v2['sample.tvl'] });
    const other = h.filesOnDisk({ 'level.tvl': v3['sample.tvl'] });
    try {
      await (await page.$('input#files')).uploadFile(...disk.paths, ...other.paths);
      const rows = await listed(page);
      assert.deepEqual(rows.map((r) => [r.path, r.state]).sort(), [
        ['level (2).tvl', 'no-tileset'],
        ['level.tvl', 'no-tileset'],
      ]);
      assert.equal(
        await log(page),
        `level.tvl: a second file of this path, of ${v3['sample.tvl'].length} bytes (the first has ${v2['sample.tvl'].length}); listed as level (2).tvl.\n`,
      );
    } finally {
      disk.remove();
      other.remove();
    }
    await page.close();
  });
});

// Every render request the page's workers are sent, when, and when each
// of those workers was ended; and when the status line first said
// "Cancelled.". "When" is a place in the order of these events
// (window.order() takes the next), not a clock's reading: Firefox's clock
// gives events a millisecond apart the same time.
function watchRenders() {
  const post = Worker.prototype.postMessage;
  const terminate = Worker.prototype.terminate;
  const renders = [];
  let events = 0;
  window.order = () => ++events;
  window.renders = renders;
  Worker.prototype.postMessage = function (message, transfer) {
    if (message?.type === 'render') renders.push({ worker: this, at: window.order() });
    return post.call(this, message, transfer);
  };
  Worker.prototype.terminate = function () {
    this.endedAt ??= window.order();
    return terminate.call(this);
  };
  addEventListener('DOMContentLoaded', () => {
    const status = document.getElementById('status');
    new MutationObserver(() => {
      if (status.textContent === 'Cancelled.') window.cancelledAt ??= window.order();
    }).observe(status, { childList: true, characterData: true, subtree: true });
  });
}

test('Cancel of all layers ends every run and starts none after it, before "Cancelled." is shown', async () => {
  const big = h.benchLevel(96, 96);
  const files = {};
  for (let i = 1; i <= 24; ++i) files[`pack/level${i}.tvl`] = big['bench.tvl'];
  files['pack/bench.tst'] = big['bench.tst'];
  const page = await h.blankPage(site.browser);
  await page.evaluateOnNewDocument(watchRenders);
  await page.goto(site.url, { waitUntil: 'load' });
  await chooseFiles(page, { 'pack.zip': h.infoZip(files, ['-0']) });
  await page.click('button#render-all');
  // Cancelled just as a run has ended and its picture is written: the
  // moment the next run would be started.
  await page.waitForFunction(() => document.getElementById('progress').value >= 1);
  const cancelAt = await page.evaluate(() => {
    const at = window.order();
    document.getElementById('cancel').click();
    return at;
  });
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  await new Promise((r) => setTimeout(r, 1500));
  const seen = await page.evaluate((at) => ({
    cancelledAt: window.cancelledAt,
    after: window.renders.filter((r) => r.at > at).length,
    running: window.renders.filter((r) => r.worker.endedAt === undefined).length,
    endedLate: window.renders.filter((r) => r.worker.endedAt > window.cancelledAt).length,
    count: document.getElementById('pack-count').textContent,
    progress: [document.getElementById('progress').value, document.getElementById('progress').max],
  }), cancelAt);
  assert.ok(seen.cancelledAt > cancelAt);
  assert.equal(seen.after, 0, 'runs started after Cancel');
  assert.equal(seen.running, 0, 'workers of runs still running');
  assert.equal(seen.endedLate, 0, 'workers ended after "Cancelled." was shown');
  // The count goes with the bar it describes.
  assert.equal(seen.count, '');
  assert.deepEqual(seen.progress, [0, 1]);
  await page.close();
});

test("a save that fails ends the runs as failed, in the browser's words", async () => {
  const page = await h.blankPage(site.browser);
  await page.evaluateOnNewDocument(() => {
    window.showSaveFilePicker = async () => ({
      createWritable: async () =>
        new WritableStream({
          write() {
            throw new DOMException('There is no room left on the disk.', 'QuotaExceededError');
          },
        }),
    });
  });
  await page.goto(site.url, { waitUntil: 'load' });
  await chooseFiles(page, { 'a.tvl': v2['sample.tvl'], 'b.tvl': v3['sample.tvl'], 'sample.tst': v2['sample.tst'] });
  await page.click('#save-as-made');
  await page.click('button#render-all');
  await page.waitForFunction(() => document.body.dataset.state === 'failed');
  const after = await page.evaluate(() => ({
    said: document.getElementById('status').textContent,
    status: document.body.dataset.status,
    cancel: document.getElementById('cancel').hidden,
    renderAll: document.getElementById('render-all').disabled,
    download: document.getElementById('download-all').hidden,
    count: document.getElementById('pack-count').textContent,
  }));
  assert.deepEqual(after, {
    said: 'The ZIP file cannot be saved: There is no room left on the disk.',
    status: '1',
    cancel: true,
    renderAll: false,
    download: true,
    count: '',
  });
  assert.match(await log(page), /The ZIP file cannot be saved: There is no room left on the disk\.\n$/);
  await page.close();
});

// What the page shows while it reads: each change of the list (its rows'
// paths, with body[data-state] then), of #status, and of body[data-state],
// in order.
function watchListing() {
  window.shown = [];
  addEventListener('DOMContentLoaded', () => {
    const list = document.getElementById('levels');
    const status = document.getElementById('status');
    const note = (what) => window.shown.push({ ...what, state: document.body.dataset.state });
    new MutationObserver(() => note({ rows: [...list.children].map((li) => li.dataset.path) })).observe(list, { childList: true });
    new MutationObserver(() => note({ status: status.textContent })).observe(status, { childList: true, characterData: true, subtree: true });
    new MutationObserver(() => note({})).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
  });
}

// Small files of neither kind, as a game's folder holds them, named to be
// read before anything named after them.
const others = (n) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`${String(i).padStart(4, '0')}.bin`, Buffer.alloc(200, i & 255)]));

test('levels listed while the rest is told apart: the progress said, a level of any name found late in its place', async () => {
  const page = await h.blankPage(site.browser);
  await page.evaluateOnNewDocument(watchListing);
  await page.goto(site.url, { waitUntil: 'load' });
  // b.dat is a level too, given last: it is found after the levels named
  // as levels, once the other files before it are read.
  const rows = await chooseFiles(page, {
    'a.tvl': v2['sample.tvl'],
    'c.tvl': v3['sample.tvl'],
    'sample.tst': v2['sample.tst'],
    ...others(1500),
    'b.dat': v2['sample.tvl'],
  });
  assert.deepEqual(rows.map((r) => [r.path, r.state]), [
    ['a.tvl', 'ready'],
    ['b.dat', 'ready'],
    ['c.tvl', 'ready'],
  ]);
  const shown = await page.evaluate(() => window.shown);
  const listed = shown.filter((s) => s.rows);
  // Listed before b.dat was found, and not ready then.
  const early = listed.find((s) => s.rows.join() === 'a.tvl,c.tvl');
  assert.ok(early, JSON.stringify(listed));
  assert.notEqual(early.state, 'ready');
  // The reading counted on the status line, and ready only after it.
  const counts = shown.map((s, i) => [i, /^Reading the files… ([\d,]+) of 1,504$/.exec(s.status ?? '')?.[1]]).filter(([, n]) => n);
  assert.ok(counts.length > 0, JSON.stringify(shown.filter((s) => s.status)));
  const numbers = counts.map(([, n]) => Number(n.replace(/,/g, '')));
  assert.deepEqual(numbers, [...numbers].sort((x, y) => x - y));
  assert.ok(numbers[0] < 1504);
  const firstReady = shown.findIndex((s) => s.state === 'ready');
  assert.ok(firstReady > counts.at(-1)[0], 'ready before every file was told apart');
  assert.equal(await page.$eval('#status', (e) => e.textContent), 'Choose a level to view it, or draw all layers.');
  assert.equal(
    await log(page),
    '1,500 other files left out: neither a level nor a tileset (no LEVL or TILE at offset 180), such as 0000.bin, 0001.bin and 0002.bin.\n',
  );
  await page.close();
});

// Files that cannot be read once chosen (deleted since, or locked by the
// game that is running): their reads fail as the browser fails them, with
// its reason. They are left out, saying so; the rest of the choice is read.
test('files that cannot be read: left out with their reasons, the rest listed', async () => {
  const page = await h.blankPage(site.browser);
  await page.evaluateOnNewDocument(() => {
    const stream = File.prototype.stream;
    File.prototype.stream = function () {
      if (!this.name.startsWith('locked')) return stream.call(this);
      return new ReadableStream({ pull: (c) => c.error(new DOMException('The file is held by another program.', 'NotReadableError')) });
    };
  });
  await page.goto(site.url, { waitUntil: 'load' });
  for (const [what, files, rows, said, status] of [
    [
      'among levels',
      { 'a.tvl': v2['sample.tvl'], 'b.tvl': v3['sample.tvl'], 'locked.dat': v2['sample.tvl'], 'sample.tst': v2['sample.tst'], 'x.bin': Buffer.alloc(200) },
      [
        ['a.tvl', 'ready'],
        ['b.tvl', 'ready'],
      ],
      'x.bin: neither a level nor a tileset (no LEVL or TILE at offset 180); left out.\n' +
        'locked.dat: cannot be read (The file is held by another program.); left out.\n',
      'Choose a level to view it, or draw all layers.',
    ],
    [
      'alone',
      { 'locked1.tvl': v2['sample.tvl'], 'locked2.tvl': v3['sample.tvl'] },
      [],
      '2 files left out that cannot be read: locked1.tvl (The file is held by another program.) and locked2.tvl (The file is held by another program.).\n' +
        'No level among the chosen files.\n',
      '2 files left out that cannot be read: locked1.tvl (The file is held by another program.) and locked2.tvl (The file is held by another program.).',
    ],
  ]) {
    const got = await chooseFiles(page, files);
    assert.deepEqual(got.map((r) => [r.path, r.state]), rows, what);
    assert.equal(await page.$eval('body', (b) => b.dataset.state), rows.length > 0 ? 'ready' : 'failed', what);
    assert.equal(await log(page), said, what);
    assert.equal(await page.$eval('#status', (e) => e.textContent), status, what);
  }
  await page.close();
});

// A page whose read of a file named |name| waits, once the read has begun,
// until the test calls window.releaseHeld(): window.held is 'asked' while it
// waits, and 'read' once the page has read that file to its end or given
// it up. The page's own File.stream, held there, so that a test makes a
// choice while another is still being read, whatever the machine's speed.
function holdFile(name) {
  const stream = File.prototype.stream;
  const released = new Promise((resolve) => {
    window.releaseHeld = resolve;
  });
  File.prototype.stream = function () {
    if (this.name !== name) return stream.call(this);
    let reader = null;
    return new ReadableStream({
      pull: async (c) => {
        if (!reader) {
          window.held = 'asked';
          await released;
          reader = stream.call(this).getReader();
        }
        const next = await reader.read();
        if (!next.done) return c.enqueue(next.value);
        c.close();
        window.held = 'read';
      },
      cancel: async () => {
        await reader?.cancel();
        window.held = 'read';
      },
    });
  };
}

test('files chosen while a choice is still being read: the older one is dropped, whatever it still finds', async () => {
  const page = await h.blankPage(site.browser);
  await page.evaluateOnNewDocument(watchListing);
  await page.evaluateOnNewDocument(holdFile, 'old2.dat');
  await page.goto(site.url, { waitUntil: 'load' });
  // old2.dat, a level, is read last, and held there: the first choice is
  // still being read when the second comes.
  const first = h.filesOnDisk({ 'old1.tvl': v2['sample.tvl'], 'sample.tst': v2['sample.tst'], ...others(2000), 'old2.dat': v2['sample.tvl'] });
  const second = h.filesOnDisk({ 'new1.tvl': v2['sample.tvl'], 'new2.tvl': v3['sample.tvl'], 'sample.tst': v2['sample.tst'] });
  try {
    await (await page.$('input#files')).uploadFile(...first.paths);
    await page.waitForFunction(() => window.held === 'asked' && document.querySelector('#levels > li[data-path="old1.tvl"]'));
    assert.match(await page.$eval('#status', (e) => e.textContent), /^Reading the files…/);
    await (await page.$('input#files')).uploadFile(...second.paths);
    const rows = await listed(page);
    assert.deepEqual(rows.map((r) => [r.path, r.state]), [
      ['new1.tvl', 'ready'],
      ['new2.tvl', 'ready'],
    ]);
    // The first choice finds its last level now, and it is not listed.
    await page.evaluate(() => window.releaseHeld());
    await page.waitForFunction(() => window.held === 'read');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.deepEqual(await page.$$eval('#levels > li', (all) => all.map((li) => li.dataset.path)), ['new1.tvl', 'new2.tvl']);
    const shown = await page.evaluate(() => window.shown);
    // Once the second is listed, nothing of the first comes back.
    const since = shown.findIndex((s) => s.rows?.includes('new1.tvl'));
    assert.ok(shown.slice(since).every((s) => !s.rows || s.rows.every((p) => p.startsWith('new'))), JSON.stringify(shown.slice(since)));
    assert.equal(await page.$eval('body', (b) => b.dataset.state), 'ready');
    assert.equal(await page.$eval('#pack-summary', (e) => e.textContent), '2 levels: 2 ready, 0 without their tileset, 0 that cannot be read.');
    assert.equal(await log(page), '');
  } finally {
    first.remove();
    second.remove();
  }
  await page.close();
});

// Without a file picker, "to disk as made" streams the ZIP file into a
// download of the browser's through the page's service worker: a page
// whose scripts find no showSaveFilePicker, once the worker controls it,
// its downloads into |dir|.
async function withoutPicker(dir) {
  const context = await site.browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: dir } });
  const page = await h.blankPage(context);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.evaluateOnNewDocument(() => {
    delete window.showSaveFilePicker;
    delete Window.prototype.showSaveFilePicker;
  });
  await page.goto(site.url, { waitUntil: 'load' });
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r, { once: true }));
    }
  });
  assert.equal(await page.evaluate(() => typeof window.showSaveFilePicker), 'undefined');
  return { page, errors, close: () => context.close() };
}

// The file |name| in |dir| once the browser has finished it (it writes to
// another name until then), looked for until it is there: the test's
// bound is the only one.
async function downloaded(dir, name) {
  while (!(existsSync(join(dir, name)) && readdirSync(dir).length === 1)) await new Promise((r) => setTimeout(r, 50));
  return readFileSync(join(dir, name));
}

describe('all layers into a download as they are made, without a file picker', () => {
  test('the download is the ZIP file under its name, entry by entry the native runs; other download paths are not found', async () => {
    const dir = h.scratch();
    const { page, errors, close } = await withoutPicker(dir.dir);
    try {
      const levels = {
        'a.tvl': { state: 'ready', bytes: v2['sample.tvl'], tileset: v2['sample.tst'], named: 'sample.tst' },
        'b.tvl': { state: 'ready', bytes: v3['sample.tvl'], tileset: v2['sample.tst'], named: 'sample.tst' },
      };
      // A name is data: it goes into the response's header encoded.
      const pack = { 'a.tvl': v2['sample.tvl'], 'b.tvl': v3['sample.tvl'], 'sample.tst': v2['sample.tst'] };
      await chooseFiles(page, { 'niveaux été; 1.zip': h.infoZip(pack) });
      await page.click('#save-as-made');
      const started = Date.now();
      const got = await allLayers(page);
      const ended = Date.now();
      assert.equal(got.state, 'done');
      assert.equal(got.zip, null, 'nothing held for a#download-all');
      const zip = await downloaded(dir.dir, 'niveaux été; 1-all-layers.zip');
      assert.ok(zip, 'the download completed');
      assertSameAsNative(zip, levels, { started, ended });
      // Only the id the page registered is answered, and only once; none
      // of it is kept.
      const seen = await page.evaluate(async () => {
        const status = async (path) => (await fetch(new URL(path, location.href))).status;
        const frame = document.querySelector('iframe');
        return {
          again: await status(new URL(frame.src).pathname.slice(1)),
          made: await status(`download/${'0'.repeat(32)}/levels-all-layers.zip`),
          bare: await status('download/'),
          kept: (await Promise.all((await caches.keys()).map(async (c) => (await caches.open(c)).keys())))
            .flat()
            .filter((r) => r.url.includes('/download/')).length,
        };
      });
      assert.deepEqual(seen, { again: 404, made: 404, bare: 404, kept: 0 });
      assert.deepEqual(errors, []);
    } finally {
      await close();
      dir.remove();
    }
  });

  test('Cancel mid-way: "Cancelled.", and the download fails', async () => {
    const big = h.benchLevel(64, 64);
    const files = {};
    for (let i = 1; i <= 12; ++i) files[`pack/level${i}.tvl`] = big['bench.tvl'];
    files['pack/bench.tst'] = big['bench.tst'];
    const dir = h.scratch();
    const { page, close } = await withoutPicker(dir.dir);
    try {
      await chooseFiles(page, { 'pack.zip': h.infoZip(files, ['-0']) });
      await page.click('#save-as-made');
      await page.click('button#render-all');
      await page.waitForFunction(() => document.getElementById('progress').value >= 1);
      // The download under way, under the name the browser writes to first.
      while (readdirSync(dir.dir).length === 0) await new Promise((r) => setTimeout(r, 50));
      await page.click('button#cancel');
      await page.waitForFunction(() => document.body.dataset.state !== 'running');
      assert.equal(await page.$eval('body', (b) => b.dataset.state), 'ready');
      assert.equal(await page.$eval('#status', (s) => s.textContent), 'Cancelled.');
      assert.match(await log(page), /Cancelled\.\n$/);
      // The download failed: Chromium removes what it had written; Firefox
      // keeps it under its temporary name, beside its empty placeholder of
      // the file's own.
      const final = join(dir.dir, 'pack-all-layers.zip');
      while (!h.firefox && readdirSync(dir.dir).length > 0) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 500));
      assert.ok(!existsSync(final) || statSync(final).size === 0, 'a completed download');
    } finally {
      await close();
      dir.remove();
    }
  });
});

// The pack's own modules, without a browser: paths, tileset matching,
// reading ZIP archives (good, odd and hostile ones), walking dropped
// folders, the pack's ZIP file, the worker pool and the runs of "all
// layers" with the report. They are imported from the built site
// (TOLVAN_SITE), where fflate sits beside them as the page loads it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { describe, test } from 'node:test';
import { zipSync, unzipSync } from 'fflate';

import { infoZip as zipOf, scratch } from './harness.mjs';

const infoZip = (files, options) => new Uint8Array(zipOf(files, options));

// Node 18 (Debian 12's) has File only in node:buffer, not as a global as
// browsers and later Nodes have it.
if (typeof globalThis.File === 'undefined') globalThis.File = (await import('node:buffer')).File;

const site = process.env.TOLVAN_SITE;
if (!site) throw new Error('TOLVAN_SITE is not set (scripts/web sets it)');
// The site's modules are plain .js files, which a Node before 22 takes for
// CommonJS unless a package.json beside them says otherwise; the site
// itself needs none, so they are loaded from a copy that has one.
const modules = scratch();
process.on('exit', modules.remove);
cpSync(site, modules.dir, { recursive: true });
writeFileSync(join(modules.dir, 'package.json'), '{"type": "module"}\n');
const load = (name) => import(pathToFileURL(join(modules.dir, name)).href);
const pack = await load('pack/pack.js');
const { readZip, MAX_ENTRY } = await load('zip/zip-read.js');
const { PackZip, blobSink, storedZip, writableSink } = await load('zip/zip-write.js');
const { Pool, poolSize } = await load('workers/pool.js');
const run = await load('pack/pack-run.js');

// A file of |kind| ('LEVL', 'TILE' or anything else) at offset 180.
function fake(kind, size = 300, fill = 0) {
  const bytes = new Uint8Array(size).fill(fill);
  bytes.set(new TextEncoder().encode(kind), 180);
  return bytes;
}

// readZip's entries as {path: text of the bytes} (or the bytes), with its
// notes.
function unpacked(zip, name = 'p.zip') {
  const entries = [];
  const notes = readZip(zip, name, (e) => entries.push(e));
  return { entries, notes };
}

function refusal(zip, name = 'p.zip') {
  try {
    unpacked(zip, name);
  } catch (error) {
    assert.ok(error instanceof pack.Refusal, `not a Refusal: ${error}`);
    return error.message;
  }
  assert.fail('the archive was not refused');
}

// The offset of the central directory header of entry |n| (0 first).
function centralHeader(zip, n) {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  let at = view.getUint32(zip.length - 22 + 16, true);
  for (let i = 0; i < n; ++i) at += 46 + view.getUint16(at + 28, true) + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  return { view, at };
}

describe('paths', () => {
  test('splitPath: parts, and names that leave the archive', () => {
    const rows = [
      ['a/b/c.tvl', ['a', 'b', 'c.tvl'], false],
      ['a\\b\\c.tvl', ['a', 'b', 'c.tvl'], false], // made on Windows
      ['./a//b/', ['a', 'b'], false],
      ['a..b/c..tvl', ['a..b', 'c..tvl'], false], // dots inside a name are a name
      ['../c.tvl', ['..', 'c.tvl'], true],
      ['a/../../c.tvl', ['a', '..', '..', 'c.tvl'], true],
      ['a\\..\\c.tvl', ['a', '..', 'c.tvl'], true],
      ['/etc/c.tvl', ['etc', 'c.tvl'], true],
      ['\\c.tvl', ['c.tvl'], true],
      ['C:/c.tvl', ['C:', 'c.tvl'], true],
      ['c:c.tvl', ['c:c.tvl'], true],
    ];
    for (const [name, parts, outside] of rows) assert.deepEqual(pack.splitPath(name), { parts, outside }, name);
  });

  test('picture names: the path without its extension, then -layer<N>.png', () => {
    const rows = [
      ['a.tvl', 1, 'a-layer1.png'],
      ['maps/sub/battle 1.tvl', 8, 'maps/sub/battle 1-layer8.png'],
      ['maps.v2/level', 2, 'maps.v2/level-layer2.png'], // no extension: the folder's dot stays
      ['maps/.hidden', 3, 'maps/.hidden-layer3.png'],
      ['a.b.tvl', 4, 'a.b-layer4.png'],
    ];
    for (const [path, layer, name] of rows) assert.equal(pack.pictureName(path, layer), name);
  });

  test('kinds by the magic at offset 180, not by the name', () => {
    assert.equal(pack.kindOf(fake('LEVL')), 'level');
    assert.equal(pack.kindOf(fake('TILE')), 'tileset');
    assert.equal(pack.kindOf(fake('LEVX')), null);
    assert.equal(pack.kindOf(new Uint8Array(183)), null);
    assert.equal(pack.kindOf(new TextEncoder().encode('TILE')), null); // a file of the four bytes alone is neither
  });

  test('list order: numbers by value', () => {
    const paths = ['b/level10.tvl', 'b/level2.tvl', 'a.tvl', 'B.tvl', 'b/Level2.tvl'];
    assert.deepEqual(paths.sort(pack.comparePaths), ['a.tvl', 'B.tvl', 'b/level2.tvl', 'b/Level2.tvl', 'b/level10.tvl']);
  });
});

describe("the listing a level's tileset is chosen from: its own folder", () => {
  const files = new Map(
    ['maps/a.tvl', 'maps/exact.tst', 'maps/CASE.TST', 'maps/sub/deep.tst', 'top.tst', 'maps/ß.tst'].map((path) => [path, { path }]),
  );
  test('a level in a folder: the names beside it, itself too, none from a subfolder or above', () => {
    assert.deepEqual(run.folderListing(files)('maps/a.tvl'), ['a.tvl', 'exact.tst', 'CASE.TST', 'ß.tst']);
  });
  test('a level at the top of the pack', () => {
    assert.deepEqual(run.folderListing(files)('x.tvl'), ['top.tst']);
  });
});

describe('reading a ZIP archive', () => {
  const level = fake('LEVL', 5000, 7);
  const tileset = fake('TILE', 3000, 9);
  const text = (bytes) => new TextDecoder().decode(bytes);

  for (const [how, options] of [
    ['deflated', []],
    ['stored', ['-0']],
  ]) {
    test(`Info-ZIP's archive, ${how}, with folders inside`, () => {
      const zip = infoZip({ 'maps/a.tvl': level, 'maps/sub/b.tst': tileset, 'readme.txt': new TextEncoder().encode('hi') }, options);
      const { entries, notes } = unpacked(zip);
      assert.deepEqual(notes, []);
      const byPath = Object.fromEntries(entries.map((e) => [e.path, e.bytes]));
      assert.deepEqual(Object.keys(byPath).sort(), ['maps/a.tvl', 'maps/sub/b.tst', 'readme.txt']);
      assert.deepEqual(byPath['maps/a.tvl'], level);
      assert.deepEqual(byPath['maps/sub/b.tst'], tileset);
      assert.equal(text(byPath['readme.txt']), 'hi');
    });
  }

  test('entries come a batch at a time, all of them', () => {
    // Many entries; their bytes are each entry's own.
    const files = {};
    for (let i = 0; i < 300; ++i) files[`l${i}.tvl`] = fake('LEVL', 200 + i, i % 256);
    const { entries } = unpacked(zipSync(files, { level: 6 }));
    assert.equal(entries.length, 300);
    for (const e of entries) assert.deepEqual(e.bytes, files[e.path], e.path);
  });

  test('an entry that holds more than it declares is cut to what it declares', () => {
    // What bounds the memory an archive takes is what its directory
    // declares: no entry is unpacked beyond it.
    const whole = fake('LEVL', 100000, 3);
    const zip = zipSync({ 'a.tvl': whole });
    const { view, at } = centralHeader(zip, 0);
    view.setUint32(at + 24, 1000, true);
    const { entries } = unpacked(zip);
    assert.deepEqual(entries.map((e) => [e.path, e.kind, e.bytes.length]), [['a.tvl', 'level', 1000]]);
    assert.deepEqual(entries[0].bytes, whole.subarray(0, 1000));
  });

  test("each entry's kind from its head; of an entry of neither kind only its head is made", () => {
    const zeros = new Uint8Array(64 << 20); // 64 MiB, some 64 KiB deflated
    const named = fake('TILE', 4000, 5); // a tileset, whatever its name says
    for (const [how, level] of [
      ['deflated', 9],
      ['stored', 0],
    ]) {
      const files = { 'zeros.tvl': [how === 'stored' ? zeros.subarray(0, 1 << 20) : zeros, { level }], 'notes.txt': [named, { level }], 'short.txt': [fake('LEVL').subarray(0, 183), { level }] };
      const { entries } = unpacked(zipSync(files));
      const got = Object.fromEntries(entries.map((e) => [e.path, { kind: e.kind, size: e.bytes.length }]));
      assert.deepEqual(
        got,
        {
          'zeros.tvl': { kind: null, size: 230 }, // its header, as far as the tool reads it before it refuses it
          'notes.txt': { kind: 'tileset', size: 4000 },
          'short.txt': { kind: null, size: 183 }, // too short to hold the magic
        },
        how,
      );
      assert.deepEqual(entries.find((e) => e.path === 'notes.txt').bytes, named);
    }
  });

  test('an empty archive holds nothing', () => {
    assert.deepEqual(unpacked(zipSync({})), { entries: [], notes: [] });
  });

  test('a second entry of a name is left out; an unknown method is left out', () => {
    const zip = zipSync({ 'a.tvl': [level, { level: 0 }], 'b.tvl': [level, { level: 0 }] });
    // The second entry renamed to the first one's name, in both headers.
    const { view, at } = centralHeader(zip, 1);
    zip[at + 46] = 'a'.charCodeAt(0);
    zip[view.getUint32(at + 42, true) + 30] = 'a'.charCodeAt(0);
    const twice = unpacked(zip);
    assert.deepEqual(twice.entries.map((e) => e.path), ['a.tvl']);
    assert.deepEqual(twice.notes, ['p.zip: a second entry "a.tvl"; left out.']);

    const other = zipSync({ 'a.tvl': [level, { level: 0 }], 'b.tvl': [level, { level: 0 }] });
    const second = centralHeader(other, 1);
    second.view.setUint16(second.at + 10, 12, true); // bzip2
    second.view.setUint16(second.view.getUint32(second.at + 42, true) + 8, 12, true);
    const left = unpacked(other);
    assert.deepEqual(left.entries.map((e) => e.path), ['a.tvl']);
    assert.deepEqual(left.notes, [
      'p.zip: the entry "b.tvl" is compressed by method 12, which the page does not read; left out.',
    ]);
  });

  // Hostile and broken archives: each refused whole, with its message.
  const hostile = [
    {
      why: 'an entry name with ..',
      zip: () => zipSync({ 'ok.tvl': level, '../evil.tvl': level }),
      message: 'p.zip: the entry "../evil.tvl" names a place outside the archive (".." or an absolute path); refused.',
    },
    {
      why: 'an entry name with .. between backslashes',
      zip: () => zipSync({ 'maps\\..\\..\\evil.tvl': level }),
      message:
        'p.zip: the entry "maps\\..\\..\\evil.tvl" names a place outside the archive (".." or an absolute path); refused.',
    },
    {
      why: 'an absolute entry name',
      zip: () => zipSync({ '/tmp/evil.tvl': level }),
      message: 'p.zip: the entry "/tmp/evil.tvl" names a place outside the archive (".." or an absolute path); refused.',
    },
    {
      why: 'an entry name with a drive',
      zip: () => zipSync({ 'C:/evil.tvl': level }),
      message: 'p.zip: the entry "C:/evil.tvl" names a place outside the archive (".." or an absolute path); refused.',
    },
    {
      why: 'an entry that declares more than 2 GiB',
      zip: () => {
        // Incompressible bytes, enough of them that the declared size is
        // within what deflate could make of them.
        const noise = new Uint8Array(2_200_000);
        for (let i = 0, x = 2463534242; i < noise.length; ++i) {
          x ^= x << 13;
          x ^= x >>> 17;
          x ^= x << 5;
          noise[i] = x >>> 24;
        }
        const zip = zipSync({ 'big.tvl': [noise, { level: 1 }] });
        const { view, at } = centralHeader(zip, 0);
        view.setUint32(at + 24, MAX_ENTRY + 1, true);
        return zip;
      },
      message: `p.zip: the entry "big.tvl" declares ${2 ** 31 + 1} bytes, more than 2 GiB; refused.`,
    },
    {
      why: 'an entry that declares far more than its data can hold',
      zip: () => {
        const zip = zipSync({ 'bomb.tvl': level });
        const { view, at } = centralHeader(zip, 0);
        view.setUint32(at + 24, 0xfffffff0, true);
        return zip;
      },
      message: 'p.zip: not a ZIP archive, or a damaged one (invalid zip data); refused.',
    },
    {
      why: 'more than 10,000 entries',
      zip: () => {
        const files = {};
        for (let i = 0; i <= 10000; ++i) files[`f${i}`] = new Uint8Array(0);
        return zipSync(files, { level: 0 });
      },
      message: 'p.zip: more than 10000 entries; refused.',
    },
    { why: 'no ZIP archive at all', zip: () => level, message: 'p.zip: not a ZIP archive, or a damaged one (invalid zip data); refused.' },
    { why: 'an empty file', zip: () => new Uint8Array(0), message: 'p.zip: not a ZIP archive, or a damaged one (invalid zip data); refused.' },
    {
      why: 'an archive cut short',
      zip: () => {
        const zip = zipSync({ 'a.tvl': level, 'b.tst': tileset });
        return zip.subarray(0, zip.length - 10);
      },
      message: 'p.zip: not a ZIP archive, or a damaged one (invalid zip data); refused.',
    },
    {
      why: 'a central directory beyond the end',
      zip: () => {
        const zip = zipSync({ 'a.tvl': level });
        new DataView(zip.buffer).setUint32(zip.length - 22 + 16, 0x7ffffff0, true);
        return zip;
      },
      message: 'p.zip: not a ZIP archive, or a damaged one (invalid zip data); refused.',
    },
    {
      why: 'a damaged deflated entry',
      zip: () => {
        const zip = zipSync({ 'a.tvl': [level, { level: 9 }] });
        const { view, at } = centralHeader(zip, 0);
        const data = view.getUint32(at + 42, true) + 30 + view.getUint16(at + 28, true);
        zip.fill(0xff, data, data + 8);
        return zip;
      },
      message: /^p\.zip: the entry "a\.tvl" cannot be unpacked \(.+\); refused\.$/,
    },
  ];
  for (const c of hostile) {
    test(`refused: ${c.why}`, () => {
      const message = refusal(c.zip());
      if (c.message instanceof RegExp) assert.match(message, c.message);
      else assert.equal(message, c.message);
    });
  }
});

describe('gathering a pack', () => {
  const blob = (bytes) => new Blob([bytes]);
  // The unpacking the page does in its worker, here in line.
  const unzip = async (path, file) => {
    const entries = [];
    const notes = readZip(new Uint8Array(await file.arrayBuffer()), path, (e) => entries.push({ path: e.path, kind: e.kind, blob: blob(e.bytes) }));
    return { entries, notes };
  };

  test('files, folders and archives, each archive unpacked where it lies', async () => {
    const given = [
      { path: 'loose.tvl', file: blob(fake('LEVL')) },
      { path: 'pack/a.tvl', file: blob(fake('LEVL')) },
      { path: 'pack/A.TST', file: blob(fake('TILE')) },
      { path: 'pack/notes.txt', file: blob(fake('none')) },
      { path: 'pack/more.zip', file: blob(zipSync({ 'z/b.tvl': fake('LEVL'), 'z/b.tst': fake('TILE'), 'inner.zip': zipSync({}) })) },
      { path: 'pack/bad.ZIP', file: blob(fake('LEVL')) },
      { path: 'pack/a.tvl', file: blob(fake('TILE')) },
    ];
    const { files, notes, unread } = await pack.layOut(given, unzip);
    await (await load('pack/kinds.js')).readKindsAsFound(unread, () => {});
    const kinds = Object.fromEntries([...files.values()].map((f) => [f.path, f.kind]));
    assert.deepEqual(kinds, {
      'loose.tvl': 'level',
      'pack/a.tvl': 'level',
      'pack/A.TST': 'tileset',
      'pack/notes.txt': null,
      'pack/z/b.tvl': 'level',
      'pack/z/b.tst': 'tileset',
      'pack/a (2).tvl': 'tileset',
    });
    assert.deepEqual(notes, [
      'pack/inner.zip: an archive inside pack/more.zip; not opened.',
      'pack/bad.ZIP: not a ZIP archive, or a damaged one (invalid zip data); refused.',
      'pack/a.tvl: a second file of this path, of 300 bytes (the first has 300); listed as pack/a (2).tvl.',
    ]);
    const levels = [...files.values()].filter((f) => f.kind === 'level').map((f) => f.path);
    assert.deepEqual(levels.sort(pack.comparePaths), ['loose.tvl', 'pack/a.tvl', 'pack/z/b.tvl']);
  });

  // A dropped folder as Chromium gives it: entries whose directories read
  // in batches.
  function folder(name, children, path = `/${name}`) {
    const entries = children.map((c) => (typeof c === 'string' ? fileEntry(c, `${path}/${c}`) : folder(c.name, c.children, `${path}/${c.name}`)));
    return {
      isFile: false,
      isDirectory: true,
      fullPath: path,
      createReader() {
        let at = 0;
        return {
          readEntries(resolve) {
            const batch = entries.slice(at, at + 2);
            at += batch.length;
            queueMicrotask(() => resolve(batch));
          },
        };
      },
    };
  }
  function fileEntry(name, path) {
    return { isFile: true, isDirectory: false, fullPath: path, file: (resolve) => resolve(new File([fake('LEVL')], name)) };
  }

  test('a dropped folder, walked with its subfolders', async () => {
    const tree = folder('pack', ['a.tvl', 'b.tvl', 'c.tvl', { name: 'sub', children: ['d.tvl', { name: 'deeper', children: ['e.tvl'] }] }, { name: 'empty', children: [] }]);
    const loose = new File([fake('TILE')], 'loose.tst');
    const { files, notes } = await pack.fromDropped([tree, loose, null]);
    assert.deepEqual(files.map((f) => f.path), ['pack/a.tvl', 'pack/b.tvl', 'pack/c.tvl', 'pack/sub/d.tvl', 'pack/sub/deeper/e.tvl', 'loose.tst']);
    assert.deepEqual(notes, []);
  });

  test('a dropped folder of more than 10,000 files is refused', async () => {
    const many = Array.from({ length: 10001 }, (_, i) => `f${i}`);
    await assert.rejects(pack.fromDropped([folder('big', many)]), (e) => e instanceof pack.Refusal && /^More than 10000 files dropped/.test(e.message));
  });

  test('folders nested too deep are not walked', async () => {
    let tree = { name: 'd64', children: ['x.tvl'] };
    for (let i = 63; i >= 1; --i) tree = { name: `d${i}`, children: [tree] };
    const { files, notes } = await pack.fromDropped([folder('d0', [tree])]);
    assert.deepEqual(files, []);
    assert.equal(notes.length, 1);
    assert.match(notes[0], /^d0(\/d\d+){64}: folders nested more than 64 deep; not read\.$/);
  });

  test("a folder chooser's files keep their paths in it", () => {
    const a = new File([fake('LEVL')], 'a.tvl');
    Object.defineProperty(a, 'webkitRelativePath', { value: 'pack/sub/a.tvl' });
    const b = new File([fake('LEVL')], 'b.tvl');
    assert.deepEqual(pack.fromFileList([a, b]).map((f) => f.path), ['pack/sub/a.tvl', 'b.tvl']);
  });
});

describe("telling a pack's files apart", () => {
  const kinds = load('pack/kinds.js');
  // A file's head read as a stream: its kind, and the whole file only where
  // its kind is wanted whole and it fits.
  const cases = [
    // [what, bytes, whole (the limit for its kind), kind, bytes handed back]
    ['empty', new Uint8Array(0), 1000, null, null],
    ['one byte short of a head', fake('LEVL').subarray(0, 183), 1000, null, null],
    ['a level of its head alone', fake('LEVL').subarray(0, 184), 1000, 'level', 184],
    ['a level, not wanted whole', fake('LEVL'), 0, 'level', null],
    ['a level wanted whole', fake('LEVL'), 300, 'level', 300],
    ['a level one byte over the limit', fake('LEVL', 301), 300, 'level', null],
    ['a level past the first chunk, wanted whole', fake('LEVL', 200000), 300000, 'level', 200000],
    ['a tileset', fake('TILE'), 1000, 'tileset', 300],
    ['neither, whatever the limit', fake('LEVX'), 1000, null, null],
  ];
  for (const [what, bytes, limit, kind, length] of cases) {
    test(`readHead: ${what}`, async () => {
      const got = await pack.readHead(new Blob([bytes]), () => limit);
      assert.equal(got.kind, kind);
      assert.equal(got.bytes?.length ?? null, length);
      if (length !== null) assert.deepEqual(got.bytes, bytes);
    });
  }

  test('readHead: a head split across chunks', async () => {
    const bytes = fake('TILE');
    const split = new Blob([bytes.subarray(0, 100), bytes.subarray(100, 182), bytes.subarray(182)]);
    assert.equal((await pack.readHead(split)).kind, 'tileset');
  });

  test('names that may be levels or tilesets are read first; a level of any name is still found', async () => {
    const { readKindsAsFound } = await kinds;
    const started = [];
    // A blob that notes when its read begins.
    const file = (path, bytes) => {
      const blob = new Blob([bytes]);
      return { path, blob: { stream: () => (started.push(path), blob.stream()) } };
    };
    const files = [
      file('a/notes.txt', fake('none')),
      file('a/level.dat', fake('LEVL')),
      file('a/ONE.TVL', fake('LEVL')),
      file('a/fake.tvl', fake('none')),
      ...Array.from({ length: 40 }, (_, i) => file(`a/${i}.bin`, fake('none', 190 + i))),
      file('a/set.tst', fake('TILE')),
    ];
    const got = {};
    await readKindsAsFound(files, (f, bytes) => (got[f.path] = [f.kind, bytes?.length ?? null]), {
      whole: (kind) => (kind === 'level' ? 1000 : 0),
    });
    const paths = files.map((f) => f.path);
    assert.deepEqual(started, ['a/ONE.TVL', 'a/fake.tvl', 'a/set.tst', ...paths.filter((p) => !/\.(tvl|tst)$/i.test(p))]);
    assert.equal(Object.keys(got).length, files.length);
    assert.deepEqual(got['a/level.dat'], ['level', 300]);
    assert.deepEqual(got['a/ONE.TVL'], ['level', 300]);
    assert.deepEqual(got['a/fake.tvl'], [null, null]);
    assert.deepEqual(got['a/set.tst'], ['tileset', null]);
    assert.deepEqual(got['a/7.bin'], [null, null]);
  });

  test('once aborted, no read is started and nothing more is handed on', async () => {
    const { readKindsAsFound, LANES } = await kinds;
    const files = Array.from({ length: LANES * 4 }, (_, i) => ({ path: `${i}.bin`, blob: new Blob([fake('none')]) }));
    const stop = new AbortController();
    const found = [];
    await readKindsAsFound(
      files,
      (file) => {
        found.push(file.path);
        stop.abort();
      },
      { signal: stop.signal },
    );
    assert.equal(found.length, 1);
    assert.ok(files.filter((f) => f.kind !== undefined).length <= 1);
  });

  // A game's folder may hold a file that another program keeps locked, or
  // one deleted since it was chosen: it is left out with its reason, and
  // every other file is still read.
  test('a file that cannot be read: left out with its reason, the rest read on', async () => {
    const { readKindsAsFound, LANES } = await kinds;
    const unreadable = (why) => ({ stream: () => new ReadableStream({ pull: (c) => c.error(new Error(why)) }) });
    const files = [
      { path: 'gone.tvl', blob: unreadable('gone') },
      ...Array.from({ length: LANES * 4 }, (_, i) => ({ path: `${i}.bin`, blob: new Blob([fake('LEVL')]) })),
      { path: 'locked.dat', blob: unreadable('locked') },
    ];
    const found = [];
    const lost = [];
    await readKindsAsFound(files, (f) => found.push(f.path), { unreadable: (f, error) => lost.push([f.path, error.message]) });
    assert.deepEqual(lost, [
      ['gone.tvl', 'gone'],
      ['locked.dat', 'locked'],
    ]);
    assert.equal(found.length, LANES * 4);
    assert.deepEqual(
      files.filter((f) => f.kind === null).map((f) => f.path),
      ['gone.tvl', 'locked.dat'],
    );
  });

  test('the lines that say which files were left out', async () => {
    const { leftOut, unreadableLeftOut } = await load('page/files.js');
    const why = 'neither a level nor a tileset (no LEVL or TILE at offset 180)';
    const lost = (...names) => names.map((name, i) => ({ name, error: i % 2 ? Object.assign(new Error(''), { name: 'NotReadableError' }) : new Error('gone') }));
    for (const [line, want] of [
      [leftOut(['a.bin']), `a.bin: ${why}; left out.`],
      [leftOut(['a', 'b']), `2 other files left out: ${why}, such as a and b.`],
      [leftOut(Array.from({ length: 1500 }, (_, i) => `${i}`)), `1,500 other files left out: ${why}, such as 0, 1 and 2.`],
      [unreadableLeftOut(lost('a.tvl')), 'a.tvl: cannot be read (gone); left out.'],
      [unreadableLeftOut(lost('a', 'b')), '2 files left out that cannot be read: a (gone) and b (NotReadableError).'],
      [unreadableLeftOut(lost('a', 'b', 'c')), '3 files left out that cannot be read: a (gone), b (NotReadableError) and c (gone).'],
      [unreadableLeftOut(lost('a', 'b', 'c', 'd')), '4 files left out that cannot be read: such as a (gone), b (NotReadableError) and c (gone).'],
    ]) {
      assert.equal(line, want);
    }
  });
});

describe("the pack's ZIP file", () => {
  const date = new Date(2026, 11, 24, 15, 4, 38);
  const entries = [
    ['maps/a-layer1.png', new Uint8Array(1000).fill(1)],
    ['maps/sub/b é-layer2.png', new Uint8Array(70000).map((_, i) => i & 255)],
    ['report.txt', new TextEncoder().encode('report\n')],
  ];

  async function written(sink) {
    const zip = new PackZip(sink, date);
    for (const [name, bytes] of entries) await zip.add(name, bytes);
    return zip.finish();
  }

  function check(bytes) {
    const dir = scratch();
    try {
      const path = join(dir.dir, 'pack.zip');
      writeFileSync(path, bytes);
      assert.equal(spawnSync('unzip', ['-tq', path]).status, 0, 'unzip -t');
      // Info-ZIP's listing: stored ("stor"), dated at the run, in order.
      const listing = spawnSync('zipinfo', ['-T', path], { encoding: 'utf8' }).stdout.split('\n').filter((l) => / stor /.test(l));
      assert.equal(listing.length, entries.length, spawnSync('zipinfo', [path], { encoding: 'utf8' }).stdout);
      for (const line of listing) assert.match(line, / 20261224\.15043[89] /);
      const files = unzipSync(bytes);
      assert.deepEqual(Object.keys(files), entries.map(([name]) => name));
      for (const [name, data] of entries) assert.deepEqual(files[name], data, name);
    } finally {
      dir.remove();
    }
  }

  test('into Blobs', async () => {
    const blob = await written(blobSink());
    assert.equal(blob.type, 'application/zip');
    check(new Uint8Array(await blob.arrayBuffer()));
  });

  test('at once, from files in memory (the dumps of a render)', async () => {
    const blob = storedZip(entries.map(([name, bytes]) => ({ name, bytes: bytes.slice().buffer })), date);
    assert.equal(blob.type, 'application/zip');
    check(new Uint8Array(await blob.arrayBuffer()));
  });

  // The CRC-32 of each entry as its central directory records it.
  function recordedCrcs(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const crcs = [];
    for (let at = 0; at + 46 <= bytes.length; ++at) {
      if (view.getUint32(at, true) === 0x02014b50) crcs.push(view.getUint32(at + 16, true));
    }
    return crcs;
  }

  test("a picture's CRC-32 given (the worker's) is the one recorded, not computed again", async () => {
    const computed = new Uint8Array(await (await written(blobSink())).arrayBuffer());
    const crcs = recordedCrcs(computed);
    assert.equal(crcs.length, entries.length);
    const withCrcs = async (given) => {
      const zip = new PackZip(blobSink(), date);
      for (const [i, [name, bytes]] of entries.entries()) await zip.add(name, bytes, given[i]);
      return new Uint8Array(await (await zip.finish()).arrayBuffer());
    };
    // The right ones: the same file, byte for byte.
    assert.deepEqual(await withCrcs(crcs), computed);
    // A wrong one is recorded as given (and unzip finds the entry bad).
    const wrong = [crcs[0], (crcs[1] ^ 1) >>> 0, null];
    const bytes = await withCrcs(wrong);
    assert.deepEqual(recordedCrcs(bytes), [crcs[0], wrong[1], crcs[2]]);
    const dir = scratch();
    try {
      writeFileSync(join(dir.dir, 'bad.zip'), bytes);
      assert.notEqual(spawnSync('unzip', ['-tq', join(dir.dir, 'bad.zip')]).status, 0);
    } finally {
      dir.remove();
    }
  });

  test('into a WritableStream as it is made', async () => {
    const chunks = [];
    let closed = false;
    const stream = new WritableStream({
      write: (chunk) => void chunks.push(chunk),
      close: () => void (closed = true),
    });
    const sink = writableSink(stream);
    const zip = new PackZip(sink, date);
    await zip.add(...entries[0]);
    // The first entry is out before the next is given.
    assert.ok(chunks.reduce((n, c) => n + c.length, 0) > 1000);
    for (const e of entries.slice(1)) await zip.add(...e);
    assert.equal(await zip.finish(), null);
    assert.ok(closed);
    check(Buffer.concat(chunks));
  });
});

describe('the worker pool', () => {
  // Workers as the pool sees them: started, ended; a task uses one.
  function fakeWorkers() {
    const made = [];
    let running = 0;
    let most = 0;
    const start = () => {
      const w = { ended: false, end: () => void (w.ended = true) };
      made.push(w);
      return w;
    };
    const task = (n, delay, fail = false) => async (w) => {
      assert.equal(w.ended, false, 'a task runs on a worker not ended');
      ++running;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, delay));
      --running;
      if (fail) throw new Error(`task ${n} failed`);
      return { n, worker: made.indexOf(w) };
    };
    return { start, task, made, most: () => most };
  }

  test('its size: the cores, at most 8', () => {
    assert.deepEqual([1, 2, 7, 8, 15, 64, undefined, 0].map(poolSize), [1, 2, 7, 8, 8, 8, 4, 4]);
  });

  test('at most size tasks at once, each on a worker of its own, ended after', async () => {
    const w = fakeWorkers();
    const pool = new Pool(w.start, 3);
    const outcomes = await Promise.all(Array.from({ length: 10 }, (_, n) => pool.run(w.task(n, 1 + (n % 3) * 4))));
    assert.deepEqual(outcomes.map((o) => o.value.n), [...Array(10).keys()]);
    assert.equal(new Set(outcomes.map((o) => o.value.worker)).size, 10);
    assert.equal(w.most(), 3);
    // Idle, every worker is ended, those started ahead too.
    assert.equal(w.made.filter((x) => !x.ended).length, 0);
    assert.ok(w.made.length >= 10);
    assert.equal(pool.pending, 0);
  });

  test('tasks run with reuse hand their worker on, unless it failed or ended', async () => {
    const w = fakeWorkers();
    const pool = new Pool(w.start, 2);
    const outcomes = await Promise.all(Array.from({ length: 12 }, (_, n) => pool.run(w.task(n, 1 + (n % 3)), { reuse: true })));
    assert.deepEqual(outcomes.map((o) => o.value.n), [...Array(12).keys()]);
    // Two run at once, each on a worker handed on, and those started
    // ahead: far fewer workers than tasks.
    assert.ok(new Set(outcomes.map((o) => o.value.worker)).size <= 4, `${outcomes.map((o) => o.value.worker)}`);
    assert.equal(w.made.filter((x) => !x.ended).length, 0, 'idle, every worker ended');

    // A task that threw, or whose worker ended, hands nothing on.
    const v = fakeWorkers();
    const one = new Pool(v.start, 1);
    const [bad, ended, next] = await Promise.all([
      one.run(v.task(0, 1, true), { reuse: true }),
      one.run(async (worker) => (worker.end(), v.made.indexOf(worker)), { reuse: true }),
      one.run(v.task(2, 1), { reuse: true }),
    ]);
    assert.ok(bad.error);
    assert.notEqual(next.value.worker, ended.value);
    assert.ok(v.made.every((x) => x.ended));
  });

  test('while every worker is busy, the tasks waiting have fresh workers started ahead', async () => {
    const w = fakeWorkers();
    const pool = new Pool(w.start, 2);
    const tasks = Array.from({ length: 5 }, (_, n) => pool.run(w.task(n, 20)));
    // Two run, and two of the three waiting have theirs loading meanwhile.
    assert.equal(w.made.length, 4);
    assert.equal(w.made.filter((x) => x.ended).length, 0);
    const outcomes = await Promise.all(tasks);
    assert.deepEqual(outcomes.map((o) => o.value.worker), [0, 1, 2, 3, 4]);
    assert.ok(w.made.every((x) => x.ended));
  });

  test('a task without reuse never gets a worker a task has handed on', async () => {
    const w = fakeWorkers();
    const pool = new Pool(w.start, 2);
    const read = pool.run(w.task(0, 1), { reuse: true });
    const slow = pool.run(w.task(1, 30), { reuse: true });
    const first = await read;
    // The worker handed on is kept while a task that could take it runs ...
    assert.equal(w.made[first.value.worker].ended, false);
    const render = await pool.run(w.task(2, 1));
    assert.notEqual(render.value.worker, first.value.worker);
    await slow;
    // ... and ended once none can.
    assert.ok(w.made.every((x) => x.ended));
  });

  test('tasks announced ahead have their workers loading, no more than the size in all', async () => {
    const w = fakeWorkers();
    const pool = new Pool(w.start, 2);
    pool.prepare(3);
    assert.equal(w.made.length, 2);
    // A quick task meanwhile (the names of what is written) leaves them be.
    await pool.run(w.task(0, 1), { reuse: true });
    assert.equal(w.made.filter((x) => !x.ended).length, 2);
    const outcomes = await Promise.all([1, 2, 3].map((n) => pool.run(w.task(n, 5), { reuse: true })));
    assert.deepEqual(outcomes.map((o) => o.value.n), [1, 2, 3]);
    assert.equal(w.made.length, 2, 'the tasks ran on the workers loaded ahead');
    assert.ok(w.made.every((x) => x.ended), 'idle once the tasks came');
    // Announced, then not coming after all: ended.
    pool.prepare(5);
    pool.prepare(0);
    pool.prepare(5);
    pool.cancel();
    assert.equal(w.made.length, 6);
    assert.ok(w.made.every((x) => x.ended));
  });

  test('a task that throws gives its error; the others go on', async () => {
    const w = fakeWorkers();
    const pool = new Pool(w.start, 1);
    const [bad, good] = await Promise.all([pool.run(w.task(0, 1, true)), pool.run(w.task(1, 1))]);
    assert.equal(String(bad.error), 'Error: task 0 failed');
    assert.equal(good.value.n, 1);
  });

  test('a task whose signal is aborted before it starts does not run', async () => {
    const w = fakeWorkers();
    const pool = new Pool(w.start, 1);
    const stop = new AbortController();
    let ran = false;
    const first = pool.run(w.task(0, 5));
    const second = pool.run(async () => void (ran = true), { signal: stop.signal });
    stop.abort();
    assert.deepEqual(await second, { cancelled: true });
    assert.equal((await first).value.n, 0);
    assert.equal(ran, false);
  });

  test('cancel ends the running workers and answers every task; later tasks run', async () => {
    const w = fakeWorkers();
    const pool = new Pool(w.start, 2);
    const tasks = Array.from({ length: 5 }, (_, n) => pool.run(w.task(n, 1000)));
    await new Promise((r) => setTimeout(r, 5));
    pool.cancel();
    assert.deepEqual(await Promise.all(tasks), Array(5).fill({ cancelled: true }));
    assert.equal(pool.pending, 0);
    assert.ok(w.made.slice(0, 2).every((x) => x.ended));
    assert.equal((await pool.run(w.task(9, 1))).value.n, 9);
  });
});

describe('all layers of a pack', () => {
  const layers = (...defined) =>
    Array.from({ length: 8 }, (_, i) => ({ defined: defined.includes(i + 1), width: 4, relatedWidth: 4, height: 3 }));
  const blob = (text) => new Blob([text]);
  const files = new Map(
    [
      ['maps/a.tvl', 'level a'],
      ['maps/a.tst', 'tiles'],
      ['maps/b.tvl', 'level b'],
      ['maps/B.lvl', 'level B'],
      ['maps/TILES.TST', 'tiles 2'],
      ['broken.tvl', 'broken'],
    ].map(([path, text]) => [path, { path, blob: blob(text), kind: /tvl|lvl/.test(path) ? 'level' : 'tileset' }]),
  );
  const read = (path, tileset, defined, chosen) => ({ status: 0, out: 'read\n', err: '', tileset, chosen, layers: layers(...defined), version: '202' });
  const entries = [
    run.levelEntry(files, files.get('broken.tvl'), { status: 1, out: 'The version of this level is 0.\n', err: 'Bad level\n', tileset: '' }),
    run.levelEntry(files, files.get('maps/a.tvl'), read('maps/a.tvl', 'a.tst', [1, 3], 'a.tst')),
    run.levelEntry(files, files.get('maps/b.tvl'), read('maps/b.tvl', 'tiles.tst', [2], 'TILES.TST')),
    run.levelEntry(files, files.get('maps/B.lvl'), read('maps/B.lvl', 'none.tst', [1], null)),
  ];

  test('each level read: its state and its tileset', () => {
    assert.deepEqual(entries.map((e) => [e.path, e.state, e.tileset?.path, e.tileset?.how]), [
      ['broken.tvl', 'failed', undefined, undefined],
      ['maps/a.tvl', 'ready', 'maps/a.tst', 'exact'],
      ['maps/b.tvl', 'ready', 'maps/TILES.TST', 'case'],
      ['maps/B.lvl', 'no-tileset', undefined, undefined],
    ]);
  });

  test('the runs: every defined layer of every level read, names unique', () => {
    const other = { ...entries[2], path: 'maps/b.lvl' };
    assert.deepEqual(run.planRuns([...entries, other]).map((r) => [r.entry.path, r.layer, r.picture]), [
      ['maps/a.tvl', 1, 'maps/a-layer1.png'],
      ['maps/a.tvl', 3, 'maps/a-layer3.png'],
      ['maps/b.tvl', 2, 'maps/b-layer2.png'],
      ['maps/B.lvl', 1, 'maps/B-layer1.png'],
      ['maps/b.lvl', 2, 'maps/b.lvl-layer2.png'],
    ]);
  });

  // A pool whose "core" writes a picture of the request's own words, fails
  // a run without a tileset as the tool does, and answers out of order.
  function fakeCore(size) {
    const jobs = [];
    const made = [];
    const start = () => {
      const w = {
        end: () => void (w.ended = true),
        async request(type, m, { onOutput }) {
          assert.equal(type, 'render');
          assert.ok(!w.ended, 'a run on a worker not ended');
          jobs.push({ ...m, worker: made.indexOf(w) });
          await new Promise((r) => setTimeout(r, m.layer === 1 ? 20 : 1));
          if (w.ended) return { kind: 'ended', message: 'ended' };
          const level = new TextDecoder().decode(m.level.bytes);
          onOutput(1, `banner\n${m.layer}:`);
          if (!m.tileset) {
            onOutput(2, 'no tileset');
            return { kind: 'reply', status: 1, picture: null, dumps: [] };
          }
          const tiles = new TextDecoder().decode(m.tileset.bytes);
          const bytes = new TextEncoder().encode(`${level} + ${tiles} as ${m.tileset.name}, layer ${m.layer} into ${m.picture}`);
          onOutput(1, '...\n');
          return { kind: 'reply', status: 0, picture: { name: m.picture, bytes: bytes.buffer }, dumps: [] };
        },
      };
      made.push(w);
      return w;
    };
    return { pool: new Pool(start, size), jobs, made };
  }

  test('pictures in list order, then the report', async () => {
    const { pool, jobs } = fakeCore(2);
    const runs = run.planRuns(entries);
    const progress = [];
    const date = new Date(2026, 11, 24, 9, 5, 7);
    const result = await run.renderAll({
      pool,
      runs,
      entries,
      zip: new PackZip(blobSink(), date),
      date,
      // The core's quoting (nameOutputs) stood in for by plain quotes.
      quote: (t) => `"${t}"`,
      onRun: (done, total) => progress.push(`${done}/${total}`),
    });
    assert.deepEqual(progress, ['1/4', '2/4', '3/4', '4/4']);
    assert.deepEqual([result.cancelled, result.written, result.failed], [false, 3, 1]);
    // Each job had the level and the tileset under their own file names.
    assert.deepEqual(jobs.map((j) => [j.level.name, j.tileset?.name ?? null, j.layer, j.picture]).sort(), [
      ['B.lvl', null, 1, 'B-layer1.png'],
      ['a.tvl', 'a.tst', 1, 'a-layer1.png'],
      ['a.tvl', 'a.tst', 3, 'a-layer3.png'],
      ['b.tvl', 'TILES.TST', 2, 'b-layer2.png'],
    ]);
    const zip = unzipSync(new Uint8Array(await result.blob.arrayBuffer()));
    const text = (name) => new TextDecoder().decode(zip[name]);
    assert.deepEqual(Object.keys(zip), ['maps/a-layer1.png', 'maps/a-layer3.png', 'maps/b-layer2.png', 'report.txt']);
    assert.equal(text('maps/b-layer2.png'), 'level b + tiles 2 as TILES.TST, layer 2 into b-layer2.png');
    assert.equal(text('report.txt'), result.report);
    assert.equal(
      result.report,
      `tolvan2png in the browser: all layers of 4 levels, 2026-12-24 09:05:07
4 runs: 3 pictures written, 1 failed; 1 level could not be read.

== "broken.tvl": cannot be read, exit status 1
-- standard output
The version of this level is 0.
-- standard error
Bad level

== "maps/a.tvl", layer 1: exit status 0, maps/a-layer1.png
The level names the tileset "a.tst": "maps/a.tst".
-- standard output
banner
1:...

== "maps/a.tvl", layer 3: exit status 0, maps/a-layer3.png
The level names the tileset "a.tst": "maps/a.tst".
-- standard output
banner
3:...

== "maps/b.tvl", layer 2: exit status 0, maps/b-layer2.png
The level names the tileset "tiles.tst"; used: "maps/TILES.TST", its name in another letter case.
-- standard output
banner
2:...

== "maps/B.lvl", layer 1: exit status 1, no picture
The level names the tileset "none.tst"; its folder holds no file of that name.
-- standard output
banner
1:
-- standard error
no tileset
`,
    );
  });

  test('a worker goes on to the next run only after a run that wrote its picture', async () => {
    const { pool, jobs, made } = fakeCore(1);
    // B first: its run fails (no tileset, status 1), and its worker ends.
    const runs = run.planRuns([entries[3], entries[1]]);
    const date = new Date(2026, 11, 24);
    await run.renderAll({ pool, runs, entries, zip: new PackZip(blobSink(), date), date, quote: (t) => t });
    assert.deepEqual(jobs.map((j) => [j.level.name, j.layer, j.worker]), [['B.lvl', 1, 0], ['a.tvl', 1, 1], ['a.tvl', 3, 1]]);
    assert.ok(made.every((w) => w.ended), 'idle, every worker ended');
  });

  test('cancelled part-way: nothing more is written', async () => {
    const { pool } = fakeCore(1);
    const runs = run.planRuns(entries);
    let aborted = false;
    const sink = { ...blobSink(), abort: () => void (aborted = true) };
    const date = new Date();
    const going = run.renderAll({ pool, runs, entries, zip: new PackZip(sink, date), date, quote: (t) => t, onRun: () => pool.cancel() });
    const result = await going;
    // The first run ended before the cancel; the rest never came.
    assert.equal(result.cancelled, true);
    assert.equal(result.written, 1);
    assert.ok(aborted);
  });
});

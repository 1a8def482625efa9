// Archives that cannot multiply: a ZIP archive whose parts overlap (two
// directory records of one entry's data, an entry's header inside another
// entry's data, a record pointing into the directory) is refused before
// anything of it is unpacked, while plain archives of every common shape
// still open. The reader alone in Node (from the built site, TOLVAN_SITE),
// then the page in the browser.
import assert from 'node:assert/strict';
import { cpSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { Zip, ZipDeflate, ZipPassThrough, zipSync } from 'fflate';

import * as h from './harness.mjs';

const modules = h.scratch();
process.on('exit', modules.remove);
cpSync(process.env.TOLVAN_SITE ?? '', modules.dir, { recursive: true });
// Plain .js files, which a Node before 22 takes for CommonJS without this.
writeFileSync(join(modules.dir, 'package.json'), '{"type": "module"}\n');
const { readZip } = await import(pathToFileURL(join(modules.dir, 'zip', 'zip-read.js')).href);
const { Refusal } = await import(pathToFileURL(join(modules.dir, 'pack', 'pack.js')).href);

const { 'sample.tvl': level, 'sample.tst': tileset } = h.sample();
const OVERLAP = "bad.zip: the archive's entries overlap: it is not a plain ZIP; refused.";

// The archive's parts as offsets: its directory's records (each with the
// offset of its fields), and its end record.
function parts(zip) {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const end = zip.length - 22;
  const records = [];
  for (let i = 0, at = view.getUint32(end + 16, true); i < view.getUint16(end + 10, true); ++i) {
    records.push(at);
    at += 46 + view.getUint16(at + 28, true) + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
  return { view, end, records, directory: view.getUint32(end + 16, true) };
}

// |zip| with its directory's records replaced by |records| (each the bytes
// of one) and its end record counting them.
function withRecords(zip, records) {
  const { view, directory, end } = parts(zip);
  const tail = zip.slice(end);
  const size = records.reduce((n, r) => n + r.length, 0);
  const out = new Uint8Array(directory + size + tail.length);
  out.set(zip.subarray(0, directory));
  let at = directory;
  for (const r of records) out.set(r, (at += r.length) - r.length);
  out.set(tail, at);
  const tailView = new DataView(out.buffer, at);
  tailView.setUint16(8, records.length, true);
  tailView.setUint16(10, records.length, true);
  tailView.setUint32(12, size, true);
  assert.equal(view.getUint32(end, true), 0x06054b50);
  return out;
}

// The record at |at| in |zip|, a copy, under the name |name| (of the same
// length), its local header's offset |local| unless undefined.
function record(zip, at, name, local) {
  const { view } = parts(zip);
  const length = 46 + view.getUint16(at + 28, true) + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  const copy = zip.slice(at, at + length);
  const copyView = new DataView(copy.buffer);
  const encoded = new TextEncoder().encode(name);
  assert.equal(encoded.length, copyView.getUint16(28, true));
  copy.set(encoded, 46);
  if (local !== undefined) copyView.setUint32(42, local, true);
  return copy;
}

// Hostile archives, each refused whole before anything is unpacked; each
// of them, without the check, is read by fflate's reader as it stands.
const overlapping = [
  {
    why: 'four directory records of one deflated level',
    zip: () => {
      const zip = zipSync({ 'a.tvl': [level, { level: 9 }], 'a.tst': [tileset, { level: 9 }] });
      const { records } = parts(zip);
      return withRecords(zip, [
        ...['a.tvl', 'b.tvl', 'c.tvl', 'd.tvl'].map((name) => record(zip, records[0], name)),
        record(zip, records[1], 'a.tst'),
      ]);
    },
  },
  {
    why: 'a record pointing back into the directory itself',
    zip: () => {
      const zip = zipSync({ 'a.tvl': [level, { level: 0 }], 'n.txt': [new Uint8Array(8), { level: 0 }] });
      const { records, directory } = parts(zip);
      return withRecords(zip, [record(zip, records[0], 'a.tvl'), record(zip, records[1], 'n.txt', directory)]);
    },
  },
  {
    why: "an entry's stored data that holds the next entry, header and all",
    zip: () => {
      const zip = zipSync({ 'n.txt': [new Uint8Array(8), { level: 0 }], 'a.tvl': [level, { level: 0 }] });
      const { view, records } = parts(zip);
      const data = (r) => {
        const local = view.getUint32(r + 42, true);
        return local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
      };
      const covering = data(records[1]) + level.length - data(records[0]);
      view.setUint32(records[0] + 20, covering, true);
      view.setUint32(records[0] + 24, covering, true);
      return zip;
    },
  },
  {
    why: "the last entry's data reaching into the directory",
    zip: () => {
      const zip = zipSync({ 'a.tst': [tileset, { level: 0 }], 'n.txt': [new Uint8Array(8), { level: 0 }] });
      const { view, records } = parts(zip);
      view.setUint32(records[1] + 20, 8 + 20, true);
      view.setUint32(records[1] + 24, 8 + 20, true);
      return zip;
    },
  },
];

// Plain archives, as tools make them: each opens, every level and tileset
// whole.
const plain = [
  {
    why: 'Info-ZIP, 3,000 entries among folders',
    zip: () => {
      const files = { 'pack/sample.tvl': level, 'pack/sample.tst': tileset };
      for (let i = 0; i < 3000; ++i) files[`pack/notes/${i % 10}/${i}.txt`] = new TextEncoder().encode(`note ${i}\n`);
      return new Uint8Array(h.infoZip(files));
    },
    levels: ['pack/sample.tvl'],
    entries: 3002,
  },
  {
    why: 'Info-ZIP with data descriptors after each entry',
    zip: () => new Uint8Array(h.infoZip({ 'a.tvl': level, 'a.tst': tileset, 'e.txt': new Uint8Array(0) }, ['-fd'])),
    levels: ['a.tvl'],
    entries: 3,
  },
  {
    why: 'Info-ZIP with ZIP64 records and a comment',
    zip: () => {
      const zip = h.infoZip({ 'a.tvl': level, 'a.tst': tileset }, ['-fz']);
      const end = zip.length - 22;
      assert.equal(zip.readUInt32LE(end - 20), 0x07064b50, 'a ZIP64 end locator');
      // A comment after the end record.
      const comment = new TextEncoder().encode('made for a test');
      const out = new Uint8Array(zip.length + comment.length);
      out.set(zip);
      out.set(comment, zip.length);
      new DataView(out.buffer).setUint16(end + 20, comment.length, true);
      return out;
    },
    levels: ['a.tvl'],
    entries: 2,
  },
  {
    why: "fflate's streamed ZIP (the page's own writer), entries of no bytes among them",
    zip: () => {
      const chunks = [];
      const zip = new Zip((error, chunk) => {
        if (error) throw error;
        chunks.push(chunk);
      });
      for (const [name, bytes, Kind] of [
        ['a.tvl', level, ZipDeflate],
        ['empty.txt', new Uint8Array(0), ZipPassThrough],
        ['a.tst', tileset, ZipPassThrough],
        ['zero.txt', new Uint8Array(0), ZipDeflate],
      ]) {
        const entry = new Kind(name, Kind === ZipDeflate ? { level: 6 } : undefined);
        zip.add(entry);
        entry.push(bytes, true);
      }
      zip.end();
      return new Uint8Array(Buffer.concat(chunks));
    },
    levels: ['a.tvl'],
    entries: 4,
  },
  {
    why: 'an empty archive',
    zip: () => zipSync({}),
    levels: [],
    entries: 0,
  },
];

describe('the reader alone', { skip: h.firefox && 'no browser in it: run once, with Chromium' }, () => {
  for (const c of overlapping) {
    test(`refused before anything is unpacked: ${c.why}`, () => {
      let taken = 0;
      assert.throws(
        () => readZip(c.zip(), 'bad.zip', () => ++taken),
        (error) => error instanceof Refusal && error.message === OVERLAP,
      );
      assert.equal(taken, 0);
    });
  }
  for (const c of plain) {
    test(`opens: ${c.why}`, () => {
      const entries = [];
      const notes = readZip(c.zip(), 'good.zip', (e) => entries.push(e));
      assert.deepEqual(notes, []);
      assert.equal(entries.length, c.entries);
      const levels = entries.filter((e) => e.kind === 'level');
      assert.deepEqual(levels.map((e) => e.path), c.levels);
      for (const e of levels) assert.deepEqual(Buffer.from(e.bytes), level);
      for (const e of entries.filter((x) => x.kind === 'tileset')) assert.deepEqual(Buffer.from(e.bytes), tileset);
    });
  }
});

describe('in the page', () => {
  let site;
  before(async () => {
    site = await h.openSite();
  });
  after(async () => {
    await site?.close();
  });

  // The reason in the status line, the log's one line, and nothing listed.
  for (const c of overlapping.slice(0, 2)) {
    test(`refused, its reason in the status line: ${c.why}`, async () => {
      const { page, errors } = await h.newPage(site);
      await h.choose(page, { 'bad.zip': c.zip() });
      const seen = await page.evaluate(async () => {
        // Messages reach the log once a frame.
        await new Promise((r) => requestAnimationFrame(() => r()));
        return {
          state: document.body.dataset.state,
        status: document.getElementById('status').textContent,
        log: [...document.querySelectorAll('#log span[data-fd="0"]')].map((s) => s.textContent).join(''),
        rows: document.querySelectorAll('#levels > li').length,
        };
      });
      assert.deepEqual(seen, {
        state: 'failed',
        status: OVERLAP,
        log: `${OVERLAP}\nNo level among the chosen files.\n`,
        rows: 0,
      });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('a plain archive of 3,000 entries opens, its level shown with its tileset', async () => {
    const { page, errors } = await h.newPage(site);
    await h.choose(page, { 'good.zip': plain[0].zip() });
    const seen = await page.evaluate(() => ({
      state: document.body.dataset.state,
      level: document.getElementById('level-name').textContent,
      tileset: document.getElementById('tileset-name').textContent,
    }));
    assert.deepEqual(seen, { state: 'ready', level: 'sample.tvl', tileset: 'sample.tst' });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

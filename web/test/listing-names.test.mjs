// A name in a pack's folder cannot change which tileset a level gets: the
// folder's names cross into the core as a list, so that a line end or a
// NUL in one name neither parts it in two nor ends the listing. Each row
// of the table puts a hostile name before the tileset, after it or last,
// in a ZIP archive and in a folder; the list and "All layers" must then
// say and draw exactly what they do for the same pack without that name.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { unzipSync, zipSync } from 'fflate';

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

// The folder: the level, its tileset in another letter case (so that the
// core's choice is an index into the listing, not the name as spelled),
// and another tileset after it, which a shifted index would pick.
const tileset = ['maps/SAMPLE.TST', v2['sample.tst']];
const plain = [['maps/sample.tvl', v2['sample.tvl']], tileset, ['maps/zz.tst', v3['sample.tst']]];

// |plain| with a file named |name| at |where|: before the tileset, right
// after it, or last. A tileset, so that the pack keeps it among the
// folder's names. A ZIP archive lists the names in its own order; a folder
// comes in an order of the browser's, in which the first letter puts the
// name there where the order is by bytes, and in any order every row must
// agree.
const first = { before: 'A', after: 'T', last: '~' };
function withName(name, where) {
  const entry = [`maps/${first[where]}${name}`, v3['sample.tst']];
  const at = { before: 1, after: 2, last: plain.length }[where];
  return [...plain.slice(0, at), entry, ...plain.slice(at)];
}

// Waits until the pack is listed and every level read; the levels' rows.
async function listed(page) {
  await page.waitForFunction(
    () => {
      const rows = [...document.querySelectorAll('#levels > li')];
      return ['ready', 'failed', 'done'].includes(document.body.dataset.state) && rows.length > 0 && rows.every((r) => r.dataset.state);
    },
    { timeout: 60000 },
  );
  return page.$$eval('#levels > li', (rows) => rows.map((r) => ({ path: r.dataset.path, state: r.dataset.state, text: r.querySelector('.state').textContent })));
}

// Clicks "All layers" and waits for its end: its state and count, and the
// pictures of its ZIP file by name (report.txt apart: it lists the files
// left out, the hostile one among them).
async function allLayers(page) {
  await page.click('button#render-all');
  await page.waitForFunction(() => ['done', 'ready', 'failed'].includes(document.body.dataset.state), { timeout: 120000 });
  const got = await page.evaluate(async () => {
    const a = document.getElementById('download-all');
    const out = { state: document.body.dataset.state, status: document.body.dataset.status, count: document.getElementById('pack-count').textContent };
    if (a.hidden || !a.href) return out;
    let text = '';
    for (const b of new Uint8Array(await (await fetch(a.href)).arrayBuffer())) text += String.fromCharCode(b);
    return { ...out, zip: text };
  });
  const entries = got.zip ? unzipSync(new Uint8Array(Buffer.from(got.zip, 'latin1'))) : {};
  const pictures = Object.fromEntries(
    Object.entries(entries)
      .filter(([name]) => name.endsWith('.png'))
      .map(([name, bytes]) => [name, h.base64(bytes)]),
  );
  return { state: got.state, status: got.status, count: got.count, pictures };
}

// What the page makes of a ZIP archive of |entries| ([path, bytes], in
// that order in the archive).
async function fromZip(entries) {
  const archive = zipSync(Object.fromEntries(entries.map(([path, bytes]) => [path, new Uint8Array(bytes)])));
  const { page } = await h.newPage(site);
  const disk = h.filesOnDisk({ 'levels.zip': Buffer.from(archive) });
  try {
    await (await page.$('input#files')).uploadFile(...disk.paths);
    const rows = await listed(page);
    const all = await allLayers(page);
    return { rows, all };
  } finally {
    disk.remove();
    await page.close();
  }
}

// The same of a folder of |entries|, chosen with the folder chooser.
async function fromFolder(entries) {
  const folder = h.folderOnDisk('levels', Object.fromEntries(entries));
  const { page } = await h.newPage(site);
  try {
    await (await page.$('input#folder')).uploadFile(folder.dir);
    const rows = await listed(page);
    const all = await allLayers(page);
    return { rows, all };
  } finally {
    folder.remove();
    await page.close();
  }
}

const names = [
  { what: 'a line end', name: '\nb.txt' },
  { what: 'a NUL', name: '\0b.txt', zipOnly: 'no file on a disk can be named with a NUL' },
];

describe('a ZIP pack', async () => {
  let expected;
  before(async () => {
    expected = await fromZip(plain);
    // The pack without the name: the level ready with its tileset, in
    // the other letter case, and drawn.
    assert.deepEqual(expected.rows, [{ path: 'maps/sample.tvl', state: 'ready', text: 'Ready; tileset SAMPLE.TST (the level names sample.tst: another letter case).' }]);
    assert.equal(expected.all.state, 'done');
    assert.ok(Object.keys(expected.all.pictures).length > 0);
  });
  for (const { what, name } of names) {
    for (const where of ['before', 'after', 'last']) {
      test(`a name with ${what} ${where === 'last' ? 'last' : `${where} the tileset`}`, async () => {
        assert.deepEqual(await fromZip(withName(name, where)), expected);
      });
    }
  }
});

describe('a folder pack', { skip: h.firefox && "WebDriver BiDi's input.setFiles cannot give Firefox a folder" }, async () => {
  let expected;
  before(async () => {
    expected = await fromFolder(plain);
    assert.deepEqual(expected.rows, [{ path: 'levels/maps/sample.tvl', state: 'ready', text: 'Ready; tileset SAMPLE.TST (the level names sample.tst: another letter case).' }]);
  });
  for (const { what, name, zipOnly } of names) {
    for (const where of ['before', 'after', 'last']) {
      test(`a name with ${what} ${where === 'last' ? 'last' : `${where} the tileset`}`, { skip: zipOnly }, async () => {
        assert.deepEqual(await fromFolder(withName(name, where)), expected);
      });
    }
  }
});

// The pack's state (pack/pack-state.js) in Node, without a browser: the
// generations of choices, the rows' order, the thumbnails held while
// levels are read, the summary's counts and words, the filter, each row's
// words, "All layers" and its Cancel. Loaded from the built site
// (TOLVAN_SITE), as the page loads it.
import assert from 'node:assert/strict';
import { cpSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { describe, test } from 'node:test';

import { scratch } from './harness.mjs';

const site = process.env.TOLVAN_SITE;
if (!site) throw new Error('TOLVAN_SITE is not set (scripts/web sets it)');
// A copy with a package.json that makes Node take its .js files for ES
// modules (see pack.test.mjs).
const modules = scratch();
process.on('exit', modules.remove);
cpSync(join(site, 'pack'), join(modules.dir, 'pack'), { recursive: true });
cpSync(join(site, 'page'), join(modules.dir, 'page'), { recursive: true });
writeFileSync(join(modules.dir, 'package.json'), '{"type": "module"}\n');
const state = await import(pathToFileURL(join(modules.dir, 'pack/pack-state.js')).href);

// An entry as levelEntry makes it, of |state| with |inspected|'s fields.
const layers = [
  { defined: true, relatedWidth: 64, height: 32 },
  { defined: false },
  { defined: true, relatedWidth: 8, height: 8 },
];
const inspected = (fields = {}) => ({ status: 0, tileset: 'sample.tst', layers, levelName: 'Caves', version: 3, size: 12345, hidden: false, ...fields });
const entry = (path, st, fields = {}, tileset = null) => ({ path, state: st, inspected: inspected(fields), tileset });
const ready = (path) => entry(path, 'ready', {}, { path: 'sample.tst', how: 'exact' });

describe('generations', () => {
  test('a new choice supersedes the last: its reads are aborted and it is no longer current', () => {
    const pack = state.newPack();
    const first = state.supersede(pack);
    const firstReads = pack.reading.signal;
    assert.ok(state.isCurrent(pack, first));
    const second = state.supersede(pack);
    assert.ok(firstReads.aborted, "the first choice's reads go on");
    assert.ok(!pack.reading.signal.aborted);
    assert.ok(!state.isCurrent(pack, first));
    assert.ok(state.isCurrent(pack, second));
    assert.notEqual(first, second);
  });

  test('what a choice of files does, by what runs', () => {
    for (const [viewer, running, expected] of [
      [false, false, 'take'],
      [false, true, 'busy'],
      [true, false, 'viewer'],
      [true, true, 'viewer'],
    ]) {
      const pack = state.newPack();
      pack.running = running;
      assert.equal(state.admit(pack, viewer), expected, `viewer ${viewer}, pack ${running}`);
    }
  });

  test("the pack's name, from the paths given", () => {
    for (const [paths, name] of [
      [['maps.zip/a.tvl', 'maps.zip/b/c.tvl'], 'maps'],
      [['Maps.ZIP/a.tvl'], 'Maps'],
      [['game/a.tvl', 'game/a.tst'], 'game'],
      [['a.tvl', 'b.tvl'], 'levels'],
      [['one/a.tvl', 'two/a.tvl'], 'levels'],
      [['a.zip.tvl'], 'a.zip.tvl'],
    ]) {
      assert.equal(state.packName(paths), name, paths.join(' '));
    }
  });
});

describe('rows', () => {
  test('rows are in path order, however they are found, and each is found by its path', () => {
    const paths = ['b/a.tvl', 'a.tvl', 'level10.tvl', 'a/z.tvl', 'level2.tvl', 'B.tvl'];
    const sorted = [...paths].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    for (const order of [paths, [...paths].reverse(), sorted, [...sorted].reverse()]) {
      const pack = state.newPack();
      for (const path of order) {
        const { row, index } = state.addRow(pack, path, { view: path });
        assert.equal(pack.rows[index], row);
      }
      // The list's order: numbers in names by value, letter case aside.
      assert.deepEqual(
        pack.rows.map((r) => r.path),
        ['a.tvl', 'a/z.tvl', 'B.tvl', 'b/a.tvl', 'level2.tvl', 'level10.tvl'],
        order.join(' '),
      );
      for (const path of paths) assert.deepEqual(state.rowOf(pack, path).view, { view: path });
    }
    assert.equal(state.rowOf(state.newPack(), 'a.tvl'), null);
  });

  test('thumbnails wait until every level is read, then the ready ones come in the order read', () => {
    const pack = state.newPack();
    const rows = ['a', 'b', 'c', 'd'].map((p) => state.addRow(pack, `${p}.tvl`, p).row);
    for (const _ of rows) state.reading(pack);
    const read = (row, st) => state.levelRead(pack, row, st === 'ready' ? ready(row.path) : entry(row.path, st));
    assert.deepEqual(read(rows[2], 'ready'), []);
    assert.deepEqual(read(rows[0], 'no-tileset'), []);
    assert.deepEqual(read(rows[3], 'ready'), []);
    assert.deepEqual(
      read(rows[1], 'failed').map((r) => r.path),
      ['c.tvl', 'd.tvl'],
    );
    assert.deepEqual(pack.waiting, []);
    assert.equal(state.entryOf(pack, 'a.tvl').state, 'no-tileset');
    // The entries read, in list order.
    assert.deepEqual(
      state.entries(pack).map((e) => [e.path, e.state]),
      [
        ['a.tvl', 'no-tileset'],
        ['b.tvl', 'failed'],
        ['c.tvl', 'ready'],
        ['d.tvl', 'ready'],
      ],
    );
    // A level found after the others were read waits for nothing.
    const late = state.addRow(pack, 'e.tvl', 'e').row;
    state.reading(pack);
    assert.deepEqual(
      state.levelRead(pack, late, ready('e.tvl')).map((r) => r.path),
      ['e.tvl'],
    );
  });

  test('a new choice empties the list: no row, entry or held byte of the last one stays', () => {
    const pack = state.newPack();
    const { row } = state.addRow(pack, 'a.tvl', 'a');
    state.reading(pack);
    state.reading(pack);
    state.hold(pack, 1000);
    state.hold(pack, 24);
    state.release(pack, 1000);
    assert.equal(pack.held, 24);
    state.levelRead(pack, row, ready('a.tvl'));
    state.clearRows(pack);
    assert.deepEqual([pack.rows, state.entries(pack), pack.waiting, pack.held, pack.inspecting], [[], [], [], 0, 0]);
    assert.equal(state.rowOf(pack, 'a.tvl'), null);
    // Its first read alone holds the thumbnails no more.
    const next = state.addRow(pack, 'b.tvl', 'b').row;
    state.reading(pack);
    assert.deepEqual(
      state.levelRead(pack, next, ready('b.tvl')).map((r) => r.path),
      ['b.tvl'],
    );
  });
});

describe('the summary', () => {
  test('counts and words', () => {
    for (const [states, counts, text] of [
      [['ready', 'ready'], { levels: 2, ready: 2, noTileset: 0, failed: 0 }, '2 levels: 2 ready, 0 without their tileset, 0 that cannot be read.'],
      [['no-tileset'], { levels: 1, ready: 0, noTileset: 1, failed: 0 }, '1 level: 0 ready, 1 without its tileset, 0 that cannot be read.'],
      [
        ['failed', 'ready', 'no-tileset', 'no-tileset', 'failed', 'failed'],
        { levels: 6, ready: 1, noTileset: 2, failed: 3 },
        '6 levels: 1 ready, 2 without their tileset, 3 that cannot be read.',
      ],
      [[], { levels: 0, ready: 0, noTileset: 0, failed: 0 }, '0 levels: 0 ready, 0 without their tileset, 0 that cannot be read.'],
    ]) {
      const got = state.countsOf(states.map((s, i) => entry(`${i}.tvl`, s)));
      assert.deepEqual(got, counts, states.join(' '));
      assert.equal(state.summaryText(got), text);
    }
    assert.equal(state.foundText(1), '1 level found, being read…');
    assert.equal(state.foundText(29), '29 levels found, being read…');
  });

  test('the filter shows all, the ready rows, or those that need attention; a row not read yet always', () => {
    const rows = [ready('a.tvl'), entry('b.tvl', 'no-tileset'), entry('c.tvl', 'failed'), null];
    for (const [filter, shown] of [
      ['all', [true, true, true, true]],
      ['ready', [true, false, false, true]],
      ['problems', [false, true, true, true]],
    ]) {
      assert.deepEqual(
        rows.map((e) => state.shown(e, filter)),
        shown,
        filter,
      );
    }
    assert.deepEqual(state.FILTERS, ['all', 'ready', 'problems']);
  });
});

describe("a row's words", () => {
  const facts = '“Caves”, version 3, 12,345 bytes; layers 1: 64 × 32, 3: 8 × 8 tiles';
  for (const [what, e, word, factsLine, stateLine] of [
    ['ready, its exact name', entry('d/a.tvl', 'ready', {}, { path: 'd/sample.tst', how: 'exact' }), 'Ready', facts, 'Ready; tileset sample.tst.'],
    [
      'ready, another letter case',
      entry('d/a.tvl', 'ready', {}, { path: 'd/SAMPLE.TST', how: 'case' }),
      'Ready',
      facts,
      'Ready; tileset SAMPLE.TST (the level names sample.tst: another letter case).',
    ],
    ['ready, another file', entry('a.tvl', 'ready', {}, { path: 'other.tst', how: 'given' }), 'Ready', facts, 'Ready; tileset other.tst, used as sample.tst.'],
    ['no tileset', entry('a.tvl', 'no-tileset'), 'No tileset', facts, 'No tileset: the level names sample.tst, not in its folder.'],
    [
      'no name, hidden, no layer, no version',
      entry('a.tvl', 'no-tileset', { levelName: '', hidden: true, layers: [{ defined: false }], version: null, size: 7 }),
      'No tileset',
      'version ?, 7 bytes, hidden; no layer defined',
      'No tileset: the level names sample.tst, not in its folder.',
    ],
    ['damaged', entry('a.tvl', 'failed', { status: 1, err: 'Error uncompressing stream.\nmore\n' }), 'Damaged', '', 'Error uncompressing stream.'],
    ['crashed', entry('a.tvl', 'failed', { status: 70, crashed: 'The worker stopped.' }), 'Damaged', '', 'The worker stopped.'],
    ['no message', entry('a.tvl', 'failed', { status: 3 }), 'Damaged', '', 'Cannot be read (exit status 3).'],
    [
      'out of memory',
      entry('d/big.tvl', 'failed', { status: 1, outcome: 'out_of_memory', err: 'Error uncompressing stream.\n' }),
      'Too large',
      '',
      "big.tvl: too large for this browser's memory of 2 GB (the core ran out of memory reading it).",
    ],
    [
      'over budget',
      entry('a.tvl', 'failed', { status: 1, outcome: 'over_budget', err: 'Too large to read unasked.\n' }),
      'Too large',
      '',
      'Too large to read unasked. Not read unasked: choose it to read it whole.',
    ],
  ]) {
    test(what, () => {
      assert.deepEqual(state.rowText(e), { word, facts: factsLine, state: stateLine });
    });
  }
});

describe('All layers', () => {
  test('taken once from its click on; Cancel aborts its runs only while they run', () => {
    const pack = state.newPack();
    assert.equal(state.cancelRun(pack), false, 'nothing runs');
    assert.ok(state.claimRun(pack));
    assert.equal(state.claimRun(pack), false, 'a second click starts a second run');
    assert.equal(state.admit(pack, false), 'busy');
    // Cancel while the file picker is open: the run is there, its runs not yet.
    assert.equal(state.cancelRun(pack), true);
    const stop = new AbortController();
    state.runStarted(pack, stop);
    assert.equal(state.cancelRun(pack), true);
    assert.ok(stop.signal.aborted);
    state.runEnded(pack);
    assert.deepEqual([pack.running, pack.stop], [false, null]);
    assert.equal(state.cancelRun(pack), false, 'a Cancel after the end');
    assert.equal(state.admit(pack, false), 'take');
    assert.ok(state.claimRun(pack), 'another run after the end');
  });

  test("the log's words of a finished run", () => {
    for (const [result, text] of [
      [{ written: 1, failed: 0 }, '1 picture written, 0 runs failed; see report.txt in the ZIP file.'],
      [{ written: 80, failed: 1 }, '80 pictures written, 1 run failed; see report.txt in the ZIP file.'],
    ]) {
      assert.equal(state.runResultText(result), text);
    }
  });
});

// The worker's side of the boundary with the core (workers/boundary.js),
// without a browser: the kinds of message go to the stream that the core's
// table gives them, and a folder's names cross as lengths and bytes. The
// core's own table is checked against its list of kinds natively
// (fuzz_page, replayed by the suite); here, tables as the core could make
// them after a change.
import assert from 'node:assert/strict';
import { copyFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

import { scratch } from './harness.mjs';

const site = process.env.TOLVAN_SITE;
if (!site) throw new Error('TOLVAN_SITE is not set (scripts/web sets it)');
// A plain .js module, which a Node before 22 takes for CommonJS unless a
// package.json beside it says otherwise: loaded from a copy that has one.
const modules = scratch();
process.on('exit', modules.remove);
copyFileSync(join(site, 'workers/boundary.js'), join(modules.dir, 'boundary.js'));
writeFileSync(join(modules.dir, 'package.json'), '{"type": "module"}\n');
const { kindOf, listing, messageKinds } = await import(pathToFileURL(join(modules.dir, 'boundary.js')).href);

const table = (kinds) => JSON.stringify(kinds.map(([name, fd]) => ({ name, fd })));

test('each kind of message goes to the stream that the core gives it, wherever it stands', () => {
  const today = [['progress', 1], ['row_done', 1], ['tileset_location', 1], ['beyond_limit', 1], ['error', 2]];
  const cases = [
    { what: "today's list", kinds: today },
    { what: 'a kind inserted before the error', kinds: [...today.slice(0, 2), ['warning', 1], ...today.slice(2)] },
    { what: 'the error first', kinds: [today[4], ...today.slice(0, 4)] },
    { what: 'an error kind of another name', kinds: [...today.slice(0, 4), ['failure', 2]] },
  ];
  for (const { what, kinds } of cases) {
    const known = messageKinds(table(kinds));
    kinds.forEach(([name, fd], number) => assert.deepEqual(kindOf(known, number), { name, fd }, `${what}: kind ${number}`));
    // A number past the table is shown, as an error.
    assert.deepEqual(kindOf(known, kinds.length), { name: 'unknown', fd: 2 }, what);
  }
});

test("a folder's names cross as lengths and bytes, whatever bytes they hold", () => {
  const cases = [
    { names: [], lengths: [], bytes: '' },
    { names: ['sample.tst'], lengths: [10], bytes: 'sample.tst' },
    { names: ['a\nb.txt', 'zz.tst'], lengths: [7, 6], bytes: 'a\nb.txtzz.tst' },
    { names: ['a\0b.txt', '', 'zz.tst'], lengths: [7, 0, 6], bytes: 'a\0b.txtzz.tst' },
    { names: ['été.tst', 'evil\u202egnp.tvl'], lengths: [9, 14], bytes: 'été.tstevil\u202egnp.tvl' },
  ];
  for (const { names, lengths, bytes } of cases) {
    const made = listing(names);
    assert.deepEqual([...made.lengths], lengths, JSON.stringify(names));
    assert.deepEqual(made.bytes, new TextEncoder().encode(bytes), JSON.stringify(names));
  }
});

// "All layers" of a pack in the page against the native tool, side by
// side in one run:
//
//   node test/bench-pack.mjs RUNS LEVELS W H
//
// on a pack of LEVELS levels, each with layers 1 and 2 defined, W x H
// tiles each (tolvan_bench_level --layers 2), beside their tileset in one
// folder, chosen as a ZIP archive. The reference is the all-layers helper
// (TOLVAN_NATIVE_ALL_LAYERS) in one process drawing as many levels at once
// as the page runs workers (-j N, N its pool's size); beside it, N
// processes of the helper at once, each over its share of the levels
// with -j 1 (one level at a time, as a worker draws). Where the build has
// no helper, the tool is run for each layer of each level one after
// another. The page's time is from the click on "All layers" to its ZIP
// file offered, whose every picture is checked against the native ones.
// They take turns, RUNS times each; printed: the medians and their ratio
// to the reference.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { unzipSync } from 'fflate';

import * as h from './harness.mjs';

const [runs, count, width, height] = process.argv.slice(2).map(Number);
if (!(runs > 0 && count > 0 && width > 0 && height > 0)) {
  console.error('usage: node test/bench-pack.mjs RUNS LEVELS W H');
  process.exit(2);
}

// The levels, each under a name of its own, and their tileset.
const work = h.scratch();
const made = spawnSync(process.env.TOLVAN_BENCH_LEVEL, ['--layers', '2', String(width), String(height), work.dir]);
assert.equal(made.status, 0, String(made.stderr));
const level = readFileSync(join(work.dir, 'bench.tvl'));
const names = Array.from({ length: count }, (_, i) => `level${String(i + 1).padStart(2, '0')}.tvl`);
const packFiles = { 'pack/bench.tst': readFileSync(join(work.dir, 'bench.tst')) };
for (const name of names) {
  writeFileSync(join(work.dir, name), level);
  packFiles[`pack/${name}`] = level;
}
const zip = h.infoZip(packFiles);

const helper = process.env.TOLVAN_NATIVE_ALL_LAYERS;
const useHelper = Boolean(helper && existsSync(helper));

// The helper in |processes| processes at once, the levels dealt out in
// turn, each process with |options|: the reference is one process with
// -j N.
async function nativeRun(processes, options = []) {
  const started = process.hrtime.bigint();
  if (useHelper) {
    const shares = Array.from({ length: processes }, (_, i) => names.filter((_, k) => k % processes === i)).filter((s) => s.length > 0);
    const statuses = await Promise.all(
      shares.map(
        (share) =>
          new Promise((resolve) => {
            spawn(helper, [...options, ...share], { cwd: work.dir, stdio: ['ignore', 'ignore', 'inherit'] }).on('exit', resolve);
          }),
      ),
    );
    assert.deepEqual(statuses, shares.map(() => 0), 'the all-layers helper failed');
  } else {
    for (const name of names) {
      for (const layer of [1, 2]) {
        const r = spawnSync(h.nativeTool(), [String(layer), name, name.replace(/\.tvl$/, `-layer${layer}.png`)], {
          cwd: work.dir,
          stdio: ['ignore', 'ignore', 'inherit'],
        });
        assert.equal(r.status, 0, `the native tool failed on layer ${layer} of ${name}`);
      }
    }
  }
  return Number(process.hrtime.bigint() - started) / 1e9;
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

const site = await h.openSite();
try {
  const { page } = await h.newPage(site);
  const disk = h.filesOnDisk({ 'pack.zip': zip });
  await (await page.$('input#files')).uploadFile(...disk.paths);
  // The page reads the files from the disk as it needs them.
  await page.waitForFunction(
    (n) => document.body.dataset.state === 'ready' && document.querySelectorAll('#levels > li[data-state="ready"]').length === n,
    { timeout: 120000 },
    count,
  );
  disk.remove();
  const cores = await page.evaluate(() => navigator.hardwareConcurrency);
  const processes = Math.max(1, Math.min(8, cores)); // the page's pool (pool.js)
  const native = [];
  const oneEach = [];
  const pageTimes = [];
  for (let i = 0; i < runs; ++i) {
    native.push(await nativeRun(1, ['-j', String(processes)]));
    if (useHelper) oneEach.push(await nativeRun(processes, ['-j', '1']));
    const ms = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const started = performance.now();
          const observer = new MutationObserver(() => {
            const state = document.body.dataset.state;
            if (state === 'running') return;
            observer.disconnect();
            resolve({ state, ms: performance.now() - started });
          });
          observer.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
          document.getElementById('render-all').click();
        }),
    );
    assert.equal(ms.state, 'done');
    pageTimes.push(ms.ms / 1000);
    // Every picture of the ZIP file is the native one.
    const got = await page.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch(document.getElementById('download-all').href)).arrayBuffer());
      let text = '';
      for (let k = 0; k < bytes.length; k += 0x8000) text += String.fromCharCode(...bytes.subarray(k, k + 0x8000));
      return btoa(text);
    });
    const entries = unzipSync(new Uint8Array(Buffer.from(got, 'base64')));
    assert.equal(Object.keys(entries).length, count * 2 + 1);
    for (const name of names) {
      for (const layer of [1, 2]) {
        const picture = name.replace(/\.tvl$/, `-layer${layer}.png`);
        assert.ok(Buffer.from(entries[`pack/${picture}`]).equals(readFileSync(join(work.dir, picture))), picture);
      }
    }
  }
  const n = median(native);
  const p = median(pageTimes);
  const what = useHelper ? `native tolvan2png-all-layers -j ${processes}, one process` : 'native tolvan2png, each layer one after another';
  console.log(`pack of ${count} levels x 2 layers of ${width} x ${height} tiles, median of ${runs} runs each (page: ${cores} cores, ${processes} workers)`);
  console.log(`${what.padEnd(48)} ${n.toFixed(3).padStart(8)} s  1.000`);
  if (useHelper) {
    const o = median(oneEach);
    const oneAtATime = `${processes} processes of it with -j 1 at once`;
    console.log(`${oneAtATime.padEnd(48)} ${o.toFixed(3).padStart(8)} s  ${(o / n).toFixed(3).padStart(5)}`);
  }
  console.log(`${'page: click on All layers to the ZIP file offered'.padEnd(48)} ${p.toFixed(3).padStart(8)} s  ${(p / n).toFixed(3).padStart(5)}`);
  await page.close();
} finally {
  await site.close();
  work.remove();
}

// The page's render against the native tool's, side by side in one run:
//
//   node test/bench.mjs RUNS W H
//
// on a bench level of W x H tiles from tolvan_bench_level (rows of
// tiles all alike, the tiles within a row varied). The programs take turns,
// RUNS times each; every picture is checked byte for byte against the
// native one. Printed: the median wall time of the native tool, of the Node
// command (TOLVAN_NODE_TOOL) and of the page, from the click on Render to
// the PNG ready for download (what the native run's time stands for; within
// it, the worker's run alone) and to the picture decoded and shown, their
// ratios to the native time, and the longest the page's own thread went
// without a frame from the click until the picture was shown.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import * as h from './harness.mjs';

const [runs, width, height] = process.argv.slice(2).map(Number);
if (!(runs > 0 && width > 0 && height > 0)) {
  console.error('usage: node test/bench.mjs RUNS W H');
  process.exit(2);
}
const files = h.benchLevel(width, height);
const work = h.scratch();
for (const [name, bytes] of Object.entries(files)) writeFileSync(join(work.dir, name), bytes);

function timed(command, args) {
  const started = process.hrtime.bigint();
  const r = spawnSync(command, args, { cwd: work.dir, stdio: ['ignore', 'ignore', 'inherit'] });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  assert.equal(r.status, 0, `${command} failed`);
  return seconds;
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

const site = await h.openSite();
try {
  const { page } = await h.newPage(site);
  await h.choose(page, files);
  await page.select('select#layer', '1');
  const native = [];
  const node = [];
  const pageTimes = [];
  const shownTimes = [];
  const worker = [];
  const gaps = [];
  for (let i = 0; i < runs; ++i) {
    native.push(timed(h.nativeTool(), ['1', 'bench.tvl', 'native.png']));
    const expected = readFileSync(join(work.dir, 'native.png'));
    if (process.env.TOLVAN_NODE_TOOL) {
      node.push(timed(process.execPath, [process.env.TOLVAN_NODE_TOOL, '1', 'bench.tvl', 'node.png']));
      assert.ok(readFileSync(join(work.dir, 'node.png')).equals(expected), 'the Node command wrote another picture');
    }
    const run = await page.evaluate(
      () =>
        new Promise((resolve) => {
          // Between one frame and the next, from the first frame after the
          // click on.
          let longest = 0;
          let last = null;
          let ticking = true;
          const tick = (now) => {
            if (last !== null) longest = Math.max(longest, now - last);
            last = now;
            if (ticking) requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
          const started = performance.now();
          const download = document.getElementById('download');
          let ready = 0;
          const observer = new MutationObserver(() => {
            if (!ready && !download.hidden && download.href) ready = performance.now() - started;
            const state = document.body.dataset.state;
            if (state !== 'done' && state !== 'failed') return;
            const ms = performance.now() - started;
            observer.disconnect();
            ticking = false;
            resolve({ state, ms, ready, worker: Number(document.body.dataset.elapsed), longest });
          });
          observer.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
          observer.observe(download, { attributes: true, attributeFilter: ['hidden', 'href'] });
          document.getElementById('render').click();
        }),
    );
    assert.equal(run.state, 'done');
    // Compared by digest, so that no copy of the picture is left on the
    // page's heap for a collection to stall the next run's frames.
    const digest = await page.evaluate(async () => {
      const bytes = await (await fetch(document.getElementById('download').href)).arrayBuffer();
      return [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
        .map((b) => b.toString(16).padStart(2, '0'))
        .join('');
    });
    assert.equal(digest, createHash('sha256').update(expected).digest('hex'), 'the page drew another picture');
    pageTimes.push(run.ready / 1000);
    shownTimes.push(run.ms / 1000);
    worker.push(run.worker / 1000);
    gaps.push(run.longest);
  }
  const n = median(native);
  const row = (name, seconds) =>
    console.log(`${name.padEnd(34)} ${seconds.toFixed(3).padStart(8)} s  ${(seconds / n).toFixed(3).padStart(6)}`);
  console.log(`layer ${width} x ${height} tiles (${width * 32} x ${height * 32} pixels), median of ${runs} runs each`);
  console.log(`${'program'.padEnd(34)} ${'wall'.padStart(10)}  ${'ratio'.padStart(6)}`);
  row('native tolvan2png', n);
  if (node.length) row('Node command (tolvan2png.js)', median(node));
  row('page: click to PNG ready', median(pageTimes));
  row("  of which the worker's run", median(worker));
  row('page: click to picture shown', median(shownTimes));
  console.log(`longest frame gap on the page's thread while rendering: ${Math.round(Math.max(...gaps))} ms`);
  await page.close();
} finally {
  await site.close();
  work.remove();
}

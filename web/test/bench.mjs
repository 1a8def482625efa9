// The page against the native tool, side by side in one run:
//
//   node test/bench.mjs RUNS
//
// on bench levels from tolvan_bench_level (rows of tiles all alike, the
// tiles within a row varied). Printed, each the median of RUNS:
//
// - the view: from the files read (the file chooser's change) to the view
//   ready (body[data-view="ready"]), for layers of 256 x 256 and 1024 x 1024
//   tiles;
// - the longest gap between two frames on the page's own thread while the
//   1024 x 1024 layer is panned (drags) and zoomed (wheel and keys), and
//   the 99th percentile of the gaps;
// - the render of a 256 x 256 layer: the native tool, the Node command
//   (TOLVAN_NODE_TOOL) and the page, from the click on Render to the PNG
//   ready for download (within it, the worker's run alone), with their
//   ratios to the native time, every picture checked byte for byte
//   against the native one; and the longest frame gap while it ran.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import * as h from './harness.mjs';

const runs = Number(process.argv[2]);
if (!(runs > 0)) {
  console.error('usage: node test/bench.mjs RUNS');
  process.exit(2);
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// In the page: records the gaps between frames until stop() is called.
async function startFrames(page) {
  await page.evaluate(() => {
    const gaps = [];
    let last = null;
    let ticking = true;
    const tick = (now) => {
      if (last !== null) gaps.push(now - last);
      last = now;
      if (ticking) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.benchFrames = () => {
      ticking = false;
      return gaps;
    };
  });
}
const stopFrames = (page) => page.evaluate(() => window.benchFrames());

// From the files chosen to the view ready, in ms.
async function timeView(page, files) {
  await page.evaluate(() => {
    window.benchView = new Promise((resolve) => {
      const input = document.getElementById('files');
      input.addEventListener(
        'change',
        () => {
          const started = performance.now();
          const observer = new MutationObserver(() => {
            if (document.body.dataset.view !== 'ready') return;
            observer.disconnect();
            resolve(performance.now() - started);
          });
          observer.observe(document.body, { attributes: true, attributeFilter: ['data-view'] });
        },
        { once: true },
      );
    });
  });
  const disk = h.filesOnDisk(files);
  try {
    await (await page.$('input#files')).uploadFile(...disk.paths);
    return await page.evaluate(() => window.benchView);
  } finally {
    disk.remove();
  }
}

const site = await h.openSite();
const work = h.scratch();
try {
  const { page } = await h.newPage(site);
  await page.setViewport({ width: 1280, height: 800 });

  // The view.
  const levels = { 256: h.benchLevel(256, 256), 1024: h.benchLevel(1024, 1024) };
  const viewTimes = { 256: [], 1024: [] };
  for (let i = 0; i < runs; ++i) for (const side of [256, 1024]) viewTimes[side].push(await timeView(page, levels[side]));

  // Panning and zooming the large layer, as a hand would.
  const gaps = [];
  for (let i = 0; i < runs; ++i) {
    await timeView(page, levels[1024]);
    const box = await page.$eval('canvas#view', (c) => c.getBoundingClientRect().toJSON());
    const cx = Math.round(box.left + box.width / 2);
    const cy = Math.round(box.top + box.height / 2);
    await startFrames(page);
    await page.mouse.move(cx, cy);
    // The wheel zooms with Ctrl (without, it pans).
    await page.keyboard.down('Control');
    for (let k = 0; k < 12; ++k) await page.mouse.wheel({ deltaY: -24 }); // in to about 100 %
    await page.keyboard.up('Control');
    for (const [dx, dy] of [[-300, -200], [250, -150], [-200, 220], [300, 180]]) {
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      await page.mouse.move(cx + dx, cy + dy, { steps: 30 });
      await page.mouse.up();
    }
    await page.focus('canvas#view');
    for (const key of ['+', '+', '-', '-', '-', '-', '-', '-', '0', 'ArrowRight', 'ArrowDown', 'f']) await page.keyboard.press(key);
    await page.keyboard.down('Control');
    for (let k = 0; k < 12; ++k) await page.mouse.wheel({ deltaY: 24 });
    await page.keyboard.up('Control');
    await h.viewReady(page);
    gaps.push(...(await stopFrames(page)));
  }

  // The render, against the native tool and the Node command.
  const files = levels[256];
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(work.dir, name), bytes);
  const timed = (command, args) => {
    const started = process.hrtime.bigint();
    const r = spawnSync(command, args, { cwd: work.dir, stdio: ['ignore', 'ignore', 'inherit'] });
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    assert.equal(r.status, 0, `${command} failed`);
    return seconds;
  };
  await timeView(page, files);
  const native = [];
  const node = [];
  const pageTimes = [];
  const worker = [];
  const renderGaps = [];
  for (let i = 0; i < runs; ++i) {
    native.push(timed(h.nativeTool(), ['1', 'bench.tvl', 'native.png']));
    const expected = readFileSync(join(work.dir, 'native.png'));
    if (process.env.TOLVAN_NODE_TOOL) {
      node.push(timed(process.execPath, [process.env.TOLVAN_NODE_TOOL, '1', 'bench.tvl', 'node.png']));
      assert.ok(readFileSync(join(work.dir, 'node.png')).equals(expected), 'the Node command wrote another picture');
    }
    await startFrames(page);
    const run = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const started = performance.now();
          const observer = new MutationObserver(() => {
            const state = document.body.dataset.state;
            if (state !== 'done' && state !== 'failed') return;
            observer.disconnect();
            resolve({ state, ms: performance.now() - started, worker: Number(document.body.dataset.elapsed) });
          });
          observer.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
          document.getElementById('render').click();
        }),
    );
    renderGaps.push(Math.max(...(await stopFrames(page))));
    assert.equal(run.state, 'done');
    // Compared by digest, so that no copy of the picture is left on the
    // page's heap for a collection to stall the next run's frames.
    const digest = await page.evaluate(async () => {
      const bytes = await (await fetch(document.getElementById('download').href)).arrayBuffer();
      return [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
    });
    assert.equal(digest, createHash('sha256').update(expected).digest('hex'), 'the page drew another picture');
    pageTimes.push(run.ms / 1000);
    worker.push(run.worker / 1000);
  }

  console.log(`median of ${runs} runs each`);
  console.log('the view, from the files read to the view ready:');
  for (const side of [256, 1024]) console.log(`  ${`${side} x ${side} tiles`.padEnd(32)} ${median(viewTimes[side]).toFixed(0).padStart(8)} ms`);
  const sorted = [...gaps].sort((a, b) => a - b);
  console.log('panning and zooming the 1024 x 1024 layer, gaps between frames on the page\'s thread:');
  console.log(`  ${'longest'.padEnd(32)} ${Math.max(...gaps).toFixed(0).padStart(8)} ms`);
  console.log(`  ${'99th percentile'.padEnd(32)} ${sorted[Math.floor(sorted.length * 0.99)].toFixed(0).padStart(8)} ms  (${gaps.length} frames)`);
  const n = median(native);
  const row = (name, seconds) => console.log(`  ${name.padEnd(32)} ${seconds.toFixed(3).padStart(8)} s  ${(seconds / n).toFixed(3).padStart(6)}`);
  console.log('the render, layer 256 x 256 tiles (8192 x 8192 pixels), wall time and ratio:');
  row('native tolvan2png', n);
  if (node.length) row('Node command (tolvan2png.js)', median(node));
  row('page: click to PNG ready', median(pageTimes));
  row("  of which the worker's run", median(worker));
  console.log(`  longest frame gap on the page's thread while rendering: ${Math.round(Math.max(...renderGaps))} ms`);
  await page.close();
} finally {
  await site.close();
  work.remove();
}

// How fast the page lists a pack, and whether it stays responsive while
// it does:
//
//   node test/bench-list.mjs RUNS
//
// a game folder (20 levels and their tileset among 5,000 other files)
// through the folder chooser, and a folder of 500 levels. Each is timed
// from the chooser's change event to every level's row read (its
// data-state set and the summary written), and the longest frame
// meanwhile is taken from requestAnimationFrame. Printed: the medians of
// RUNS runs, each in a fresh page.
import assert from 'node:assert/strict';

import * as h from './harness.mjs';

const runs = Number(process.argv[2]);
if (!(runs > 0)) {
  console.error('usage: node test/bench-list.mjs RUNS');
  process.exit(2);
}

const { 'sample.tvl': level, 'sample.tst': tileset } = h.sample();

function gameFolder() {
  const files = { 'levels/sample.tst': tileset };
  for (let i = 1; i <= 20; ++i) files[`levels/level${String(i).padStart(2, '0')}.tvl`] = level;
  // What else a game's folder holds: pictures, sounds, scripts.
  for (let i = 0; i < 5000; ++i) {
    const bytes = Buffer.alloc(200 + (i % 700), i & 255);
    files[`${['gfx', 'sfx', 'data', 'scripts'][i % 4]}/${String(i).padStart(4, '0')}.dat`] = bytes;
  }
  return files;
}

function manyLevels(count) {
  const files = { 'sample.tst': tileset };
  for (let i = 1; i <= count; ++i) files[`level${String(i).padStart(3, '0')}.tvl`] = level;
  return files;
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// One listing of the folder |dir| holding |levels| levels: {ms, frame}.
async function listOnce(site, dir, levels) {
  const { page } = await h.newPage(site);
  await page.evaluate(() => {
    window.bench = { frame: 0 };
    const input = document.getElementById('folder');
    input.addEventListener(
      'change',
      () => {
        const b = window.bench;
        b.started = performance.now();
        let last = b.started;
        const tick = (now) => {
          b.frame = Math.max(b.frame, now - last);
          last = now;
          if (!b.ended) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      },
      { capture: true },
    );
  });
  await (await page.$('input#folder')).uploadFile(dir);
  await page.waitForFunction(
    (n) => {
      const rows = document.querySelectorAll('#levels > li');
      const read = document.querySelectorAll('#levels > li[data-state]');
      const b = window.bench;
      if (b.started === undefined || rows.length !== n || read.length !== n || document.body.dataset.state !== 'ready') return false;
      b.ended ??= performance.now();
      return true;
    },
    { timeout: 120000, polling: 'mutation' },
    levels,
  );
  const got = await page.evaluate(() => ({ ms: window.bench.ended - window.bench.started, frame: window.bench.frame }));
  const ready = await page.$$eval('#levels > li[data-state="ready"]', (l) => l.length);
  assert.equal(ready, levels, 'every level read, with its tileset');
  await page.close();
  return got;
}

const cases = [
  ['20 levels among 5,000 other files, a folder', gameFolder(), 20],
  ['500 levels, a folder', manyLevels(500), 500],
];
const site = await h.openSite();
try {
  const cores = await (async () => {
    const { page } = await h.newPage(site);
    const n = await page.evaluate(() => navigator.hardwareConcurrency);
    await page.close();
    return n;
  })();
  console.log(`the pack listed, from the folder chosen to every level read; median of ${runs} runs (page: ${cores} cores)`);
  for (const [what, files, levels] of cases) {
    const folder = h.folderOnDisk('pack', files);
    try {
      const times = [];
      const frames = [];
      for (let i = 0; i < runs; ++i) {
        const { ms, frame } = await listOnce(site, folder.dir, levels);
        times.push(ms / 1000);
        frames.push(frame);
      }
      console.log(`${what.padEnd(48)} ${median(times).toFixed(3).padStart(8)} s  longest frame ${Math.round(Math.max(...frames))} ms`);
    } finally {
      folder.remove();
    }
  }
} finally {
  await site.close();
}

// How fast the page lists a pack, and whether it stays responsive while
// it does:
//
//   node test/bench-list.mjs RUNS
//
// a game folder (20 levels and their tileset among 5,000 other files)
// through the folder chooser, and a folder of 500 levels. Each is timed
// from the chooser's change event to every level's row read (its
// data-state set: what a player waits for), and to the pack ready
// (body[data-state], once every file is told apart and the summary
// written); the longest frame until then is taken from
// requestAnimationFrame. Printed: the medians of RUNS runs, each in a
// fresh page, and the longest frame of them all.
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

// One listing of the folder |dir| holding |levels| levels: {listed, ready,
// frame}: the ms to every level's row read, to the pack ready (every file
// told apart), and the longest frame until then.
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
          if (!b.ready) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      },
      { capture: true },
    );
  });
  await (await page.$('input#folder')).uploadFile(dir);
  await page.waitForFunction(
    (n) => {
      const b = window.bench;
      if (b.started === undefined) return false;
      const rows = document.querySelectorAll('#levels > li');
      const read = document.querySelectorAll('#levels > li[data-state]');
      if (rows.length === n && read.length === n) b.listed ??= performance.now();
      if (b.listed === undefined || document.body.dataset.state !== 'ready') return false;
      b.ready ??= performance.now();
      return true;
    },
    { timeout: 120000, polling: 'mutation' },
    levels,
  );
  const got = await page.evaluate(() => ({ listed: window.bench.listed - window.bench.started, ready: window.bench.ready - window.bench.started, frame: window.bench.frame }));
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
  console.log(
    `the pack listed, from the folder chosen to every level's row read, and to the pack ready (every file told apart), ` +
      `with the longest frame until then; median of ${runs} runs (page: ${cores} cores)`,
  );
  for (const [what, files, levels] of cases) {
    const folder = h.folderOnDisk('pack', files);
    try {
      const got = [];
      for (let i = 0; i < runs; ++i) got.push(await listOnce(site, folder.dir, levels));
      const seconds = (key) => (median(got.map((g) => g[key])) / 1000).toFixed(3).padStart(8);
      console.log(
        `${what.padEnd(48)} levels listed ${seconds('listed')} s  ready ${seconds('ready')} s  ` +
          `longest frame ${Math.round(Math.max(...got.map((g) => g.frame)))} ms`,
      );
    } finally {
      folder.remove();
    }
  }
} finally {
  await site.close();
}

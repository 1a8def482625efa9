// What the page tests share: the site served on 127.0.0.1, headless
// Chromium, the native tool run on the same files for comparison, and the
// project's sample generator for test files.
//
// A page test waits for the states the page announces (body[data-state],
// a count, an event, a data attribute), never for a time: no step of it
// has a bound of its own (puppeteer's are all turned off here), and the
// whole test has one, generous enough for a loaded machine of two
// processors: a test still waiting then waits for a state that never
// comes. Test files take test, describe and the hooks from here, so that
// every test and hook has that bound.
//
// From the environment (scripts/web sets them):
//   TOLVAN_SITE     the built site (build-web/site)
//   TOLVAN_NATIVE   the native tolvan2png
//   TOLVAN_SAMPLE   the native tolvan_sample generator
//   TOLVAN_BENCH_LEVEL  the native tolvan_bench_level (large layers)
//   CHROMIUM        the browser (else chromium on PATH)
//   TOLVAN_BROWSER  firefox: Firefox instead (FIREFOX, else firefox-esr on
//                   PATH), driven over WebDriver BiDi
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';
import * as nodeTest from 'node:test';
import puppeteer from 'puppeteer-core';

import { serve } from './serve.mjs';

// The bound of one test, or of one hook (the browser's start, its end).
export const TEST_BOUND_MS = 10 * 60 * 1000;

// node:test's test, as test(name[, options], fn), with the bound.
export function test(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  return nodeTest.test(name, { timeout: TEST_BOUND_MS, ...options }, fn);
}
export const { describe } = nodeTest;
export const before = (fn) => nodeTest.before(fn, { timeout: TEST_BOUND_MS });
export const after = (fn) => nodeTest.after(fn, { timeout: TEST_BOUND_MS });

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (scripts/web sets it)`);
  return value;
}

export const nativeTool = () => required('TOLVAN_NATIVE');

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const found = spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], {
    encoding: 'utf8',
  });
  const path = found.stdout.trim();
  if (!path) throw new Error('no chromium on PATH; set CHROMIUM');
  return path;
}

// A scratch directory, removed by the returned function.
export function scratch() {
  const dir = mkdtempSync(join(tmpdir(), 'tolvan-web-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The files tolvan_sample writes with |args| (its options before the
// directory), by name.
export function sample(...args) {
  return generated(required('TOLVAN_SAMPLE'), args);
}

// bench.tvl and bench.tst of tolvan_bench_level: layer 1 |width| x |height|
// tiles, its rows of tiles all alike.
export function benchLevel(width, height) {
  return generated(required('TOLVAN_BENCH_LEVEL'), [String(width), String(height)]);
}

function generated(program, args) {
  const { dir, remove } = scratch();
  try {
    execFileSync(program, [...args, dir], { stdio: 'ignore' });
    const files = {};
    for (const name of ['sample.tvl', 'sample.tst', 'bench.tvl', 'bench.tst']) {
      const path = join(dir, name);
      if (existsSync(path)) files[name] = readFileSync(path);
    }
    return files;
  } finally {
    remove();
  }
}

// The native tool's run on |files| ({name: bytes}, all in one directory,
// which is also the working directory) for |args|: status, both outputs,
// and the files it wrote (the picture, the dumps) by name.
export function runNative(files, args) {
  const { dir, remove } = scratch();
  try {
    for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
    const r = spawnSync(nativeTool(), args, { cwd: dir });
    const written = {};
    for (const name of readdirSync(dir)) if (!(name in files)) written[name] = readFileSync(join(dir, name));
    return { status: r.status, out: r.stdout.toString('latin1'), err: r.stderr.toString('latin1'), written };
  } finally {
    remove();
  }
}

// Standard output with the tile array's address (whose width is that of a
// pointer, and whose value differs from run to run) masked, and the
// six-line banner dropped: the page's inspection prints none.
export function masked(out) {
  return out.replace(/until address [0-9A-F]+\n/, 'until address <address>\n');
}
export function withoutBanner(out) {
  return out.split('\n').slice(6).join('\n');
}

// Files for input#files: written under their names into a fresh
// directory; returns the paths.
// |files| is {name: bytes}, or [[name, bytes], ...] for files of one name
// (each in a folder of its own).
export function filesOnDisk(files) {
  const { dir, remove } = scratch();
  const paths = [];
  for (const [name, bytes] of Array.isArray(files) ? files : Object.entries(files)) {
    const sub = join(dir, String(paths.length));
    mkdirSync(sub);
    const path = join(sub, name);
    writeFileSync(path, bytes);
    paths.push(path);
  }
  return { paths, remove };
}

export const firefox = process.env.TOLVAN_BROWSER === 'firefox';

function firefoxPath() {
  if (process.env.FIREFOX) return process.env.FIREFOX;
  const found = spawnSync('sh', ['-c', 'command -v firefox-esr || command -v firefox'], { encoding: 'utf8' });
  const path = found.stdout.trim();
  if (!path) throw new Error('no firefox-esr on PATH; set FIREFOX');
  return path;
}

// The served site and a browser; close() ends both. With |policy| false
// the site is served without its policy header, as by a host that sends
// none.
export async function openSite({ policy = true } = {}) {
  const { server, url } = await serve(required('TOLVAN_SITE'), 0, { policy });
  const profile = scratch();
  // Neither the start nor any call to the browser has a bound of its own.
  const unbounded = { timeout: 0, protocolTimeout: 0 };
  const options = firefox ? firefoxOptions(profile.dir) : chromiumOptions(profile.dir);
  const browser = await puppeteer.launch({ ...options, ...unbounded });
  return {
    url,
    browser,
    server, // close it, and the site cannot be reached
    async close() {
      await browser.close();
      server.close();
      profile.remove();
    },
  };
}

// A new, empty profile in |dir| each.
function firefoxOptions(dir) {
  return { browser: 'firefox', executablePath: firefoxPath(), headless: true, userDataDir: dir };
}

function chromiumOptions(dir) {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return { executablePath: chromiumPath(), headless: true, args, userDataDir: dir };
}

// A new blank page of |owner| (the browser, or a context of it) whose
// waits have no bound of their own: every page of a test is made so.
export async function blankPage(owner) {
  const page = await owner.newPage();
  page.setDefaultTimeout(0);
  page.setDefaultNavigationTimeout(0);
  return page;
}

// A new page on the site, recording every request it makes. A data: URL
// reaches no server: Firefox loads its own stylesheet's font for list and
// disclosure markers so.
export async function newPage(site) {
  const page = await blankPage(site.browser);
  const requests = [];
  page.on('request', (r) => {
    if (!r.url().startsWith('data:')) requests.push(r.url());
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Each test's page is a first visit: what an earlier page of the site
  // kept (its options, its zoom) is forgotten, once, as the page first
  // opens; a reload of it is the next visit, and finds what it kept.
  await page.evaluateOnNewDocument(() => {
    try {
      if (sessionStorage.getItem('tolvan-test-page') === null) {
        localStorage.clear();
        sessionStorage.setItem('tolvan-test-page', 'opened');
      }
    } catch {
      // No storage here (a frame of no origin).
    }
  });
  await page.goto(site.url, { waitUntil: 'load' });
  return { page, requests, errors };
}

// Chooses |files| ({name: bytes}) in input#files and waits for the page to
// settle (ready or failed).
export async function choose(page, files) {
  const disk = filesOnDisk(files);
  try {
    const input = await page.$('input#files');
    // Counted after the page's own handler has taken the files, so that a
    // choice is waited for even when the page was failed before it (some
    // drivers return before the change event is dispatched). The chooser
    // is emptied first: a driver may see files of the same names as no
    // change.
    const before = await input.evaluate((i) => {
      i.value = '';
      if (i.dataset.chosen === undefined) {
        i.dataset.chosen = '0';
        i.addEventListener('change', () => {
          i.dataset.chosen = String(Number(i.dataset.chosen) + 1);
        });
      }
      return Number(i.dataset.chosen);
    });
    await input.uploadFile(...disk.paths);
    await page.waitForFunction(
      (n) => Number(document.getElementById('files').dataset.chosen) > n && ['ready', 'failed'].includes(document.body.dataset.state),
      {},
      before,
    );
  } finally {
    disk.remove();
  }
}

// Picks |layer| in select#layer, clicks Render and waits for done or
// failed; returns what the page shows.
export async function render(page, layer, { dump = false } = {}) {
  await page.select('select#layer', String(layer));
  const box = await page.$('#dump');
  if ((await box.evaluate((b) => b.checked)) !== dump) await box.click();
  await page.click('button#render');
  await page.waitForFunction(() => ['done', 'failed'].includes(document.body.dataset.state));
  return shown(page);
}

// The page's state, messages, the line beside the Render button, the
// view's state, the picture and the dumps, as a test compares them.
export async function shown(page) {
  return page.evaluate(async () => {
    // Messages reach the log once a frame; let the last of them in.
    await new Promise((r) => requestAnimationFrame(() => r()));
    const log = document.getElementById('log');
    const part = (fd) =>
      [...log.querySelectorAll(`span[data-fd="${fd}"]`)].map((s) => s.textContent).join('');
    const a = document.getElementById('download');
    const bytesOf = async (href) => {
      const buffer = await (await fetch(href)).arrayBuffer();
      let text = '';
      for (const b of new Uint8Array(buffer)) text += String.fromCharCode(b);
      return btoa(text);
    };
    const dumps = [];
    for (const link of document.querySelectorAll('#dump-list a:not(#dumps-zip)'))
      dumps.push({ name: link.download, bytes: await bytesOf(link.href) });
    const zip = document.getElementById('dumps-zip');
    return {
      state: document.body.dataset.state,
      status: document.body.dataset.status,
      out: part(1),
      err: part(2),
      page: part(0),
      picture: a.hidden || !a.href ? null : await bytesOf(a.href),
      downloadName: a.download,
      dumps,
      zip: zip ? { name: zip.download, bytes: await bytesOf(zip.href) } : null,
      said: document.getElementById('status').textContent,
      view: document.body.dataset.view,
    };
  });
}

export const base64 = (bytes) => Buffer.from(bytes).toString('base64');

// The ZIP archive that Info-ZIP's zip makes of |files| ({path: bytes}, the
// paths '/'-separated, folders made as needed) with its |options| (-0:
// stored): an archive as a person's own tool makes it, with an entry for
// each folder.
export function infoZip(files, options = []) {
  const { dir, remove } = scratch();
  try {
    const top = join(dir, 'in');
    for (const [path, bytes] of Object.entries(files)) {
      mkdirSync(join(top, path, '..'), { recursive: true });
      writeFileSync(join(top, path), bytes);
    }
    const r = spawnSync('zip', ['-r', '-q', ...options, join(dir, 'out.zip'), '.'], { cwd: top });
    if (r.status !== 0) throw new Error(`zip failed: ${r.stderr}`);
    return readFileSync(join(dir, 'out.zip'));
  } finally {
    remove();
  }
}

// |files| ({path: bytes}) written under one new folder, |name|, in a
// scratch directory: {dir (the folder), remove}.
export function folderOnDisk(name, files) {
  const s = scratch();
  const dir = join(s.dir, name);
  for (const [path, bytes] of Object.entries(files)) {
    mkdirSync(join(dir, path, '..'), { recursive: true });
    writeFileSync(join(dir, path), bytes);
  }
  return { dir, remove: s.remove };
}

// ---------------------------------------------------------------------------
// Reading what the tool writes and the view shows.

// An 8-bit paletted PNG as the tool writes it, decoded here on its own:
// {width, height, palette (red, green, blue per entry), indices (one per
// pixel, row by row)}.
export function decodePng(bytes) {
  const b = Buffer.from(bytes);
  let at = 8;
  let width = 0;
  let height = 0;
  let palette = null;
  const data = [];
  while (at < b.length) {
    const length = b.readUInt32BE(at);
    const type = b.toString('latin1', at + 4, at + 8);
    const body = b.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 3 || body[12] !== 0) throw new Error('not an 8-bit paletted, non-interlaced PNG');
    } else if (type === 'PLTE') palette = Buffer.from(body);
    else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const indices = Buffer.alloc(width * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (width + 1)];
    const line = raw.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    for (let x = 0; x < width; ++x) {
      const a = x > 0 ? indices[y * width + x - 1] : 0;
      const up = y > 0 ? indices[(y - 1) * width + x] : 0;
      const c = x > 0 && y > 0 ? indices[(y - 1) * width + x - 1] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += up;
      else if (filter === 3) v += (a + up) >> 1;
      else if (filter === 4) {
        const p = a + up - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
      }
      indices[y * width + x] = v & 0xff;
    }
  }
  return { width, height, palette, indices };
}

// The colour of picture pixel (x, y): [red, green, blue].
export function colourAt(png, x, y) {
  const i = png.indices[y * png.width + x];
  return [png.palette[3 * i], png.palette[3 * i + 1], png.palette[3 * i + 2]];
}

// The mean colour of the |scale| x |scale| square of the picture whose
// top left pixel is (x, y), rounded to nearest, as the overview is.
export function meanAt(png, x, y, scale) {
  const sum = [0, 0, 0];
  let n = 0;
  for (let py = y; py < Math.min(y + scale, png.height); ++py)
    for (let px = x; px < Math.min(x + scale, png.width); ++px, ++n) {
      const c = colourAt(png, px, py);
      for (let k = 0; k < 3; ++k) sum[k] += c[k];
    }
  return sum.map((s) => Math.floor((s * 2 + n) / (n * 2)));
}

// What canvas#view shows, drawn onto a 2D canvas as the contract says:
// {width, height, rgba, zoom (percent), left, top}.
export async function viewPixels(page) {
  const shown = await page.evaluate(() => {
    const view = document.getElementById('view');
    const copy = document.createElement('canvas');
    copy.width = view.width;
    copy.height = view.height;
    const ctx = copy.getContext('2d');
    ctx.drawImage(view, 0, 0);
    const data = ctx.getImageData(0, 0, copy.width, copy.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { width: copy.width, height: copy.height, rgba: btoa(text), ...view.dataset };
  });
  return {
    width: shown.width,
    height: shown.height,
    rgba: Buffer.from(shown.rgba, 'base64'),
    zoom: Number(shown.zoom),
    left: Number(shown.left),
    top: Number(shown.top),
  };
}

// Waits until the view shows what it is meant to, in full detail.
export async function viewReady(page) {
  await page.waitForFunction(() => document.body.dataset.view === 'ready');
}

// ---------------------------------------------------------------------------
// Level files taken apart and put together again, with zlib directly: the
// container's layout written down here a second time, for fixtures made
// from the samples.

// {head: the 230 bytes before the size table, streams: [data1 .. data4]}
export function openContainer(bytes) {
  const b = Buffer.from(bytes);
  const streams = [];
  let at = 262;
  for (let i = 0; i < 4; ++i) {
    const compressed = b.readInt32LE(230 + 8 * i);
    streams.push(inflateSync(b.subarray(at, at + compressed)));
    at += compressed;
  }
  return { head: Buffer.from(b.subarray(0, 230)), streams };
}

// The container file of |head| and |streams| (each a Buffer, or
// {block, size}: an already compressed block and its declared size).
export function containerBytes(head, streams) {
  const blocks = streams.map((s) => (Buffer.isBuffer(s) ? { block: deflateSync(s), size: s.length } : s));
  const sizes = Buffer.alloc(32);
  blocks.forEach((s, i) => {
    sizes.writeInt32LE(s.block.length, 8 * i);
    sizes.writeInt32LE(s.size, 8 * i + 4);
  });
  return Buffer.concat([head, sizes, ...blocks.map((s) => s.block)]);
}

// |bytes| with its decompressed streams changed by |edit|(streams).
export function editStreams(bytes, edit) {
  const { head, streams } = openContainer(bytes);
  edit(streams);
  return containerBytes(head, streams);
}

// Level data1's facts (read here on their own): the tileset name, the
// layer table, animated_start, the animation table and the tile limit.
export function levelFacts(level) {
  const { head, streams } = openContainer(level);
  const d1 = streams[0];
  const version = head.readInt16LE(220);
  const name = d1.subarray(51, 82);
  const layers = [];
  for (let i = 0; i < 8; ++i) {
    layers.push({
      defined: d1[8443 + i] !== 0,
      relatedWidth: d1.readInt32LE(8483 + 4 * i),
      height: d1.readInt32LE(8515 + 4 * i),
    });
  }
  return {
    version,
    tilesetName: name.subarray(0, name.indexOf(0) < 0 ? 31 : name.indexOf(0)).toString('latin1'),
    layers,
    animatedStart: d1.readInt16LE(8811),
    animatedOffset: version === 0x203 ? 37485 : 15981,
    tileLimit: version === 0x203 ? 4096 : 1024,
    streams,
  };
}

// The tile references of layer |n| (1 to 8): {columns, rows, tiles}, from
// level data3 (words of four references) and data4 (word references, row
// by row, each defined layer after the one before).
export function layerTiles(level, n) {
  const facts = levelFacts(level);
  const [, , data3, data4] = facts.streams;
  let at = 0;
  for (let i = 0; i < n - 1; ++i) {
    const l = facts.layers[i];
    if (l.defined) at += Math.ceil(l.relatedWidth / 4) * l.height * 2;
  }
  const { relatedWidth: columns, height: rows } = facts.layers[n - 1];
  const perRow = Math.ceil(columns / 4);
  const words = data3.length / 8;
  const tiles = new Uint16Array(columns * rows);
  for (let r = 0; r < rows; ++r)
    for (let c = 0; c < columns; ++c) {
      let word = data4.readUInt16LE(at + 2 * (r * perRow + Math.floor(c / 4)));
      if (word >= words) word = 0;
      tiles[r * columns + c] = data3.readUInt16LE(8 * word + 2 * (c % 4));
    }
  return { columns, rows, tiles, facts };
}

// The tile slot each cell of layer |n| draws, as the picture draws it
// (an animated tile's through its record; a number past the tileset's
// slots draws slot 0; null beyond the limit): {columns, rows, tiles,
// facts, drawn}. |slots| is the tileset's count of slots.
export function drawnSlots(level, slots, n) {
  const t = layerTiles(level, n);
  const f = t.facts;
  const drawn = Array.from(t.tiles, (reference) => {
    const number = reference & ~f.tileLimit;
    if (number >= f.tileLimit) return null;
    let slot = number;
    if (number >= f.animatedStart) {
      const at = f.animatedOffset + 137 * (number - f.animatedStart) + 9;
      slot = at + 2 <= f.streams[0].length ? f.streams[0].readUInt16LE(at) : 0;
    }
    return slot < slots ? slot : 0;
  });
  return { ...t, drawn };
}

// ---------------------------------------------------------------------------
// Memory.

// The resident memory of the renderer process that holds the page (and
// its workers), in bytes: the largest of the browser's renderers, the
// others being the first blank tab's and a spare one.
export function rendererMemory(browser) {
  const root = browser.process()?.pid;
  let largest = 0;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'latin1');
      if (!cmdline.includes('--type=renderer') || !isDescendant(Number(entry), root)) continue;
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      largest = Math.max(largest, Number(/VmRSS:\s+(\d+) kB/.exec(status)?.[1] ?? 0) * 1024);
    } catch {
      // a process that ended meanwhile
    }
  }
  return largest;
}

function isDescendant(pid, root) {
  for (let p = pid, hops = 0; p > 1 && hops < 16; ++hops) {
    if (p === root) return true;
    try {
      p = Number(readFileSync(`/proc/${p}/stat`, 'latin1').replace(/^.*\) /s, '').split(' ')[1]);
    } catch {
      return false;
    }
  }
  return false;
}

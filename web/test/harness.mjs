// What the page tests share: the site served on 127.0.0.1, headless
// Chromium, the native tool run on the same files for comparison, and the
// project's sample generator for test files.
//
// From the environment (scripts/web sets them):
//   TOLVAN_SITE     the built site (build-web/site)
//   TOLVAN_NATIVE   the native tolvan2png
//   TOLVAN_SAMPLE   the native tolvan_sample generator
//   TOLVAN_BENCH_LEVEL  the native tolvan_bench_level (large layers)
//   CHROMIUM        the browser (else chromium on PATH)
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

import { serve } from './serve.mjs';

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
export function filesOnDisk(files) {
  const { dir, remove } = scratch();
  const paths = [];
  for (const [name, bytes] of Object.entries(files)) {
    const sub = join(dir, String(paths.length));
    mkdirSync(sub);
    const path = join(sub, name);
    writeFileSync(path, bytes);
    paths.push(path);
  }
  return { paths, remove };
}

// The served site and a browser; close() ends both.
export async function openSite() {
  const { server, url } = await serve(required('TOLVAN_SITE'));
  const profile = scratch();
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
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args,
    userDataDir: profile.dir, // a new, empty profile: --user-data-dir
  });
  return {
    url,
    browser,
    async close() {
      await browser.close();
      server.close();
      profile.remove();
    },
  };
}

// A new page on the site, recording every request it makes.
export async function newPage(site) {
  const page = await site.browser.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(site.url, { waitUntil: 'load' });
  return { page, requests, errors };
}

// Chooses |files| ({name: bytes}) in input#files and waits for the page to
// settle (ready or failed).
export async function choose(page, files) {
  const disk = filesOnDisk(files);
  try {
    const input = await page.$('input#files');
    await input.uploadFile(...disk.paths);
    await page.waitForFunction(
      () => ['ready', 'failed'].includes(document.body.dataset.state),
      { timeout: 30000 },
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
  await page.waitForFunction(
    () => ['done', 'failed'].includes(document.body.dataset.state),
    { timeout: 120000 },
  );
  return shown(page);
}

// The page's state, messages and picture, as a test compares them.
export async function shown(page) {
  return page.evaluate(async () => {
    // Messages reach the log once a frame; let the last of them in.
    await new Promise((r) => requestAnimationFrame(() => r()));
    const log = document.getElementById('log');
    const part = (fd) =>
      [...log.querySelectorAll(`span[data-fd="${fd}"]`)].map((s) => s.textContent).join('');
    const a = document.getElementById('download');
    const img = document.getElementById('picture');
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
      imgIsDownload: img.getAttribute('src') === a.getAttribute('href'),
      downloadName: a.download,
      dumps,
      zip: zip ? { name: zip.download, bytes: await bytesOf(zip.href) } : null,
      imgWidth: img.naturalWidth,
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

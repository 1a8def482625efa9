// The pack's runs on a pool of the core's workers: reading each level (its
// layer table and the tileset it names), then "all layers": the tool run
// for every defined layer of every level that could be read, each picture
// into the pack's ZIP file as <path without extension>-layer<N>.png, and
// report.txt with every run's status and messages at its end.
import { fileNameOf, folderOf, joinPath, pictureName } from './pack.js';

// Output of one request, by descriptor.
function collector() {
  const text = { 1: '', 2: '' };
  return { text, onOutput: (fd, piece) => (text[fd] += piece) };
}

// How a request ended when it brought no reply: the worker failed, or
// could not start.
const failure = (reply) => reply.message ?? reply.kind;

// Reads the level |file| ({path, blob}) with the tool's own code (the
// worker's open, with no tileset) in a worker of |pool|, and has the core
// choose its tileset among |folder|, the names of the level's folder:
// A list nobody asked for level by level: the level is read under the
// core's budget for unasked work, as the desktop's thumbnails are. |read|
// () -> Promise of its bytes (an ArrayBuffer, handed to the worker) is
// called when the task starts: a pack's levels are not all in memory at
// once.
//   {status, outcome (the core's name of it), out, err, tileset (the name it gives),
//    chosen (the name of the file the core takes for the tileset) | null,
//    layers: [{defined, width, relatedWidth, height}], version (as the tool prints it),
//    levelName (its header's), hidden (its header's flag); each null for a level that
//    could not be read; size (the file's bytes)}
// or {cancelled: true}, or {status: null, crashed: message, out, err}.
export async function inspectLevel(pool, file, folder, read = () => file.blob.arrayBuffer()) {
  const { text, onOutput } = collector();
  let size = null;
  const outcome = await pool.run(async (worker) => {
    const bytes = await read();
    size = bytes.byteLength;
    return worker.request('open', { level: { name: fileNameOf(file.path), bytes }, tilesets: [], folder, unasked: true }, { transfer: [bytes], onOutput });
  }, { reuse: true });
  if (outcome.cancelled) return { cancelled: true };
  const reply = outcome.value;
  if (!reply || reply.kind !== 'reply') {
    return { status: null, crashed: outcome.error ? String(outcome.error) : failure(reply), out: text[1], err: text[2], size };
  }
  return {
    status: reply.status,
    outcome: reply.outcome,
    out: text[1],
    err: text[2],
    tileset: reply.tilesetName ?? '',
    chosen: reply.tileset ?? null,
    layers: reply.layers ?? [],
    version: reply.version === undefined ? null : versionText(reply.version),
    levelName: reply.levelName ?? null,
    hidden: reply.hidden ?? null,
    size,
  };
}

// A level's version (the header's field, as the worker answers it) as the
// tool prints it: in hexadecimal, capitals, a negative one as its 32 bits.
export const versionText = (version) => (version >>> 0).toString(16).toUpperCase();

// The side of a thumbnail's overview, at most.
export const THUMBNAIL = 64;

// The thumbnail of a ready level: its first defined layer as the view
// shows it zoomed out, the averaged overview of the core (the worker's
// open with the tileset, then its pixels at the core's scale that fits
// THUMBNAIL),
// as {width, height, rgba} or null; {cancelled: true} when the task was
// dropped before it ran (its row out of sight again) or cancelled.
export async function thumbnailOf(pool, entry, signal = null) {
  const outcome = await pool.run(
    async (worker) => {
      const level = await entry.blob.arrayBuffer();
      const tileset = await entry.tileset.blob.arrayBuffer();
      const opened = await worker.request(
        'open',
        { level: { name: fileNameOf(entry.path), bytes: level }, tilesets: [{ name: fileNameOf(entry.tileset.path), bytes: tileset }], unasked: true },
        { transfer: [level, tileset] },
      );
      if (opened.kind !== 'reply' || !opened.view || opened.view.status !== 0) return null;
      const fit = await worker.request('overview', { side: THUMBNAIL });
      if (fit.kind !== 'reply' || fit.scale === 0) return null;
      const { scale, width, height } = fit;
      const pixels = await worker.request('pixels', { scale, left: 0, top: 0, width, height });
      return pixels.kind === 'reply' && pixels.rgba ? { width: pixels.width, height: pixels.height, rgba: pixels.rgba, scale } : null;
    },
    { signal, reuse: true },
  );
  if (outcome.cancelled) return { cancelled: true };
  return outcome.value ?? null;
}

// What a level of the pack is, once read: the row of the list.
//   state 'ready'       read, its tileset found in its folder by the core
//                       (how: 'exact', or 'case' for another letter case)
//   state 'no-tileset'  read, no file of the name it gives in its folder
//   state 'failed'      the tool could not read it
export function levelEntry(files, file, inspected) {
  const entry = { path: file.path, blob: file.blob, inspected, tileset: null };
  if (inspected.status !== 0) return { ...entry, state: 'failed' };
  if (inspected.chosen === null) return { ...entry, state: 'no-tileset' };
  const path = joinPath(folderOf(file.path), inspected.chosen);
  const how = inspected.chosen === inspected.tileset ? 'exact' : 'case';
  return { ...entry, state: 'ready', tileset: { path, how, blob: files.get(path).blob } };
}

// The names of the files of the folder of a path among |files| (a Map of
// the pack's files by path), in list order: the listing the core chooses
// a level's tileset from, for one path after another, each folder's names
// gathered once, on the first call: (path) -> [name].
export function folderListing(files) {
  let byFolder = null;
  return (path) => {
    if (!byFolder) {
      byFolder = new Map();
      for (const p of files.keys()) {
        const folder = folderOf(p);
        if (!byFolder.has(folder)) byFolder.set(folder, []);
        byFolder.get(folder).push(fileNameOf(p));
      }
    }
    return byFolder.get(folderOf(path)) ?? [];
  };
}

// Every run of "all layers", in list order: each defined layer of each
// level that was read, a level without its tileset too (its runs fail as
// the tool fails without one, and say so in the report). Two levels whose
// names differ only in their extension would give the same picture name:
// the later keeps its extension in it.
export function planRuns(entries) {
  const runs = [];
  const taken = new Set();
  for (const entry of entries) {
    if (entry.state === 'failed') continue;
    entry.inspected.layers.forEach((layer, i) => {
      if (!layer.defined) return;
      let picture = pictureName(entry.path, i + 1);
      if (taken.has(picture)) picture = `${entry.path}-layer${i + 1}.png`;
      taken.add(picture);
      runs.push({ entry, layer: i + 1, picture });
    });
  }
  return runs;
}

// The names "All layers" writes, by the core's rule (the worker's names):
// each run's picture name made portable, numbered apart where two would be
// one; and the quoting of every path and tileset name that report.txt
// names, so that none can make a line of its own. Sets each run's picture;
// resolves to quote(text), or null when cancelled. The runs' workers start
// loading meanwhile.
export async function nameOutputs(pool, runs, entries) {
  const texts = [
    ...new Set(entries.flatMap((e) => [e.path, e.inspected.tileset, e.tileset?.path].filter((t) => typeof t === 'string'))),
  ];
  const named = pool.run((worker) => worker.request('names', { names: runs.map((r) => r.picture), quote: texts }), { reuse: true });
  pool.prepare(runs.length);
  const outcome = await named;
  if (outcome.cancelled) return null;
  const reply = outcome.value;
  if (!reply || reply.kind !== 'reply') throw new Error(`The page's worker failed: ${outcome.error ?? failure(reply)}`);
  runs.forEach((r, i) => {
    r.picture = reply.portable[i];
  });
  const quoted = new Map(texts.map((t, i) => [t, reply.quoted[i]]));
  return (text) => quoted.get(text);
}

// One run in a worker: the tool on the level under its own file name and
// the tileset beside it under the name the level gives, the picture under
// the file name of its entry in the pack's ZIP file. A worker whose run
// went well goes on to the next run (each starts from an empty working
// directory, and a run keeps nothing in the core, as the native helper's
// runs one after another in one process do); after any other it ends, and
// the memory of its instance with it.
//   {reply: {kind: 'reply', status, picture} | {kind: 'failed' | 'ended', message} | {kind: 'cancelled'},
//    out, err}
async function renderOne(pool, run, signal) {
  const { entry, layer } = run;
  const { text, onOutput } = collector();
  const outcome = await pool.run(async (worker) => {
    const levelBytes = await entry.blob.arrayBuffer();
    const tilesetBytes = entry.tileset ? await entry.tileset.blob.arrayBuffer() : null;
    const reply = await worker.request(
      'render',
      {
        level: { name: fileNameOf(entry.path), bytes: levelBytes },
        tileset: tilesetBytes ? { name: fileNameOf(entry.tileset.path), bytes: tilesetBytes } : null,
        layer,
        dump: false,
        picture: fileNameOf(run.picture),
      },
      { transfer: tilesetBytes ? [levelBytes, tilesetBytes] : [levelBytes], onOutput },
    );
    if (reply.kind !== 'reply' || reply.status !== 0) worker.end();
    return reply;
  }, { signal, reuse: true });
  if (outcome.cancelled) return { reply: { kind: 'cancelled' }, out: text[1], err: text[2] };
  const reply = outcome.value ?? { kind: 'failed', message: String(outcome.error) };
  return { reply, out: text[1], err: text[2] };
}

// Runs |runs| on |pool| (named by nameOutputs, whose |quote| report.txt
// uses), their pictures into |zip| (a PackZip) in list
// order as they come, then report.txt; at most twice the pool's size of
// runs are done ahead of the one written next, so that few pictures wait
// in memory. |onRun| (done, total) after each run. Once |signal| is
// aborted no run is started, whatever has ended meanwhile.
//   {cancelled, written (pictures), failed (runs), report (the text)}
export async function renderAll({ pool, runs, entries, zip, date, quote, signal = null, onRun = () => {} }) {
  const ahead = pool.size * 2;
  const started = [];
  let done = 0;
  const start = (i) => {
    started[i] = renderOne(pool, runs[i], signal).then((result) => {
      if (result.reply.kind !== 'cancelled') onRun(++done, runs.length);
      return result;
    });
  };
  for (let i = 0; i < Math.min(ahead, runs.length); ++i) start(i);
  const results = [];
  let written = 0;
  let failed = 0;
  for (let i = 0; i < runs.length; ++i) {
    const result = await started[i];
    started[i] = null;
    if (result.reply.kind === 'cancelled' || signal?.aborted) {
      pool.prepare(0);
      await zip.abort();
      return { cancelled: true, written, failed };
    }
    if (i + ahead < runs.length) start(i + ahead);
    const picture = result.reply.kind === 'reply' && result.reply.status === 0 ? result.reply.picture : null;
    if (picture) {
      await zip.add(runs[i].picture, new Uint8Array(picture.bytes), picture.crc ?? null);
      ++written;
    } else {
      ++failed;
    }
    results.push(result);
  }
  pool.prepare(0);
  const report = reportText({ date, entries, runs, results, quote });
  await zip.add('report.txt', new TextEncoder().encode(report));
  return { cancelled: false, written, failed, report, blob: await zip.finish() };
}

// ---------------------------------------------------------------------------
// report.txt.

const two = (n) => String(n).padStart(2, '0');
export const localTime = (d) =>
  `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;

// A descriptor's text as written, on lines of its own.
function block(title, text) {
  if (text === '') return '';
  return `-- ${title}\n${text}${text.endsWith('\n') ? '' : '\n'}`;
}

function tilesetLine(entry, quote) {
  const name = quote(entry.inspected.tileset);
  const t = entry.tileset;
  if (!t) return `The level names the tileset ${name}; its folder holds no file of that name.\n`;
  const path = quote(t.path);
  if (t.how === 'exact') return `The level names the tileset ${name}: ${path}.\n`;
  return `The level names the tileset ${name}; used: ${path}, its name in another letter case.\n`;
}

// The report of the runs: a heading, then for each level that could not
// be read the tool's messages, and for each run its status and what the
// tool wrote to standard output and standard error, exactly. Paths and
// names from the pack are quoted by |quote| (nameOutputs).
//
//   == "<level path>", layer <N>: exit status <S>, <picture> | no picture
//   <the tileset line>
//   -- standard output
//   ...
//   -- standard error
//   ...
export function reportText({ date, entries, runs, results, quote }) {
  const unread = entries.filter((e) => e.state === 'failed');
  const written = results.filter((r) => r.reply.kind === 'reply' && r.reply.status === 0 && r.reply.picture).length;
  let text =
    `tolvan2png in the browser: all layers of ${entries.length} level${entries.length === 1 ? '' : 's'}, ${localTime(date)}\n` +
    `${runs.length} run${runs.length === 1 ? '' : 's'}: ${written} picture${written === 1 ? '' : 's'} written, ` +
    `${runs.length - written} failed; ${unread.length} level${unread.length === 1 ? '' : 's'} could not be read.\n`;
  for (const entry of unread) {
    const i = entry.inspected;
    const how = i.crashed ? `the page's worker failed: ${i.crashed}` : `exit status ${i.status}`;
    text += `\n== ${quote(entry.path)}: cannot be read, ${how}\n` + block('standard output', i.out) + block('standard error', i.err);
  }
  runs.forEach((run, k) => {
    const { reply, out, err } = results[k];
    let how;
    if (reply.kind !== 'reply') how = `the page's worker failed: ${failure(reply)}`;
    else how = `exit status ${reply.status}, ${reply.status === 0 && reply.picture ? run.picture : 'no picture'}`;
    text +=
      `\n== ${quote(run.entry.path)}, layer ${run.layer}: ${how}\n` +
      tilesetLine(run.entry, quote) +
      block('standard output', out) +
      block('standard error', err);
  });
  return text;
}

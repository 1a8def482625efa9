// The pack's state, apart from the page that shows it: which choice is the
// current one (its generation), the rows of the list in their order with
// what each level was found to be, the counts of the summary, the rows a
// filter shows, whether "All layers" runs and its Cancel, and the words of
// each row and of the summary. Plain data and free functions, no DOM:
// pack-page.js renders what they say and forwards the page's events to
// them, and Node's tests drive them alone.
//
// A pack (newPack()) holds:
//   generation  the current choice's number: what an older one still
//               finishes is dropped (isCurrent)
//   reading     the AbortController of the current choice's reads
//   rows        [{path, view, entry}] in list order (comparePaths); |view|
//               is the page's own (its list item), |entry| the level's
//               entry once read (levelEntry), null before
//   inspecting  levels of this generation being read
//   waiting     rows read and ready whose thumbnails wait for those reads
//   held        bytes of levels read with their kinds, not yet handed on
//   running     whether "All layers" runs (from its click on)
//   stop        the AbortController of its runs, once they are set up
//   name        the pack's name, for its ZIP file
import { comparePaths, fileNameOf } from './pack.js';
import { outOfMemory, tooLarge } from '../page/memory.js';

export function newPack() {
  return {
    generation: 0,
    reading: null,
    rows: [],
    byPath: new Map(),
    inspecting: 0,
    waiting: [],
    held: 0,
    running: false,
    stop: null,
    name: 'levels',
  };
}

// A new choice: the current one's reads are aborted, and what it still
// finishes is no longer current. Its generation is returned.
export function supersede(pack) {
  pack.reading?.abort();
  pack.reading = new AbortController();
  return ++pack.generation;
}

export const isCurrent = (pack, generation) => generation === pack.generation;

// The list emptied for the rows of a new choice; the generation, the run
// and its reads go on.
export function clearRows(pack) {
  pack.rows = [];
  pack.byPath = new Map();
  pack.inspecting = 0;
  pack.waiting = [];
  pack.held = 0;
}

// What a choice of files does, given whether the viewer's own render runs:
//   'viewer'  the viewer takes them (and refuses them in its own words)
//   'busy'    refused: the pack's layers are being drawn
//   'take'    a new choice of the pack
export function admit(pack, viewerRunning) {
  if (viewerRunning) return 'viewer';
  if (pack.running) return 'busy';
  return 'take';
}

// The pack's name, from the paths given: the one top folder or archive
// they all come from (an archive without its .zip), else "levels".
export function packName(paths) {
  const tops = new Set(paths.map((p) => p.split('/')[0]));
  return tops.size === 1 ? [...tops][0].replace(/\.zip$/i, '') : 'levels';
}

// A row for the level at |path|, in its place in the list's order; its
// index is returned with it.
export function addRow(pack, path, view) {
  const row = { path, view, entry: null };
  let low = 0;
  let high = pack.rows.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (comparePaths(pack.rows[mid].path, path) < 0) low = mid + 1;
    else high = mid;
  }
  pack.rows.splice(low, 0, row);
  pack.byPath.set(path, row);
  return { row, index: low };
}

export const rowOf = (pack, path) => pack.byPath.get(path) ?? null;
export const entryOf = (pack, path) => pack.byPath.get(path)?.entry ?? null;
// The entries read, in list order.
export const entries = (pack) => pack.rows.map((r) => r.entry).filter(Boolean);

// A level's read begins.
export function reading(pack) {
  ++pack.inspecting;
}

// A level's read ended with |entry|: the rows whose thumbnails may now be
// drawn are returned (none while other levels are still being read, since
// their reads would slow the listing; then every ready row held so far).
export function levelRead(pack, row, entry) {
  row.entry = entry;
  if (entry.state === 'ready') pack.waiting.push(row);
  if (--pack.inspecting > 0) return [];
  return pack.waiting.splice(0);
}

// Bytes of a level read with its kind, held until its read takes them.
export function hold(pack, n) {
  pack.held += n;
}
export function release(pack, n) {
  pack.held -= n;
}

// The counts of the summary line.
export function countsOf(entries_) {
  const counts = { levels: entries_.length, ready: 0, noTileset: 0, failed: 0 };
  for (const e of entries_) {
    if (e.state === 'ready') ++counts.ready;
    else if (e.state === 'no-tileset') ++counts.noTileset;
    else if (e.state === 'failed') ++counts.failed;
  }
  return counts;
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function summaryText({ levels, ready, noTileset, failed }) {
  return (
    `${plural(levels, 'level')}: ${ready} ready, ` +
    `${noTileset} without ${noTileset === 1 ? 'its' : 'their'} tileset, ${failed} that cannot be read.`
  );
}

// While the levels found are still being read.
export const foundText = (n) => `${plural(n, 'level')} found, being read…`;

// Which rows a filter of the list shows: all, the ready ones, or those
// that need attention (no tileset, cannot be read); a row not read yet
// shows in every filter, so that a row never vanishes as it is read.
export const FILTERS = ['all', 'ready', 'problems'];
export function shown(entry, filter) {
  if (!entry || filter === 'all') return true;
  return filter === 'ready' ? entry.state === 'ready' : entry.state !== 'ready';
}

// The state of a level that cannot be read, in a word: one the core ran
// out of memory on, or would not read unasked, is not damaged.
const failedWord = (outcome) => (outOfMemory(outcome) || outcome === 'over_budget' ? 'Too large' : 'Damaged');

// A row's words, from its entry: {word, facts, state} where |word| names
// its state ("Ready", "No tileset", "Damaged", "Too large"), |facts| the
// level's own facts and layers, and |state| the state line, which begins
// with the word when it is not the tool's own message.
const numbers = new Intl.NumberFormat('en');
export function rowText(entry) {
  const i = entry.inspected;
  if (entry.state === 'failed') {
    const first = (i.err || i.crashed || '').split('\n')[0];
    let state;
    if (outOfMemory(i.outcome)) state = tooLarge(fileNameOf(entry.path));
    else if (i.outcome === 'over_budget') state = `${first} Not read unasked: choose it to read it whole.`;
    else state = first || `Cannot be read (exit status ${i.status}).`;
    return { word: failedWord(i.outcome), facts: '', state };
  }
  const defined = i.layers.map((l, n) => (l.defined ? `${n + 1}: ${l.relatedWidth} × ${l.height}` : null)).filter(Boolean);
  const own = [
    i.levelName ? `“${i.levelName}”` : null,
    `version ${i.version ?? '?'}`,
    `${numbers.format(i.size)} bytes`,
    i.hidden ? 'hidden' : null,
  ].filter(Boolean);
  const facts = `${own.join(', ')}; ` + (defined.length > 0 ? `layers ${defined.join(', ')} tiles` : 'no layer defined');
  const t = entry.tileset;
  let state;
  if (!t) state = `No tileset: the level names ${i.tileset}, not in its folder.`;
  else if (t.how === 'exact') state = `Ready; tileset ${fileNameOf(t.path)}.`;
  else if (t.how === 'case') state = `Ready; tileset ${fileNameOf(t.path)} (the level names ${i.tileset}: another letter case).`;
  else state = `Ready; tileset ${fileNameOf(t.path)}, used as ${i.tileset}.`;
  return { word: t ? 'Ready' : 'No tileset', facts, state };
}

// "All layers" taken from its click on, when nothing runs: false when it
// cannot start.
export function claimRun(pack) {
  if (pack.running) return false;
  pack.running = true;
  pack.stop = null;
  return true;
}

// Its runs set up: Cancel aborts |stop| from now on.
export function runStarted(pack, stop) {
  pack.stop = stop;
}

export function runEnded(pack) {
  pack.running = false;
  pack.stop = null;
}

// Cancel: whether a run was there to cancel (its stop aborted).
export function cancelRun(pack) {
  if (!pack.running) return false;
  pack.stop?.abort();
  return true;
}

// What the log says of a finished run.
export function runResultText({ written, failed }) {
  return `${plural(written, 'picture')} written, ${plural(failed, 'run')} failed; see report.txt in the ZIP file.`;
}

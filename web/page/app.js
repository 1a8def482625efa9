// The page's controller: wires the viewer (viewer.js: the level chosen and
// its layer in the view, view.js and inspect.js, its tileset beside it,
// tileset-view.js), Render (render-job.js: the
// PNG made in a worker of its own, which Cancel ends), the downloads and
// packs (pack-page.js) to the page's elements. What it holds between events
// is in |state|; what it shows is on <body>:
// data-state (idle, ready, running, done, failed), data-status (the last
// exit status), data-view (none, drawing, ready), data-highlight (the tile
// highlighted).
import { constants } from './constants.js';
import { baseName, reasonOf } from './files.js';
import { takeDrops } from './drop.js';
import { Inspector } from './inspect.js';
import { installed } from './install.js';
import { Messages } from './messages.js';
import { packPage } from '../pack/pack-page.js';
import { RenderJob } from './render-job.js';
import { Client } from '../workers/rpc.js';
import { TilesetView } from './tileset-view.js';
import { LayerView } from './view.js';
import { Minimap } from './minimap.js';
import { pickMode } from './pick.js';
import { viewer } from './viewer.js';
import { startWorker as startModule } from '../workers/workers.js';
import { storedZip } from '../zip/zip-write.js';

const $ = (id) => document.getElementById(id);
const body = document.body;
const ui = {
  files: $('files'),
  folder: $('folder'),
  layer: $('layer'),
  render: $('render'),
  cancel: $('cancel'),
  dump: $('dump'),
  progress: $('progress'),
  download: $('download'),
  zoomLevel: $('zoom-level'),
  stage: $('stage'),
  levelName: $('level-name'),
  tilesetName: $('tileset-name'),
  layerSize: $('layer-size'),
  levelFacts: $('level-facts'),
  levelTitle: $('level-title'),
  levelVersion: $('level-version'),
  levelSize: $('level-size'),
  levelHidden: $('level-hidden'),
  dumps: $('dumps'),
  dumpList: $('dump-list'),
};

const state = {
  spare: null, // a worker started ahead, so that none is waited for
  urls: [], // object URLs of the downloads offered
  rendering: null, // the RenderJob that runs
};

// What the page keeps between visits (localStorage, where the browser
// lets it): {grid, dump, saveAsMade, zoom ('fit' or a zoom)}.
const KEPT = 'tolvan2png.options';
const kept = (() => {
  try {
    const value = JSON.parse(localStorage.getItem(KEPT) ?? '{}');
    return value && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
})();
function keep(values) {
  Object.assign(kept, values);
  try {
    localStorage.setItem(KEPT, JSON.stringify(kept));
  } catch {
    // Storage refused (private browsing, full): kept for this visit only.
  }
}

const messages = new Messages($('log'), $('status'), $('advice'));
const say = (text, fd) => messages.say(text, fd);
const tell = (text, failure) => messages.tell(text, failure);

function setState(name, status) {
  body.dataset.state = name;
  if (status === undefined) delete body.dataset.status;
  else body.dataset.status = String(status);
}

// ---------------------------------------------------------------------------
// Workers: one for the view of the files chosen, one per render.

const startWorker = () => new Client(startModule('worker.js'));

function takeWorker() {
  // A spare that could not start is not handed on: a fresh one may.
  const worker = state.spare && !state.spare.ended ? state.spare : startWorker();
  state.spare = startWorker();
  return worker;
}

// The view, the inspector and the tileset.

// The images of tile slots |first| .. |first| + |count| - 1 of the view's
// worker: {first, count, rgba} or null.
async function tileImages(first, count, key = null) {
  const worker = shown.state.worker;
  if (!worker) return null;
  const reply = await worker.request('tiles', { first, count }, { key });
  return reply.kind === 'reply' && reply.rgba ? reply : null;
}

const inspector = new Inspector(
  $('inspect'),
  async (column, row) => {
    const worker = shown.state.worker;
    if (!worker) return null;
    const reply = await worker.request('cell', { column, row }, { key: 'cell' });
    return reply.kind === 'reply' ? reply.cell : undefined;
  },
  async (slot) => (await tileImages(slot, 1, 'inspect-tile'))?.rgba ?? null,
);

// A plain wheel where the whole layer is in view cannot pan: it says how
// to zoom, over the view, for a few seconds, once per level shown.
let hintTimer = 0;
let hinted = false;
function showWheelHint() {
  if (hinted) return;
  hinted = true;
  const hint = $('wheel-hint');
  hint.hidden = false;
  clearTimeout(hintTimer);
  hintTimer = setTimeout(() => {
    hint.hidden = true;
  }, 4000);
}

// The layer's minimap (below), which follows the view's frames.
let minimap = null;
const view = new LayerView({
  canvas: $('view'),
  overlay: $('overlay'),
  source: async (scale, left, top, width, height) => {
    const worker = shown.state.worker;
    if (!worker) return null;
    const reply = await worker.request('pixels', { scale, left, top, width, height });
    return reply.kind === 'reply' && reply.rgba ? reply : null;
  },
  highlightSource: async (slot, left, top, columns, rows) => {
    const worker = shown.state.worker;
    if (!worker) return null;
    const reply = await worker.request('mask', { slot, left, top, columns, rows }, { key: 'mask' });
    return reply.kind === 'reply' && reply.mask ? reply : null;
  },
  onState: (drawn) => {
    body.dataset.view = drawn;
  },
  // The cell is said as the keyboard's cursor moves onto it; a pointer's
  // wanderings are shown, not spoken.
  onCell: (column, row, how) => {
    $('inspect').setAttribute('aria-live', how === 'keyboard' ? 'polite' : 'off');
    inspector.name(column, row);
  },
  // The label is the zoom of the layer shown, and nothing without one; it
  // is a polite live region, so that a change of zoom is heard. The zoom's
  // mode (fit, or the zoom) is kept for the next visit.
  onZoom: (z, fitting) => {
    const text = z === null ? '' : `${Math.round(z * 1000) / 10} %`;
    if (ui.zoomLevel.textContent !== text) ui.zoomLevel.textContent = text;
    if (z === null) hinted = false;
    else keep({ zoom: fitting ? 'fit' : z });
  },
  onWheelHint: () => showWheelHint(),
  startZoom: () => (typeof kept.zoom === 'number' ? { z: kept.zoom } : { fit: true }),
  onDraw: () => minimap?.update(),
});
minimap = new Minimap({ canvas: $('minimap'), view, toggle: $('minimap-on') });


const tiles = new TilesetView({
  panel: $('tiles'),
  list: $('tileset'),
  summary: $('tileset-summary'),
  line: $('highlight'),
  count: $('highlight-count'),
  tiles: (first, count) => tileImages(first, count),
  drawing: async (slot) => {
    const worker = shown.state.worker;
    if (!worker) return null;
    const reply = await worker.request('drawing', { slot }, { key: 'drawing' });
    return reply.kind === 'reply' && reply.count >= 0 ? reply.count : null;
  },
  onChoose: (slot) => view.setHighlight(slot),
});

// The zoom's keys act wherever focus is, but in a field that types or a
// select (whose keys choose); the view's own keys are its own.
document.addEventListener('keydown', (event) => {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const t = event.target;
  if (t === $('view') || t.closest?.('select, textarea, [contenteditable], input:not([type=checkbox]):not([type=radio]):not([type=file]):not([type=button])')) return;
  if (view.zoomKey(event.key)) event.preventDefault();
});

// Pick mode: a cell of the view chosen takes the tile it draws.
pickMode({
  view,
  canvas: $('view'),
  button: $('pick'),
  cellOf: async (column, row) => {
    const worker = shown.state.worker;
    if (!worker) return null;
    const reply = await worker.request('cell', { column, row }, { key: 'pick' });
    return reply.kind === 'reply' ? reply.cell : null;
  },
  choose: (slot) => {
    tiles.setChosen(slot);
    tiles.moveTo(slot);
  },
});

$('zoom-in').addEventListener('click', () => view.zoomStep(true));
$('zoom-out').addEventListener('click', () => view.zoomStep(false));
$('zoom-fit').addEventListener('click', () => view.fit());
$('zoom-actual').addEventListener('click', () => view.zoomTo(1));
$('grid').addEventListener('change', (event) => view.setGrid(event.target.checked));

// The options, kept for the next visit: the grid, the streams, "to disk
// as made" and the zoom's mode. Never the files.
for (const [id, name] of [['grid', 'grid'], ['dump', 'dump'], ['save-as-made', 'saveAsMade']]) {
  const box = $(id);
  if (typeof kept[name] === 'boolean') box.checked = kept[name];
  box.addEventListener('change', () => keep({ [name]: box.checked }));
}
view.setGrid($('grid').checked);

// ---------------------------------------------------------------------------
// The level shown, and packs.

function resetResult() {
  for (const url of state.urls) URL.revokeObjectURL(url);
  state.urls = [];
  ui.download.hidden = true;
  ui.download.removeAttribute('href');
  ui.dumpList.textContent = '';
  ui.dumps.hidden = true;
  ui.dumps.open = false;
  ui.progress.value = 0;
  ui.progress.max = 1;
  // The pack's count of layers goes with the bar it counted on.
  pack.resetCount();
}

const shown = viewer({ ui, messages, view, inspector, tiles, setState, takeWorker, rendering: () => state.rendering !== null, resetResult });

const pack = packPage({
  say,
  sayLine: (text) => messages.sayLine(text),
  clearLog: () => messages.clear(),
  tell,
  setState,
  // A level chosen in the list is brought into sight where the page
  // scrolls (a phone's), the view at the top of the screen.
  open: (files, options) => {
    if (!options?.keepLog && narrow.matches) ui.stage.scrollIntoView({ block: 'start' });
    return shown.choose(files, options);
  },
  complete: (tilesets) => shown.complete(tilesets),
  forget: () => shown.forget(),
  running: () => state.rendering !== null,
  setRunning,
});

// A choice that could not be taken (a worker of the page's that would not
// start, a file gone from the disk since it was chosen) ends as failed,
// with the browser's reason, rather than reading for ever; the next choice
// is taken as ever.
function notTaken(error) {
  const text = `The files cannot be read: ${reasonOf(error)}`;
  say(`${text}\n`, 0);
  setState('failed', 1);
  tell(text, true);
}
// The first screen stands while nothing is chosen.
const take = (taking) => {
  const welcome = $('welcome');
  // Focus leaves it with it, so that the view takes it when it shows.
  if (welcome.contains(document.activeElement)) document.activeElement.blur();
  welcome.hidden = true;
  return taking.catch(notTaken);
};

// The sample level and its tileset, part of the site (and so kept for
// offline visits), chosen as if the player had chosen them.
async function trySample() {
  const files = await Promise.all(
    ['sample.tvl', 'sample.tst'].map(async (name) => {
      const response = await fetch(new URL(`../sample/${name}`, import.meta.url));
      if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
      return new File([await response.blob()], name);
    }),
  );
  return pack.chosen(files);
}
$('try-sample').addEventListener('click', () => take(trySample()));

// The choosers are emptied once read, so that the same files chosen again
// (changed on disk meanwhile, say) are read again.
for (const chooser of [ui.files, ui.folder]) {
  chooser.addEventListener('change', () => {
    const files = [...chooser.files];
    chooser.value = '';
    take(pack.chosen(files));
  });
}
takeDrops(document, body, (transfer) => take(pack.dropped(transfer)));
// Files opened with the installed page, from the file manager.
installed((files) => take(pack.chosen(files)), notTaken);

// ---------------------------------------------------------------------------
// Rendering.

// While a render runs the Render button stays where it is, focus and all,
// but does nothing.
function setRunning(running) {
  ui.render.setAttribute('aria-disabled', String(running));
  ui.cancel.hidden = !running;
}

async function render() {
  const { level, tileset, layers } = shown.state;
  if (!level || !tileset || state.rendering || ui.render.disabled) return;
  const n = Number(ui.layer.value);
  const layer = layers[n - 1];
  if (!layer || !layer.defined) return;
  resetResult();
  messages.clear();
  shown.state.heldOutput = [];
  const job = new RenderJob(takeWorker(), {
    onOutput: (fd, text) => {
      say(text, fd);
      if (fd === 2) messages.noteError(text);
    },
    onProgress: (done, total) => {
      ui.progress.max = Math.max(total, 1);
      ui.progress.value = done;
    },
  });
  ui.progress.max = Math.max(layer.height, 1);
  ui.progress.value = 0;
  state.rendering = job;
  setRunning(true);
  setState('running');
  tell(`Rendering layer ${n}…`);
  // The picture's and the streams' ZIP file's names by the core's rule for
  // the names the page writes (the worker's names): no byte of the level's
  // name can make a line, reorder the text or a name too long to save.
  const named = await job.worker.request('names', {
    names: [`${baseName(level.name)}-layer${n}.png`, `${baseName(level.name)}-streams.zip`],
  });
  const [name, streamsName] = named.kind === 'reply' ? named.portable : [];
  if (name === undefined) job.worker.end();
  const started = new Date();
  const reply =
    name === undefined
      ? named
      : await job.run({
          level: { name: level.name, bytes: level.bytes },
          // Under its own name: the tool finds it by its own rule, as the view did.
          tileset: { name: tileset.name, bytes: tileset.bytes },
          layer: n,
          dump: ui.dump.checked,
          picture: name,
        });
  state.rendering = null;
  setRunning(false);
  shown.release();
  if (job.cancelled) {
    messages.sayLine('Cancelled.\n');
    resetResult();
    setState('ready');
    tell('Cancelled.');
    return;
  }
  if (reply.kind !== 'reply') return shown.crashed(reply.message);
  body.dataset.elapsed = String(Math.round(reply.elapsed));
  if (reply.dumps.length > 0) showDumps(reply.dumps, started, streamsName);
  if (reply.status !== 0 || !reply.picture) {
    setState('failed', reply.status);
    tell(messages.firstError() || `Failed, exit status ${reply.status}.`, true);
    return;
  }
  ui.progress.value = ui.progress.max;
  const url = URL.createObjectURL(new Blob([reply.picture.bytes], { type: 'image/png' }));
  state.urls.push(url);
  ui.download.href = url;
  ui.download.download = name;
  ui.download.textContent = 'Download PNG';
  ui.download.title = name;
  ui.download.hidden = false;
  setState('done', reply.status);
  const side = constants.tileSide;
  tell(`Done: ${layer.relatedWidth * side} × ${layer.height * side} pixels in ${(reply.elapsed / 1000).toFixed(2)} s.`);
}

function cancel() {
  pack.cancel();
  state.rendering?.cancel();
}

function showDumps(dumps, when, zipName) {
  const link = (blob, name, text) => {
    const url = URL.createObjectURL(blob);
    state.urls.push(url);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.textContent = text;
    const li = document.createElement('li');
    li.append(a);
    ui.dumpList.append(li);
    return a;
  };
  for (const d of dumps) link(new Blob([d.bytes], { type: 'application/octet-stream' }), d.name, `${d.name} (${d.bytes.byteLength} bytes)`);
  const all = link(storedZip(dumps, when), zipName, 'All of them, in one ZIP file');
  all.id = 'dumps-zip';
  ui.dumps.hidden = false;
}

ui.render.addEventListener('click', render);
ui.cancel.addEventListener('click', cancel);
ui.layer.addEventListener('keydown', (event) => {
  if (event.key === 'Enter') render();
});
// Escape cancels what runs; with nothing running, it clears the tile
// highlighted.
document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape') return;
  if (state.rendering || pack.running()) {
    event.preventDefault();
    cancel();
  } else if (tiles.chosen !== null) {
    event.preventDefault();
    tiles.setChosen(null);
  }
});

// ---------------------------------------------------------------------------
// On a narrow screen the page scrolls: the view takes the room left below
// the bar, but for the cell under the cursor just below it, so that the
// layer is on screen at once, and the tileset and the list follow.

const narrow = matchMedia('(max-width: 52rem)');
function placeStage() {
  if (!narrow.matches) {
    ui.stage.style.height = '';
    return;
  }
  // As tall as the room below the bar, wherever the stage is (after the
  // list of a pack, a level chosen there scrolls it into sight).
  const top = $('bar').getBoundingClientRect().bottom + window.scrollY;
  const below = $('inspect').offsetHeight + 8;
  ui.stage.style.height = `${Math.max(Math.floor(window.innerHeight - top - below), 256)}px`;
}
new ResizeObserver(placeStage).observe($('bar'));
window.addEventListener('resize', placeStage);
narrow.addEventListener('change', placeStage);
placeStage();

state.spare = startWorker();

// The page's controller: takes the level and its tileset out of the chosen
// files, has a worker read them as the tool does and shows the chosen layer
// at once (view.js, inspect.js); Render makes the PNG in a worker of its
// own (render-job.js), which Cancel ends; packs are pack-page.js's. What it
// holds between events is in |state|; what it shows is on <body>:
// data-state (idle, ready, running, done, failed), data-status (the last
// exit status), data-view (none, drawing, ready).
import { baseName, describeFiles, sortFiles } from './files.js';
import { takeDrops } from './drop.js';
import { Inspector } from './inspect.js';
import { beyondMemory, tooLarge } from './memory.js';
import { Messages } from './messages.js';
import { packPage } from './pack-page.js';
import { RenderJob } from './render-job.js';
import { Client } from './rpc.js';
import { LayerView } from './view.js';
import { storedZip } from './zip.js';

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
  dumps: $('dumps'),
  dumpList: $('dump-list'),
};

const state = {
  choice: 0, // the number of the latest choice: replies to older ones are dropped
  viewer: null, // the view's worker (a Client)
  spare: null, // a worker started ahead, so that none is waited for
  level: null, // {name, bytes}
  tileset: null, // {name (the user's), bytes}
  tilesetName: '', // the name the level gives its tileset
  layers: [],
  urls: [], // object URLs of the downloads offered
  rendering: null, // the RenderJob that runs
  heldOutput: [], // the view's output while a render has the log
  beforeView: null, // what the status line said before a layer failed to show
};

const messages = new Messages($('log'), $('status'));
const say = (text, fd) => messages.say(text, fd);
const tell = (text, failure) => messages.tell(text, failure);

function setState(name, status) {
  body.dataset.state = name;
  if (status === undefined) delete body.dataset.status;
  else body.dataset.status = String(status);
}

// ---------------------------------------------------------------------------
// Workers: one for the view of the files chosen, one per render.

const workerUrl = new URL('worker.js', import.meta.url);
const startWorker = () => new Client(new Worker(workerUrl, { type: 'module' }));

function takeWorker() {
  const worker = state.spare ?? startWorker();
  state.spare = startWorker();
  return worker;
}

// Output of the view's worker. While a render runs, its output has the log
// to itself; the view's waits until the render ends.
function viewOutput(fd, text) {
  if (state.rendering) state.heldOutput.push([fd, text]);
  else {
    if (fd === 2) messages.noteError(text);
    say(text, fd);
  }
}

// ---------------------------------------------------------------------------
// The view and the inspector.

const inspector = new Inspector($('inspect'), async (column, row) => {
  if (!state.viewer) return null;
  const reply = await state.viewer.request('cell', { column, row }, { key: 'cell' });
  return reply.kind === 'reply' ? reply.cell : undefined;
});

const view = new LayerView({
  canvas: $('view'),
  overlay: $('overlay'),
  source: async (scale, left, top, width, height) => {
    const worker = state.viewer;
    if (!worker) return null;
    const reply = await worker.request('pixels', { scale, left, top, width, height });
    return reply.kind === 'reply' && reply.rgba ? reply : null;
  },
  onState: (shown) => {
    body.dataset.view = shown;
  },
  // The cell is said as the keyboard's cursor moves onto it; a pointer's
  // wanderings are shown, not spoken.
  onCell: (column, row, how) => {
    $('inspect').setAttribute('aria-live', how === 'keyboard' ? 'polite' : 'off');
    inspector.name(column, row);
  },
  // The label is the zoom of the layer shown, and nothing without one; it
  // is a polite live region, so that a change of zoom is heard.
  onZoom: (z) => {
    const text = z === null ? '' : `${Math.round(z * 1000) / 10} %`;
    if (ui.zoomLevel.textContent !== text) ui.zoomLevel.textContent = text;
  },
});

$('zoom-in').addEventListener('click', () => view.zoomStep(true));
$('zoom-out').addEventListener('click', () => view.zoomStep(false));
$('zoom-fit').addEventListener('click', () => view.fit());
$('zoom-actual').addEventListener('click', () => view.zoomTo(1));
$('grid').addEventListener('change', (event) => view.setGrid(event.target.checked));

function layerSize(layer) {
  return layer ? `${layer.relatedWidth} × ${layer.height} tiles, ${layer.relatedWidth * 32} × ${layer.height * 32} pixels` : '';
}

// Shows layer |n| of the level chosen (already read by the worker when
// |shown| is given).
async function showLayer(n, shown = null) {
  const worker = state.viewer;
  const mine = state.choice;
  // The failure to tell is this layer's (unless the worker has already
  // shown it, as part of reading the files).
  if (!state.rendering && !shown) messages.forgetErrors();
  inspector.clear();
  ui.layerSize.textContent = layerSize(state.layers[n - 1]);
  if (!worker || !state.tileset) return view.show(null);
  view.expect();
  const reply = shown ?? (await worker.request('layer', { layer: n }, { key: 'layer', onOutput: viewOutput }));
  if (mine !== state.choice || worker !== state.viewer || Number(ui.layer.value) !== n) return;
  if (reply.kind === 'superseded') return;
  if (reply.kind === 'failed' || reply.kind === 'ended') {
    say(`The page's worker failed: ${reply.message}\n`, 2);
    return view.show(null);
  }
  if (reply.status !== 0) {
    view.show(null);
    if (!state.rendering) {
      state.beforeView ??= messages.told();
      tell(messages.firstError() || 'This layer cannot be shown.', true);
    }
    return;
  }
  if (state.beforeView && !state.rendering) tell(state.beforeView.text, state.beforeView.failure);
  state.beforeView = null;
  view.show({ columns: reply.columns, rows: reply.rows });
}

ui.layer.addEventListener('change', () => showLayer(Number(ui.layer.value)));

// ---------------------------------------------------------------------------
// Choosing files.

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

function refuse(message) {
  say(`${message}\n`, 0);
  setState('failed', 1);
  tell(message, true);
}

function crashed(message) {
  say(`The page's worker failed: ${message}\n`, 2);
  setState('failed');
  tell(`The page's worker failed: ${message}`, true);
}

// The failure of reading |level| in the tool's words, or, when the level
// declares more than the browser can hold, in those words.
function readFailure(level) {
  const beyond = beyondMemory(level.bytes);
  if (beyond > 0) {
    const text = tooLarge(level.name, beyond);
    say(`${text}\n`, 0);
    return text;
  }
  return messages.firstError() || 'The level cannot be read.';
}

// Forgets the level shown, if any (its view's worker ended, the layer list
// emptied); replies still to come for it are dropped. The number of the
// choice that follows.
function forget() {
  const mine = ++state.choice;
  state.beforeView = null;
  state.viewer?.end();
  state.viewer = null;
  resetResult();
  state.level = null;
  state.tileset = null;
  state.layers = [];
  ui.layer.textContent = '';
  ui.layer.disabled = true;
  ui.render.disabled = true;
  ui.layerSize.textContent = '';
  ui.levelName.textContent = 'none';
  ui.tilesetName.textContent = 'none';
  inspector.clear();
  view.show(null);
  return mine;
}

// Shows the level among |fileList| (its tilesets beside it): the pack
// hands a level over so, once it has read what was chosen (pack-page.js).
// With |keepLog| the pack's notes stay in the log.
async function choose(fileList, { keepLog = false } = {}) {
  const files = [...fileList];
  if (files.length === 0) return;
  if (state.rendering) {
    // Visibly: the files stay as they were until the render is over.
    say(`${files.length === 1 ? 'That file was' : 'Those files were'} not taken: a render is running (Escape cancels it).\n`);
    tell('A render is running: cancel it (Escape) before choosing other files.', true);
    return;
  }
  const mine = forget();
  if (!keepLog) messages.clear();
  setState('idle');
  tell('Reading the files…');

  const read = [];
  for (const file of files) {
    const bytes = await file.arrayBuffer();
    if (mine !== state.choice) return; // newer files were chosen meanwhile
    read.push({ name: file.name, bytes });
  }
  const { levels, tilesets, others } = sortFiles(read);
  for (const f of others) say(`${f.name}: neither a level nor a tileset (no LEVL or TILE at offset 180); left out.\n`);
  if (tilesets.length > 0) ui.tilesetName.textContent = describeFiles(tilesets);
  if (levels.length === 0) return refuse('No level among the chosen files.');
  if (levels.length > 1) {
    return refuse(`${levels.length} levels among the chosen files (${describeFiles(levels)}); choose one level and its tileset.`);
  }
  const level = levels[0];
  state.level = level;
  ui.levelName.textContent = level.name;

  tell('Reading the level…');
  state.viewer = takeWorker();
  // Copies for the worker: the page keeps its own for the renders.
  const reply = await state.viewer.request('open', { level: { name: level.name, bytes: level.bytes }, tilesets }, { onOutput: viewOutput });
  if (mine !== state.choice) return;
  if (reply.kind !== 'reply') return crashed(reply.message);
  if (reply.status !== 0) {
    setState('failed', reply.status);
    tell(readFailure(level), true);
    return;
  }
  state.tilesetName = reply.tilesetName;
  state.layers = reply.layers;
  if (reply.note) say(`${reply.note}\n`);
  const tileset = tilesets.find((t) => t.name === reply.tileset) ?? null;
  state.tileset = tileset;
  const name = state.tilesetName;
  ui.tilesetName.textContent = !tileset ? `missing: ${name}` : tileset.name === name ? name : `${tileset.name}, used as ${name}`;

  state.layers.forEach((l, i) => {
    const option = document.createElement('option');
    option.value = String(i + 1);
    option.disabled = !l.defined;
    option.textContent = l.defined ? `Layer ${i + 1}: ${l.relatedWidth} × ${l.height} tiles` : `Layer ${i + 1}: not defined`;
    ui.layer.append(option);
  });
  const first = state.layers.findIndex((l) => l.defined);
  setState('ready');
  if (first < 0) {
    tell('The level defines no layer.', true);
    return;
  }
  ui.layer.value = String(first + 1);
  ui.layer.disabled = false;
  if (!tileset) {
    tell(`The tileset ${name} is missing: choose it (or drop it here) to complete the level.`, true);
    showLayer(first + 1);
    return;
  }
  ui.render.disabled = false;
  tell('Ready.');
  await showLayer(first + 1, reply.view);
  if (mine === state.choice && reply.view?.status === 0) tell('Ready.');
}

// Tilesets chosen after their level: the level shown is read again with
// them, as if they had been chosen together. False when no level is shown.
function complete(tilesets) {
  const level = state.level;
  if (!level || state.rendering) return false;
  choose([new File([level.bytes], level.name), ...tilesets], { keepLog: true });
  return true;
}

const pack = packPage({
  say,
  clearLog: () => messages.clear(),
  tell,
  setState,
  open: (files, options) => choose(files, options),
  complete,
  forget,
  running: () => state.rendering !== null,
  setRunning,
});

// The choosers are emptied once read, so that the same files chosen again
// (changed on disk meanwhile, say) are read again.
for (const chooser of [ui.files, ui.folder]) {
  chooser.addEventListener('change', () => {
    const files = [...chooser.files];
    chooser.value = '';
    pack.chosen(files);
  });
}
takeDrops(document, body, (transfer) => pack.dropped(transfer));

// ---------------------------------------------------------------------------
// Rendering.

// While a render runs the Render button stays where it is, focus and all,
// but does nothing.
function setRunning(running) {
  ui.render.setAttribute('aria-disabled', String(running));
  ui.cancel.hidden = !running;
}

async function render() {
  const { level, tileset } = state;
  if (!level || !tileset || state.rendering || ui.render.disabled) return;
  const n = Number(ui.layer.value);
  const layer = state.layers[n - 1];
  if (!layer || !layer.defined) return;
  resetResult();
  messages.clear();
  state.heldOutput = [];
  const job = new RenderJob(takeWorker(), layer.height, {
    onOutput: (fd, text) => {
      say(text, fd);
      if (fd === 2) messages.noteError(text);
    },
    onProgress: (rows) => {
      ui.progress.value = rows;
    },
  });
  ui.progress.max = Math.max(job.rows, 1);
  ui.progress.value = 0;
  state.rendering = job;
  setRunning(true);
  setState('running');
  tell(`Rendering layer ${n}…`);
  const name = `${baseName(level.name)}-layer${n}.png`;
  const started = new Date();
  const reply = await job.run({
    level: { name: level.name, bytes: level.bytes },
    tileset: { name: state.tilesetName, bytes: tileset.bytes },
    layer: n,
    dump: ui.dump.checked,
    picture: name,
  });
  state.rendering = null;
  setRunning(false);
  for (const [fd, text] of state.heldOutput) say(text, fd);
  state.heldOutput = [];
  if (job.cancelled) {
    say('Cancelled.\n');
    resetResult();
    setState('ready');
    tell('Cancelled.');
    return;
  }
  if (reply.kind !== 'reply') return crashed(reply.message);
  body.dataset.elapsed = String(Math.round(reply.elapsed));
  if (reply.dumps.length > 0) showDumps(reply.dumps, started);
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
  tell(`Done: ${layer.relatedWidth * 32} × ${layer.height * 32} pixels in ${(reply.elapsed / 1000).toFixed(2)} s.`);
}

function cancel() {
  pack.cancel();
  state.rendering?.cancel();
}

function showDumps(dumps, when) {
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
  const all = link(storedZip(dumps, when), `${baseName(state.level.name)}-streams.zip`, 'All of them, in one ZIP file');
  all.id = 'dumps-zip';
  ui.dumps.hidden = false;
}

ui.render.addEventListener('click', render);
ui.cancel.addEventListener('click', cancel);
ui.layer.addEventListener('keydown', (event) => {
  if (event.key === 'Enter') render();
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && (state.rendering || pack.running())) {
    event.preventDefault();
    cancel();
  }
});

// ---------------------------------------------------------------------------
// On a narrow screen the page scrolls: the view takes the room left below
// the bar, so that the layer is on screen at once, and the list follows.

const narrow = matchMedia('(max-width: 52rem)');
function placeStage() {
  if (!narrow.matches) {
    ui.stage.style.height = '';
    return;
  }
  const top = ui.stage.getBoundingClientRect().top + window.scrollY;
  ui.stage.style.height = `${Math.max(Math.floor(window.innerHeight - top - 8), 256)}px`;
}
new ResizeObserver(placeStage).observe($('bar'));
window.addEventListener('resize', placeStage);
narrow.addEventListener('change', placeStage);
placeStage();

state.spare = startWorker();

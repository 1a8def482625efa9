// The page: takes the level and its tileset out of the chosen files, has a
// worker read them as the tool does and shows the chosen layer at once
// (view.js, inspect.js); Render makes the PNG in a worker of its own, which
// Cancel ends. Its state is on <body>: data-state (idle, ready, running,
// done, failed), data-status (the last exit status), data-view (none,
// drawing, ready).
import { baseName, describeFiles, leftOut, sortFiles } from './files.js';
import { Inspector } from './inspect.js';
import { installed } from './install.js';
import { Client } from './rpc.js';
import { LayerView } from './view.js';
import { startWorker as startModule } from './workers.js';
import { storedZip } from './zip-write.js';
import { packPage } from './pack-page.js';

const $ = (id) => document.getElementById(id);
const body = document.body;
const input = $('files');
const drop = $('drop');
const layerSelect = $('layer');
const renderButton = $('render');
const cancelButton = $('cancel');
const dumpBox = $('dump');
const progress = $('progress');
const statusLine = $('status');
const log = $('log');
const download = $('download');
const zoomLevel = $('zoom-level');
const stage = $('stage');

// ---------------------------------------------------------------------------
// Workers: one for the view of the files chosen, one per render. A spare
// one is kept started, so that neither waits for a worker to load.

let spare = null;

function startWorker() {
  return new Client(startModule('worker.js'));
}

function takeWorker() {
  const worker = spare ?? startWorker();
  spare = startWorker();
  return worker;
}

// ---------------------------------------------------------------------------
// What the chosen files gave.

let choice = 0; // the number of the latest choice: replies to older ones are dropped
let viewer = null; // the view's worker
let level = null; // {name, bytes}
let tileset = null; // {name (the user's), bytes}
let tilesetName = ''; // the name the level gives its tileset
let layers = [];
let urls = [];

// The render that runs.
let rendering = null; // {worker, cancelled}
let rows = 0; // tile rows of the layer being drawn: one dot each
let dots = 0;
let drawing = false; // the run has printed "Cycling for": the dots that follow are rows
let line = ''; // standard output's line so far, until the rows begin
let errors = ''; // what the job wrote to standard error, up to its first line's end

function setState(state, status) {
  body.dataset.state = state;
  if (status === undefined) delete body.dataset.status;
  else body.dataset.status = String(status);
}

// The line beside the Render button, which is also the page's polite live
// region: the state in words, a failure in the tool's words, the summary.
function tell(text, failure = false) {
  statusLine.textContent = text;
  statusLine.classList.toggle('failure', failure);
}

// ---------------------------------------------------------------------------
// Messages.

let logText = [];
let logQueued = false;

function say(text, fd = 0) {
  logText.push({ text, fd });
  if (!logQueued) {
    logQueued = true;
    requestAnimationFrame(flushLog);
  }
}

// Output is appended once a frame, so that many small pieces (a dot per
// row) cost one layout, not one each.
function flushLog() {
  logQueued = false;
  for (const { text, fd } of logText) {
    const last = log.lastChild;
    if (last && Number(last.dataset.fd) === fd) {
      // Appended, not rewritten: a long log costs no more per piece.
      last.append(text);
    } else {
      const span = document.createElement('span');
      span.dataset.fd = String(fd);
      span.className = fd === 2 ? 'stderr' : fd === 1 ? 'stdout' : 'page';
      if (fd === 2) span.title = 'standard error';
      span.textContent = text;
      log.append(span);
    }
  }
  logText = [];
  log.scrollTop = log.scrollHeight;
}

function clearLog() {
  logText = [];
  log.textContent = '';
  errors = '';
}

// The first line the job wrote to standard error: its failure in the
// tool's words.
function noteError(text) {
  if (!errors.includes('\n')) errors += text;
}
const firstError = () => errors.split('\n')[0];

// Output of the view's worker. While a render runs, its output has the log
// to itself; the view's waits until the render ends.
let heldOutput = [];
function viewOutput(fd, text) {
  if (rendering) heldOutput.push([fd, text]);
  else {
    if (fd === 2) noteError(text);
    say(text, fd);
  }
}

function renderOutput(fd, text) {
  say(text, fd);
  if (fd === 2) noteError(text);
  if (fd !== 1) return;
  for (const c of text) {
    if (drawing) {
      if (c === '.') ++dots;
    } else if (c === '\n') {
      // The last line before the rows: "Cycling for N tiles."
      drawing = /^Cycling for \d+ tiles\.$/.test(line);
      line = '';
    } else {
      line += c;
    }
  }
  progress.value = Math.min(dots, rows);
}

// ---------------------------------------------------------------------------
// The view and the inspector.

const inspector = new Inspector($('inspect'), async (column, row) => {
  if (!viewer) return null;
  const reply = await viewer.request('cell', { column, row }, { key: 'cell' });
  return reply.kind === 'reply' ? reply.cell : undefined;
});

const view = new LayerView({
  canvas: $('view'),
  overlay: $('overlay'),
  source: async (scale, left, top, width, height) => {
    const worker = viewer;
    if (!worker) return null;
    const reply = await worker.request('pixels', { scale, left, top, width, height });
    return reply.kind === 'reply' && reply.rgba ? reply : null;
  },
  onState: (state) => {
    body.dataset.view = state;
  },
  onCell: (column, row) => inspector.name(column, row),
  onZoom: (z) => {
    zoomLevel.textContent = `${Math.round(z * 1000) / 10} %`;
  },
});

$('zoom-in').addEventListener('click', () => view.zoomStep(true));
$('zoom-out').addEventListener('click', () => view.zoomStep(false));
$('zoom-fit').addEventListener('click', () => view.fit());
$('zoom-actual').addEventListener('click', () => view.zoomTo(1));
$('grid').addEventListener('change', (event) => view.setGrid(event.target.checked));

// What the status line said before a layer failed to show, said again
// once one shows.
let beforeView = null;

// Shows layer |n| of the level chosen (already read by the worker when
// |shown| is given).
async function showLayer(n, shown = null) {
  const worker = viewer;
  const mine = choice;
  // The failure to tell is this layer's (unless the worker has already
  // shown it, as part of reading the files).
  if (!rendering && !shown) errors = '';
  inspector.clear();
  const layer = layers[n - 1];
  $('layer-size').textContent = layer ? `${layer.relatedWidth} × ${layer.height} tiles, ${layer.relatedWidth * 32} × ${layer.height * 32} pixels` : '';
  if (!worker || !tileset) return view.show(null);
  view.expect();
  const reply = shown ?? (await worker.request('layer', { layer: n }, { key: 'layer', onOutput: viewOutput }));
  if (mine !== choice || worker !== viewer || Number(layerSelect.value) !== n) return;
  if (reply.kind === 'superseded') return;
  if (reply.kind === 'failed' || reply.kind === 'ended') {
    say(`The page's worker failed: ${reply.message}\n`, 2);
    return view.show(null);
  }
  if (reply.status !== 0) {
    view.show(null);
    if (!rendering) {
      beforeView ??= { text: statusLine.textContent, failure: statusLine.classList.contains('failure') };
      tell(firstError() || 'This layer cannot be shown.', true);
    }
    return;
  }
  if (beforeView && !rendering) tell(beforeView.text, beforeView.failure);
  beforeView = null;
  view.show({ columns: reply.columns, rows: reply.rows });
}

layerSelect.addEventListener('change', () => showLayer(Number(layerSelect.value)));

// ---------------------------------------------------------------------------
// Choosing files.

function resetResult() {
  for (const url of urls) URL.revokeObjectURL(url);
  urls = [];
  download.hidden = true;
  download.removeAttribute('href');
  $('dump-list').textContent = '';
  $('dumps').hidden = true;
  progress.value = 0;
  progress.max = 1;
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

// Forgets the level shown, if any (its view's worker ended, the layer list
// emptied); replies still to come for it are dropped. The number of the
// choice that follows.
function forget() {
  const mine = ++choice;
  beforeView = null;
  viewer?.end();
  viewer = null;
  resetResult();
  level = null;
  tileset = null;
  layers = [];
  layerSelect.textContent = '';
  layerSelect.disabled = true;
  renderButton.disabled = true;
  $('layer-size').textContent = '';
  $('level-name').textContent = 'none';
  $('tileset-name').textContent = 'none';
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
  if (rendering) {
    // Visibly: the files stay as they were until the render is over.
    say(`${files.length === 1 ? 'That file was' : 'Those files were'} not taken: a render is running (Escape cancels it).\n`);
    tell('A render is running: cancel it (Escape) before choosing other files.', true);
    return;
  }
  const mine = forget();
  if (!keepLog) clearLog();
  setState('idle');
  tell('Reading the files…');

  const read = [];
  for (const file of files) {
    const bytes = await file.arrayBuffer();
    if (mine !== choice) return; // newer files were chosen meanwhile
    read.push({ name: file.name, bytes });
  }
  const { levels, tilesets, others } = sortFiles(read);
  if (others.length > 0) say(`${leftOut(others.map((f) => f.name))}\n`);
  if (tilesets.length > 0) $('tileset-name').textContent = describeFiles(tilesets);
  if (levels.length === 0) return refuse('No level among the chosen files.');
  if (levels.length > 1) {
    return refuse(`${levels.length} levels among the chosen files (${describeFiles(levels)}); choose one level and its tileset.`);
  }
  level = levels[0];
  $('level-name').textContent = level.name;

  tell('Reading the level…');
  viewer = takeWorker();
  // Copies for the worker: the page keeps its own for the renders.
  const reply = await viewer.request(
    'open',
    { level: { name: level.name, bytes: level.bytes }, tilesets },
    { onOutput: viewOutput },
  );
  if (mine !== choice) return;
  if (reply.kind !== 'reply') return crashed(reply.message);
  if (reply.status !== 0) {
    setState('failed', reply.status);
    tell(firstError() || 'The level cannot be read.', true);
    return;
  }
  tilesetName = reply.tilesetName;
  layers = reply.layers;
  if (reply.note) say(`${reply.note}\n`);
  tileset = tilesets.find((t) => t.name === reply.tileset) ?? null;
  if (tileset) {
    $('tileset-name').textContent = tileset.name === tilesetName ? tilesetName : `${tileset.name}, used as ${tilesetName}`;
  } else {
    $('tileset-name').textContent = `missing: ${tilesetName}`;
  }

  layers.forEach((l, i) => {
    const option = document.createElement('option');
    option.value = String(i + 1);
    option.disabled = !l.defined;
    option.textContent = l.defined ? `Layer ${i + 1}: ${l.relatedWidth} × ${l.height} tiles` : `Layer ${i + 1}: not defined`;
    layerSelect.append(option);
  });
  const first = layers.findIndex((l) => l.defined);
  setState('ready');
  if (first < 0) {
    tell('The level defines no layer.', true);
    return;
  }
  layerSelect.value = String(first + 1);
  layerSelect.disabled = false;
  if (!tileset) {
    tell(`The tileset ${tilesetName} is missing: choose it together with the level.`, true);
    showLayer(first + 1);
    return;
  }
  renderButton.disabled = false;
  tell('Ready.');
  await showLayer(first + 1, reply.view);
  if (mine === choice && reply.view?.status === 0) tell('Ready.');
}

const pack = packPage({
  say,
  clearLog,
  tell,
  setState,
  open: (files, options) => choose(files, options),
  forget,
  running: () => rendering !== null,
  setRunning,
});
input.addEventListener('change', () => pack.chosen(input.files));
// Files opened with the installed page, from the file manager.
installed((files) => pack.chosen(files));
$('folder').addEventListener('change', (event) => pack.chosen(event.target.files));
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
}
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  pack.dropped(event.dataTransfer);
});

// ---------------------------------------------------------------------------
// Rendering.

// While a render runs the Render button stays where it is, focus and all,
// but does nothing.
function setRunning(running) {
  renderButton.setAttribute('aria-disabled', String(running));
  cancelButton.hidden = !running;
}

async function render() {
  if (!level || !tileset || rendering || renderButton.disabled) return;
  const n = Number(layerSelect.value);
  const layer = layers[n - 1];
  if (!layer || !layer.defined) return;
  resetResult();
  clearLog();
  heldOutput = [];
  rows = Math.max(layer.height, 0);
  dots = 0;
  drawing = false;
  line = '';
  progress.max = Math.max(rows, 1);
  progress.value = 0;
  const job = { worker: takeWorker(), cancelled: false };
  rendering = job;
  setRunning(true);
  setState('running');
  tell(`Rendering layer ${n}…`);
  const name = `${baseName(level.name)}-layer${n}.png`;
  const started = new Date();
  const reply = await job.worker.request(
    'render',
    {
      level: { name: level.name, bytes: level.bytes },
      tileset: { name: tilesetName, bytes: tileset.bytes },
      layer: n,
      dump: dumpBox.checked,
      picture: name,
    },
    { onOutput: renderOutput },
  );
  // The render's instance goes with its worker, whatever the outcome.
  job.worker.end();
  rendering = null;
  setRunning(false);
  for (const [fd, text] of heldOutput) say(text, fd);
  heldOutput = [];
  if (job.cancelled) {
    say('Cancelled.\n');
    progress.value = 0;
    setState('ready');
    tell('Cancelled.');
    return;
  }
  if (reply.kind !== 'reply') return crashed(reply.message);
  body.dataset.elapsed = String(Math.round(reply.elapsed));
  if (reply.dumps.length > 0) showDumps(reply.dumps, started);
  if (reply.status !== 0 || !reply.picture) {
    setState('failed', reply.status);
    tell(firstError() || `Failed, exit status ${reply.status}.`, true);
    return;
  }
  progress.value = progress.max;
  const url = URL.createObjectURL(new Blob([reply.picture.bytes], { type: 'image/png' }));
  urls.push(url);
  download.href = url;
  download.download = name;
  download.textContent = `Download ${name}`;
  download.hidden = false;
  setState('done', reply.status);
  tell(`Done: ${layer.relatedWidth * 32} × ${layer.height * 32} pixels in ${(reply.elapsed / 1000).toFixed(2)} s.`);
}

function cancel() {
  pack.cancel();
  if (!rendering) return;
  rendering.cancelled = true;
  rendering.worker.end();
}

function showDumps(dumps, when) {
  const list = $('dump-list');
  const link = (blob, name, text) => {
    const url = URL.createObjectURL(blob);
    urls.push(url);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.textContent = text;
    const li = document.createElement('li');
    li.append(a);
    list.append(li);
    return a;
  };
  for (const d of dumps) link(new Blob([d.bytes], { type: 'application/octet-stream' }), d.name, `${d.name} (${d.bytes.byteLength} bytes)`);
  const all = link(storedZip(dumps, when), `${baseName(level.name)}-streams.zip`, 'All of them, in one ZIP file');
  all.id = 'dumps-zip';
  $('dumps').hidden = false;
}

renderButton.addEventListener('click', render);
cancelButton.addEventListener('click', cancel);
layerSelect.addEventListener('keydown', (event) => {
  if (event.key === 'Enter') render();
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && (rendering || pack.running())) {
    event.preventDefault();
    cancel();
  }
});

// ---------------------------------------------------------------------------
// On a narrow screen the view takes the room left below the controls, so
// that the layer is on screen without scrolling.

const narrow = matchMedia('(max-width: 52rem)');
function placeStage() {
  if (!narrow.matches) {
    stage.style.height = '';
    return;
  }
  const top = stage.getBoundingClientRect().top + window.scrollY;
  stage.style.height = `${Math.max(Math.floor(window.innerHeight - top - 8), 256)}px`;
}
new ResizeObserver(placeStage).observe($('panel'));
window.addEventListener('resize', placeStage);
narrow.addEventListener('change', placeStage);
placeStage();

spare = startWorker();

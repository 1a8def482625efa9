// The page: picks the level and its tileset out of the chosen files, asks
// the worker what the level holds, renders the chosen layer there, and
// shows the picture. Its state is on <body data-state>: idle, ready,
// running, done or failed; data-status holds the last run's exit status.

const $ = (id) => document.getElementById(id);
const body = document.body;
const input = $('files');
const drop = $('drop');
const layerSelect = $('layer');
const renderButton = $('render');
const dumpBox = $('dump');
const progress = $('progress');
const statusLine = $('status');
const log = $('log');
const picture = $('picture');
const viewer = $('viewer');
const download = $('download');
const zoomLevel = $('zoom-level');

import { packPage } from './pack-page.js';

const worker = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });

// What the chosen files gave: the level, the tileset the level names, the
// layer table; the picture of the last run.
let level = null; // {name, bytes}
let tileset = null; // {name (as the level names it), file (the user's name), bytes}
let tilesetName = '';
let layers = [];
let pictureUrl = null;
let dumpUrls = [];
let pending = null; // the resolver of the job in the worker
let rows = 0; // tile rows of the layer being drawn: one dot each
let dots = 0;
let drawing = false; // the run has printed "Cycling for": the dots that follow are rows

function setState(state, status) {
  body.dataset.state = state;
  if (status === undefined) delete body.dataset.status;
  else body.dataset.status = String(status);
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
      last.textContent += text;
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
}

let line = ''; // standard output's line so far, until the rows begin

function output(fd, text) {
  say(text, fd);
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
// The worker.

worker.onmessage = (event) => {
  const m = event.data;
  if (m.type === 'output') {
    output(m.fd, m.text);
  } else if (pending) {
    const resolve = pending;
    pending = null;
    resolve(m);
  }
};
worker.onerror = (event) => {
  say(`The page's worker failed: ${event.message}\n`, 2);
  if (pending) {
    const resolve = pending;
    pending = null;
    resolve({ type: 'crashed', message: event.message });
  }
};

function ask(job, transfer = []) {
  return new Promise((resolve) => {
    pending = resolve;
    worker.postMessage(job, transfer);
  });
}

// ---------------------------------------------------------------------------
// Choosing files.

// What a file is, by the magic at offset 180 of the container.
function kindOf(bytes) {
  if (bytes.byteLength < 184) return null;
  const magic = String.fromCharCode(...new Uint8Array(bytes, 180, 4));
  return magic === 'LEVL' ? 'level' : magic === 'TILE' ? 'tileset' : null;
}

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function resetResult() {
  if (pictureUrl) URL.revokeObjectURL(pictureUrl);
  pictureUrl = null;
  picture.removeAttribute('src');
  download.hidden = true;
  download.removeAttribute('href');
  for (const url of dumpUrls) URL.revokeObjectURL(url);
  dumpUrls = [];
  $('dump-list').textContent = '';
  $('dumps').hidden = true;
  progress.value = 0;
  progress.max = 1;
  picture.style.width = '';
  picture.style.height = '';
  zoomLevel.textContent = '';
}

function refuse(message) {
  say(`${message}\n`, 0);
  setState('failed', 1);
  statusLine.textContent = 'Nothing to render.';
}

// Shows the level among |fileList| (its tilesets beside it); the pack
// hands a level over so, once it has read what was chosen. With |keepLog|
// the pack's own notes stay in the log.
async function choose(fileList, { keepLog = false } = {}) {
  const files = [...fileList];
  // One job at a time: files dropped while a layer is drawn wait for it.
  if (files.length === 0 || rendering) return;
  resetResult();
  if (!keepLog) clearLog();
  level = null;
  tileset = null;
  layers = [];
  layerSelect.textContent = '';
  layerSelect.disabled = true;
  renderButton.disabled = true;
  $('level-name').textContent = 'none';
  $('tileset-name').textContent = 'none';
  setState('idle');

  const levels = [];
  const tilesets = [];
  for (const file of files) {
    const bytes = await file.arrayBuffer();
    const kind = kindOf(bytes);
    if (kind === 'level') levels.push({ name: file.name, bytes });
    else if (kind === 'tileset') tilesets.push({ file: file.name, bytes });
    else say(`${file.name}: neither a level nor a tileset (no LEVL or TILE at offset 180); left out.\n`);
  }
  if (levels.length === 0) return refuse('No level among the chosen files.');
  if (levels.length > 1) {
    return refuse(`${levels.length} levels among the chosen files (${levels.map((l) => l.name).join(', ')}); choose one level and its tileset.`);
  }
  level = levels[0];
  $('level-name').textContent = level.name;

  statusLine.textContent = 'Reading the level…';
  const reply = await ask({ job: 'inspect', level: { name: level.name, bytes: level.bytes } });
  if (reply.type === 'crashed') return crashed(reply);
  if (reply.status !== 0) {
    setState('failed', reply.status);
    statusLine.textContent = 'The level cannot be read.';
    return;
  }
  tilesetName = reply.tileset;
  layers = reply.layers;

  // The tileset goes under the name the level gives, whatever the file is
  // called here; with several, the one of that name.
  const named = tilesets.find((t) => t.file === tilesetName);
  if (named) tileset = named;
  else if (tilesets.length === 1) tileset = tilesets[0];
  else if (tilesets.length > 1) say(`${tilesets.length} tilesets chosen and none named ${tilesetName}; none used.\n`);
  if (tileset) {
    $('tileset-name').textContent =
      tileset.file === tilesetName ? tilesetName : `${tileset.file}, used as ${tilesetName}`;
  } else {
    $('tileset-name').textContent = `none chosen (the level names ${tilesetName})`;
  }

  layers.forEach((l, i) => {
    const option = document.createElement('option');
    option.value = String(i + 1);
    option.disabled = !l.defined;
    option.textContent = l.defined
      ? `Layer ${i + 1}: ${l.related} × ${l.height} tiles (${l.related * 32} × ${l.height * 32} pixels)`
      : `Layer ${i + 1}: not defined`;
    layerSelect.append(option);
  });
  const first = layers.findIndex((l) => l.defined);
  if (first >= 0) {
    layerSelect.value = String(first + 1);
    layerSelect.disabled = false;
    renderButton.disabled = false;
    statusLine.textContent = 'Ready.';
  } else {
    statusLine.textContent = 'The level defines no layer.';
  }
  setState('ready');
}

const pack = packPage({
  say,
  clearLog,
  setState,
  open: (files, options) => choose(files, options),
  running: () => rendering,
});
input.addEventListener('change', () => pack.chosen(input.files));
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

function crashed(reply) {
  say(`The page's worker failed: ${reply.message}\n`, 2);
  setState('failed');
  statusLine.textContent = 'Failed.';
}

let rendering = false;

async function render() {
  if (!level || body.dataset.state === 'running') return;
  const n = Number(layerSelect.value);
  const layer = layers[n - 1];
  if (!layer || !layer.defined) return;
  resetResult();
  clearLog();
  rows = Math.max(layer.height, 0);
  dots = 0;
  drawing = false;
  line = '';
  progress.max = Math.max(rows, 1);
  progress.value = 0;
  renderButton.disabled = true;
  layerSelect.disabled = true;
  input.disabled = true;
  rendering = true;
  setState('running');
  statusLine.textContent = `Rendering layer ${n}…`;
  const name = `${baseName(level.name)}-layer${n}.png`;
  const reply = await ask({
    job: 'render',
    level: { name: level.name, bytes: level.bytes },
    tileset: tileset ? { name: tilesetName, bytes: tileset.bytes } : null,
    layer: n,
    dump: dumpBox.checked,
    picture: name,
  });
  rendering = false;
  renderButton.disabled = false;
  layerSelect.disabled = false;
  input.disabled = false;
  if (reply.type === 'crashed') return crashed(reply);
  body.dataset.elapsed = String(Math.round(reply.elapsed));
  if (reply.dumps.length > 0) showDumps(reply.dumps);
  if (reply.status !== 0 || !reply.picture) {
    setState('failed', reply.status);
    statusLine.textContent = `Failed, exit status ${reply.status}.`;
    return;
  }
  progress.value = progress.max;
  const blob = new Blob([reply.picture.bytes], { type: 'image/png' });
  pictureUrl = URL.createObjectURL(blob);
  download.href = pictureUrl;
  download.download = name;
  download.textContent = `Download ${name}`;
  download.hidden = false;
  picture.alt = `Layer ${n} of ${level.name}`;
  // Decoded off the page's thread before it is shown: a large picture
  // decoded at its first paint would hold the page up.
  const decoded = new Image();
  decoded.src = pictureUrl;
  await decoded.decode().catch(() => {});
  picture.src = pictureUrl;
  await picture.decode().catch(() => {});
  fit();
  setState('done', reply.status);
  statusLine.textContent =
    `Done: ${picture.naturalWidth} × ${picture.naturalHeight} pixels in ${(reply.elapsed / 1000).toFixed(2)} s.`;
}

function showDumps(dumps) {
  const list = $('dump-list');
  const link = (bytes, name, text) => {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    dumpUrls.push(url);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.textContent = text;
    const li = document.createElement('li');
    li.append(a);
    list.append(li);
    return a;
  };
  for (const d of dumps) link(d.bytes, d.name, `${d.name} (${d.bytes.byteLength} bytes)`);
  const all = link(storedZip(dumps), `${baseName(level.name)}-streams.zip`, 'All of them, in one ZIP file');
  all.id = 'dumps-zip';
  $('dumps').hidden = false;
}

// A ZIP archive of |files| ({name, bytes}), stored without compression:
// the files as written, under their names, in one download.
function storedZip(files) {
  const encoder = new TextEncoder();
  const parts = [];
  const directory = [];
  let offset = 0;
  for (const f of files) {
    const name = encoder.encode(f.name);
    const data = new Uint8Array(f.bytes);
    const crc = crc32(data);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true); // local file header
    local.setUint16(4, 20, true); // version needed: 2.0
    local.setUint16(8, 0, true); // stored
    local.setUint32(14, crc, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, data.length, true);
    local.setUint16(26, name.length, true);
    parts.push(local, name, data);
    const central = new DataView(new ArrayBuffer(46));
    central.setUint32(0, 0x02014b50, true); // central directory header
    central.setUint16(4, 20, true);
    central.setUint16(6, 20, true);
    central.setUint32(16, crc, true);
    central.setUint32(20, data.length, true);
    central.setUint32(24, data.length, true);
    central.setUint16(28, name.length, true);
    central.setUint32(42, offset, true);
    directory.push(central, name);
    offset += 30 + name.length + data.length;
  }
  const size = directory.reduce((n, p) => n + p.byteLength, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true); // end of central directory
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, size, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...directory, end]);
}

let crcTable = null;
function crc32(bytes) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

renderButton.addEventListener('click', render);
layerSelect.addEventListener('keydown', (event) => {
  if (event.key === 'Enter') render();
});

// ---------------------------------------------------------------------------
// Zoom: the picture is scaled by whole CSS pixels' worth, drawn without
// smoothing (style.css), so that every tile pixel stays a sharp square.

let zoom = 1;
const STEPS = [1 / 16, 1 / 8, 1 / 4, 1 / 2, 1, 2, 3, 4, 6, 8, 12, 16];

function setZoom(z) {
  zoom = Math.min(Math.max(z, 1 / 64), 32);
  if (picture.naturalWidth) {
    picture.style.width = `${picture.naturalWidth * zoom}px`;
    picture.style.height = `${picture.naturalHeight * zoom}px`;
  }
  zoomLevel.textContent = `${Math.round(zoom * 1000) / 10} %`;
}

function fit() {
  if (!picture.naturalWidth) return;
  const w = viewer.clientWidth - 2;
  const h = Math.max(viewer.clientHeight - 2, 200);
  setZoom(Math.min(w / picture.naturalWidth, h / picture.naturalHeight));
}

function zoomIn() {
  setZoom(STEPS.find((s) => s > zoom * 1.001) ?? zoom);
}
function zoomOut() {
  setZoom([...STEPS].reverse().find((s) => s < zoom / 1.001) ?? zoom);
}

$('zoom-in').addEventListener('click', zoomIn);
$('zoom-out').addEventListener('click', zoomOut);
$('zoom-fit').addEventListener('click', fit);
$('zoom-actual').addEventListener('click', () => setZoom(1));
viewer.addEventListener('keydown', (event) => {
  const keys = { '+': zoomIn, '=': zoomIn, '-': zoomOut, 0: fit, 1: () => setZoom(1) };
  const action = keys[event.key];
  if (action) {
    event.preventDefault();
    action();
  }
});

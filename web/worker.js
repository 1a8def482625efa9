// Runs the tool for the page, off the page's thread. Every job gets a fresh
// instance of the core, with its own in-memory file system, so that no run
// sees what an earlier one left; the compiled code is kept between jobs.
//
// Messages in:  {job: 'inspect', level: {name, bytes}}
//               {job: 'render', level, tileset: {name, bytes} | null, layer, dump}
// Messages out: {type: 'output', fd: 1 | 2, text}   as the run writes it
//               {type: 'inspected', status, tileset, layers}
//               {type: 'rendered', status, elapsed (ms of the run), picture: {name, bytes} | null,
//                dumps: [{name, bytes}]}
//               {type: 'crashed', message}           the core itself failed
import createTolvan from './tolvan-core.js';

const wasmUrl = new URL('tolvan-core.wasm', import.meta.url);
let compiled = null;

function compile() {
  if (!compiled) {
    compiled = fetch(wasmUrl)
      .then((response) => {
        if (!response.ok) throw new Error(`${wasmUrl.pathname}: ${response.status}`);
        return response.arrayBuffer();
      })
      .then((bytes) => WebAssembly.compile(bytes));
  }
  return compiled;
}

// Bytes of one descriptor, passed on at each line end and each progress dot,
// so that the page sees a row's dot as soon as the row is drawn.
class Channel {
  constructor(fd) {
    this.fd = fd;
    this.bytes = [];
    this.decoder = new TextDecoder();
  }
  put(byte) {
    this.bytes.push(byte);
    if (byte === 10 || byte === 46 || this.bytes.length >= 4096) this.flush();
  }
  flush() {
    if (this.bytes.length === 0) return;
    const text = this.decoder.decode(new Uint8Array(this.bytes), { stream: true });
    this.bytes = [];
    if (text) postMessage({ type: 'output', fd: this.fd, text });
  }
}

async function instantiate() {
  const module = await compile();
  const out = new Channel(1);
  const err = new Channel(2);
  const core = await createTolvan({
    noInitialRun: true,
    stdout: (byte) => out.put(byte),
    stderr: (byte) => err.put(byte),
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance, module));
      return {};
    },
  });
  core.FS.mkdir('/work');
  core.FS.chdir('/work');
  core.flushOutput = () => {
    out.flush();
    err.flush();
  };
  return core;
}

// A C string on the core's heap; the caller frees it.
function cString(core, text) {
  const size = core.lengthBytesUTF8(text) + 1;
  const at = core._malloc(size);
  core.stringToUTF8(text, at, size);
  return at;
}

function runTool(core, args) {
  const strings = args.map((a) => cString(core, a));
  const argv = core._malloc(4 * (strings.length + 1));
  strings.forEach((s, i) => core.setValue(argv + 4 * i, s, 'i32'));
  core.setValue(argv + 4 * strings.length, 0, 'i32');
  try {
    return core._tolvan_run(strings.length, argv);
  } finally {
    strings.forEach((s) => core._free(s));
    core._free(argv);
  }
}

function readIfThere(core, name) {
  try {
    return core.FS.readFile(name);
  } catch {
    return null;
  }
}

const DUMP_NAMES = [1, 2, 3, 4].map((n) => `out-lvl-${n}.txt`)
  .concat([1, 2, 3, 4].map((n) => `out-tset-${n}.txt`));

async function inspect({ level }) {
  const core = await instantiate();
  core.FS.writeFile(level.name, new Uint8Array(level.bytes));
  const path = cString(core, level.name);
  const status = core._tolvan_inspect(path);
  core._free(path);
  core.flushOutput();
  const layers = [];
  for (let n = 1; n <= 8; ++n) {
    layers.push({
      defined: core._tolvan_layer(n, 0) === 1,
      width: core._tolvan_layer(n, 1),
      related: core._tolvan_layer(n, 2),
      height: core._tolvan_layer(n, 3),
    });
  }
  const tileset = status === 0 ? core.UTF8ToString(core._tolvan_tileset_name()) : '';
  postMessage({ type: 'inspected', status, tileset, layers });
}

async function render({ level, tileset, layer, dump, picture }) {
  const core = await instantiate();
  core.FS.writeFile(level.name, new Uint8Array(level.bytes));
  // The tileset under the name the level gives, beside the level, where
  // the tool looks for it. A level that names its own file as its tileset
  // gets itself, as it would on a disk.
  if (tileset && tileset.name !== level.name) core.FS.writeFile(tileset.name, new Uint8Array(tileset.bytes));
  const args = ['tolvan2png'];
  if (dump) args.push('/D');
  args.push(String(layer), level.name, picture);
  const started = performance.now();
  const status = runTool(core, args);
  const elapsed = performance.now() - started;
  core.flushOutput();
  const bytes = status === 0 ? readIfThere(core, picture) : null;
  const dumps = [];
  if (dump) {
    for (const name of DUMP_NAMES) {
      const data = readIfThere(core, name);
      if (data) dumps.push({ name, bytes: data.buffer });
    }
  }
  const transfer = dumps.map((d) => d.bytes);
  if (bytes) transfer.push(bytes.buffer);
  postMessage(
    {
      type: 'rendered',
      status,
      elapsed,
      picture: bytes ? { name: picture, bytes: bytes.buffer } : null,
      dumps,
    },
    transfer,
  );
}

onmessage = async (event) => {
  try {
    if (event.data.job === 'inspect') await inspect(event.data);
    else if (event.data.job === 'render') await render(event.data);
  } catch (error) {
    postMessage({ type: 'crashed', message: String(error && error.message ? error.message : error) });
  }
};

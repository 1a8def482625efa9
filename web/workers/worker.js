// The tool's core for the page, off the page's thread. A worker holds one
// instance of the core with its own in-memory file system, and serves
// either one view (the level chosen, read as a run reads it, and the
// layer shown, drawn piece by piece) or one render (the tool's run): the
// page ends the worker when the view is replaced or the render is over or
// cancelled, and every byte of the instance goes with it. A pack's pool
// also has one worker read one level's facts or thumbnail after another,
// and run one of All layers' runs after another: each open and each render
// starts from an empty working directory, so that nothing of an earlier
// request is found by a later one.
//
// Requests (rpc.js), and the fields of their answers:
//   open    {level: {name, bytes}, tilesets: [{name, bytes}], folder: [name] | null, unasked}
//           -> {status, outcome, tilesetName, layers: [{defined, width, relatedWidth, height}],
//               tileset: name of the file used | null, view: {layer, status, outcome, columns, rows, baseScale} | null,
//               constants: the core's tile_side and repair bits (tolvan_constants)}
//           reads the level beside |tilesets| (its folder, each under its own name;
//           |unasked|: for a pack's list and thumbnails, under the core's budget for
//           what nobody asked for one by one); |tileset| is the file the core takes
//           for the tileset among them (or, given |folder|, among those names, and
//           no layer is shown); when there is one, shows the first defined layer
//   layer   {layer} -> {status, outcome, columns, rows, baseScale}  shows another layer
//           (baseScale: the core's overview scale that fits the layer in one piece of the view)
//   overview {side} -> {scale, width, height}   the overview of the layer shown that fits side
//   pixels  {scale, left, top, width, height} -> {width, height, rgba (transferred)}
//   cell    {column, row} -> {cell: {reference, flipped, ...} | null}
//   names   {names: [path], quote: [text]} -> {portable: [path], quoted: [text]}
//           the names of what the page writes, by the core's rule
//   render  {level, tileset: {name, bytes} | null, layer, dump, picture}
//           -> {status, elapsed (ms of the run), picture: {name, bytes} | null, dumps: [{name, bytes}]}
//           (outcome: the name of the core's outcome of the read or view)
// The level's own facts, in open's answer once it is read (levelFacts):
//           levelName (its header's), hidden, version (the header's 16-bit field,
//           signed), recordedSize (the file size its header records)
// The tileset of the layer shown, as a view of its own:
//   slots   {} -> {slots}                                           0 while no layer is shown
//   tiles   {first, count} -> {first, count, rgba (transferred) | null}
//           the images of slots first .. first + count - 1, 32 x 32 each, one under the other
//   drawing {slot} -> {count}                                       cells of the layer that draw it
//   mask    {slot, left, top, columns, rows} -> {left, top, columns, rows, mask (transferred) | null}
//           a byte per cell of that region (clipped to the layer): 1 where it draws the slot
// The tool's messages come as the request runs, each with its kind and
// the stream the command line writes it to (the core's table of kinds,
// tolvan_message_kinds: an error fd 2, every other kind fd 1), and the rows
// of tiles drawn as progress.
import createTolvan from './tolvan-core.js';
import { PIECE_SIDE } from '../page/constants.js';
import { foldCase } from '../pack/pack.js';
import { serve } from './rpc.js';
import { kindOf, listing, messageKinds } from './boundary.js';

const wasmUrl = new URL('tolvan-core.wasm', import.meta.url);

// The events of the request that runs (rpc.js's serve), and the core's
// kinds of message by number, with their streams.
let events = null;
let kinds = null;

function message(kind, text) {
  kinds ??= messageKinds(core.UTF8ToString(core._tolvan_message_kinds()));
  const { name, fd } = kindOf(kinds, kind);
  events?.output(fd, text, name);
}

// The instance, made as soon as the worker starts, so that a request finds
// it ready.
const instance = (async () => {
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`${wasmUrl.pathname}: ${response.status}`);
  const module = await WebAssembly.compile(await response.arrayBuffer());
  const core = await createTolvan({
    noInitialRun: true,
    // The core's sink: each message and each row of tiles as it comes.
    tolvanMessage: message,
    tolvanProgress: (done, total) => events?.progress(done, total),
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((made) => done(made, module));
      return {};
    },
  });
  core.FS.mkdir('/work');
  core.FS.chdir('/work');
  return core;
})();
let core = null;

// Runs |job| with the core's messages and progress going to |to|.
async function withEvents(to, job) {
  core = await instance;
  events = to;
  try {
    return job();
  } finally {
    events = null;
  }
}

// The file-system error |error| in the tool's own words, as after a system
// error's colon; other errors as they are.
function describe(error) {
  if (core && error instanceof core.FS.ErrnoError) return core.UTF8ToString(core._tolvan_error_text(error.errno));
  return String(error?.message ?? error);
}

// A C string on the core's heap; the caller frees it.
function cString(text) {
  const size = core.lengthBytesUTF8(text) + 1;
  const at = core._malloc(size);
  core.stringToUTF8(text, at, size);
  return at;
}

// The index among |names| of the tileset that the level names (the C
// string at |name|), by the core's rule: the names cross as lengths and
// bytes (boundary.js's listing), never joined by a separator.
function chooseTileset(name, names) {
  const { lengths, bytes } = listing(names);
  const at = core._malloc(Math.max(1, lengths.byteLength + bytes.length));
  if (!at) return -3;
  try {
    core.HEAPU32.set(lengths, at / 4);
    core.HEAPU8.set(bytes, at + lengths.byteLength);
    return core._tolvan_choose_tileset(name, names.length, at, at + lengths.byteLength);
  } finally {
    core._free(at);
  }
}

function withString(text, use) {
  const at = cString(text);
  try {
    return use(at);
  } finally {
    core._free(at);
  }
}

// Places |bytes| under |name| in the working directory. A name the file
// system will not take (a folder's name, say) is left without a file: the
// tool then finds none there and says so in its own words, as it would on
// a disk.
function place(name, bytes) {
  try {
    core.FS.writeFile(name, new Uint8Array(bytes));
  } catch (error) {
    if (!(error instanceof core.FS.ErrnoError)) throw error;
  }
}

// Removes every file of the working directory (the tool writes only
// files there, under plain names).
function emptyWork() {
  for (const name of core.FS.readdir('.')) {
    if (name !== '.' && name !== '..') core.FS.unlink(name);
  }
}

function readIfThere(name) {
  try {
    return core.FS.readFile(name);
  } catch (error) {
    if (!(error instanceof core.FS.ErrnoError)) throw error;
    return null;
  }
}

// The view's state: the level's file name, as the stages are given it.
let levelName = null;

// The core's values that the page's drawing needs (tolvan_constants).
let values = null;
const constants = () => (values ??= JSON.parse(core.UTF8ToString(core._tolvan_constants())));

// The name of the outcome of the last read or view (the core's
// vocabulary: "done", "out_of_memory", "over_budget", ...).
const outcome = () => core.UTF8ToString(core._tolvan_outcome());

function showLayer(layer) {
  const status = withString(levelName, (path) => core._tolvan_view_layer(path, layer));
  const columns = status === 0 ? core._tolvan_view_columns() : 0;
  const rows = status === 0 ? core._tolvan_view_rows() : 0;
  const tile = constants().tile_side;
  // The coarsest scale the view draws: the whole layer's overview in one
  // piece, by the core's rule.
  const baseScale = status === 0 ? core._tolvan_overview_scale(columns * tile, rows * tile, PIECE_SIDE) : 0;
  return { status, outcome: outcome(), columns, rows, baseScale };
}

let cellFields = null;

const handlers = {
  open: ({ level, tilesets, folder = null, unasked = false }, sent) =>
    withEvents(sent, () => {
      levelName = level.name;
      emptyWork();
      // The files chosen with the level are its folder: the tool finds its
      // tileset there by its own rule. The level last, so that a level
      // that names its own file as its tileset gets itself, as on a disk.
      for (const t of tilesets) place(t.name, t.bytes);
      place(level.name, level.bytes);
      const status = withString(level.name, (path) => core._tolvan_read_level(path, unasked ? 1 : 0));
      if (status !== 0) return { status, outcome: outcome(), constants: constants() };
      const tilesetName = core.UTF8ToString(core._tolvan_tileset_name());
      const layers = [];
      for (let n = 1; n <= 8; ++n) {
        layers.push({
          defined: core._tolvan_layer_defined(n) === 1,
          width: core._tolvan_layer_width(n),
          relatedWidth: core._tolvan_layer_related_width(n),
          height: core._tolvan_layer_height(n),
        });
      }
      // Which file the tool takes as the tileset: the core's choice among
      // the names of the level's folder (|folder|, a pack's, or the
      // working directory's).
      const names = folder ?? core.FS.readdir('.').filter((n) => n !== '.' && n !== '..');
      const chosen = withString(tilesetName, (name) => chooseTileset(name, names));
      const tileset = chosen >= 0 ? names[chosen] : null;
      const first = layers.findIndex((l) => l.defined) + 1;
      const view = tileset !== null && !folder && first > 0 ? { layer: first, ...showLayer(first) } : null;
      return { status, tilesetName, layers, tileset, view, constants: constants(), ...levelFacts() };
    }),

  layer: ({ layer }, sent) => withEvents(sent, () => showLayer(layer)),

  // The scale and size of the averaged overview of the layer shown that
  // fits |side| pixels a side: the core's overview_scale and
  // overview_side.
  overview: async ({ side }) => {
    core = await instance;
    const columns = core._tolvan_view_columns();
    const rows = core._tolvan_view_rows();
    const tile = constants().tile_side;
    const scale = core._tolvan_overview_scale(columns * tile, rows * tile, side);
    return { scale, width: core._tolvan_overview_side(columns, scale), height: core._tolvan_overview_side(rows, scale) };
  },

  pixels: async ({ scale, left, top, width, height }) => {
    core = await instance;
    const at = core._tolvan_view_pixels(scale, left, top, width, height);
    if (!at) return { width: 0, height: 0, rgba: null };
    const w = core._tolvan_view_pixels_width();
    const h = core._tolvan_view_pixels_height();
    const rgba = core.HEAPU8.slice(at, at + w * h * 4).buffer;
    return { width: w, height: h, rgba, transfer: [rgba] };
  },

  cell: async ({ column, row }) => {
    core = await instance;
    cellFields ??= core.UTF8ToString(core._tolvan_view_cell_fields()).split(' ');
    const at = core._tolvan_view_cell(column, row);
    if (!at) return { cell: null };
    const cell = {};
    cellFields.forEach((name, i) => {
      cell[name] = core.HEAPU32[at / 4 + i];
    });
    return { cell };
  },

  // The names the page writes, by the core's rule: each of |names| (paths)
  // made portable, and numbered apart (" (2)", ...) where two would name
  // one file on a system that compares names in either letter case; each
  // of |quote| quoted for a report.
  names: async ({ names = [], quote = [] }) => {
    core = await instance;
    const taken = new Set();
    const portable = names.map((name) => {
      const plain = made(core._tolvan_portable_path, name);
      let candidate = plain;
      for (let n = 2; taken.has(foldCase(candidate)); ++n) candidate = made(core._tolvan_numbered_name, plain, n);
      taken.add(foldCase(candidate));
      return candidate;
    });
    return { portable, quoted: quote.map((text) => made(core._tolvan_quoted_text, text)) };
  },

  render: ({ level, tileset, layer, dump, picture }, sent) =>
    withEvents(sent, () => {
      emptyWork();
      place(level.name, level.bytes);
      if (tileset && tileset.name !== level.name) place(tileset.name, tileset.bytes);
      const args = ['tolvan2png'];
      if (dump) args.push('/D');
      args.push(String(layer), level.name, picture);
      const strings = args.map(cString);
      const argv = core._malloc(4 * (strings.length + 1));
      strings.forEach((s, i) => core.setValue(argv + 4 * i, s, 'i32'));
      core.setValue(argv + 4 * strings.length, 0, 'i32');
      const started = performance.now();
      let status;
      try {
        status = core._tolvan_run(strings.length, argv);
      } finally {
        strings.forEach((s) => core._free(s));
        core._free(argv);
      }
      const elapsed = performance.now() - started;
      const bytes = status === 0 ? readIfThere(picture) : null;
      const dumps = [];
      if (dump) {
        for (const name of DUMP_NAMES) {
          const data = readIfThere(name);
          if (data) dumps.push({ name, bytes: data.buffer });
        }
      }
      const transfer = dumps.map((d) => d.bytes);
      if (bytes) transfer.push(bytes.buffer);
      // The picture's CRC-32 goes with it, from the core's zlib: the ZIP
      // file of All layers records it, and the page's thread need not read
      // the picture again to compute it.
      const crc = bytes ? withString(picture, (at) => core._tolvan_file_crc32(at)) : -1;
      return {
        status,
        elapsed,
        picture: bytes ? { name: picture, bytes: bytes.buffer, crc: crc < 0 ? null : crc } : null,
        dumps,
        transfer,
      };
    }),
};

// The text the core makes of |text| with |entry| (one of its name
// entry points), and of |text| and |n|.
const made = (entry, text, ...more) => withString(text, (at) => core.UTF8ToString(entry(at, ...more)));

// The facts of the level read, from its header.
function levelFacts() {
  return {
    levelName: core.UTF8ToString(core._tolvan_level_name()),
    hidden: core._tolvan_level_hidden() === 1,
    version: core._tolvan_level_version(),
    recordedSize: core._tolvan_level_file_size(),
  };
}

// The tileset's requests, on the layer that the view shows.
const tilesetHandlers = {
  slots: async () => {
    core = await instance;
    return { slots: core._tolvan_tileset_slots() };
  },

  tiles: async ({ first, count }) => {
    core = await instance;
    const slots = core._tolvan_tileset_slots();
    const n = Math.max(0, Math.min(count, slots - first));
    const at = n > 0 ? core._tolvan_tileset_pixels(first, n) : 0;
    if (!at) return { first, count: 0, rgba: null };
    const side = constants().tile_side;
    const rgba = core.HEAPU8.slice(at, at + n * side * side * 4).buffer;
    return { first, count: n, rgba, transfer: [rgba] };
  },

  drawing: async ({ slot }) => {
    core = await instance;
    return { count: core._tolvan_cells_drawing(slot) };
  },

  mask: async ({ slot, left, top, columns, rows }) => {
    core = await instance;
    const width = Math.max(0, Math.min(columns, core._tolvan_view_columns() - left));
    const height = Math.max(0, Math.min(rows, core._tolvan_view_rows() - top));
    const at = width > 0 && height > 0 ? core._tolvan_region_drawing(slot, left, top, width, height) : 0;
    if (!at) return { left, top, columns: 0, rows: 0, mask: null };
    const mask = core.HEAPU8.slice(at, at + width * height).buffer;
    return { left, top, columns: width, rows: height, mask, transfer: [mask] };
  },
};
Object.assign(handlers, tilesetHandlers);

const DUMP_NAMES = [1, 2, 3, 4].map((n) => `out-lvl-${n}.txt`).concat([1, 2, 3, 4].map((n) => `out-tset-${n}.txt`));

serve(handlers, describe);

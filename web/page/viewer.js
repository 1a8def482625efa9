// The viewer: the level chosen, read by a worker of its own as the tool
// reads it (a newer choice ends that worker and drops whatever it still
// answers), its layers listed, the one chosen shown in the view with its
// tileset beside it (tileset-view.js), the level's own facts above it; and
// the files that cannot be shown so, said why. What it holds is in |state|.
import { constants, takeConstants } from './constants.js';
import { describeFiles, leftOut, reasonOf, sortFiles } from './files.js';
import { outOfMemory, tooLarge } from './memory.js';
import { layerAdvice, levelAdvice, wrongTileset } from './advice.js';
import { versionText } from '../pack/pack-run.js';

const bytes = new Intl.NumberFormat('en');

// The level's own facts, as the worker's open answers them, and the size
// of the file chosen, for the line above the view:
// {name, version, size, hidden}, each in words.
export function factsText(reply, size) {
  const recorded = reply.recordedSize !== size ? ` (its header says ${bytes.format(reply.recordedSize)})` : '';
  return {
    name: reply.levelName,
    version: versionText(reply.version),
    size: `${bytes.format(size)} bytes${recorded}`,
    hidden: reply.hidden ? 'yes' : 'no',
  };
}

// |page|: what the page lends the viewer:
//   ui             the page's elements (app.js)
//   messages       the log and the status line (messages.js)
//   view, inspector, tiles (the TilesetView)
//   setState(state, status)
//   takeWorker()   a worker ready to take a request (a Client)
//   rendering()    whether a render runs
//   resetResult()  forgets the last render's downloads and progress
export function viewer({ ui, messages, view, inspector, tiles, setState, takeWorker, rendering, resetResult }) {
  const say = (text, fd) => messages.say(text, fd);
  const tell = (text, failure, advice) => messages.tell(text, failure, advice);
  const state = {
    choice: 0, // the number of the latest choice: replies to older ones are dropped
    worker: null, // the view's worker (a Client)
    level: null, // {name, bytes}
    tileset: null, // {name (the user's), bytes}
    tilesetName: '', // the name the level gives its tileset
    layers: [],
    heldOutput: [], // the view's output while a render has the log
    beforeView: null, // what the status line said before a layer failed to show
  };

  // Output of the view's worker. While a render runs, its output has the log
  // to itself; the view's waits until the render ends.
  function viewOutput(fd, text) {
    if (rendering()) state.heldOutput.push([fd, text]);
    else {
      if (fd === 2) messages.noteError(text);
      say(text, fd);
    }
  }


  function layerSize(layer) {
    const side = constants.tileSide;
    return layer ? `${layer.relatedWidth} × ${layer.height} tiles, ${layer.relatedWidth * side} × ${layer.height * side} pixels` : '';
  }

  // Shows layer |n| of the level chosen (already read by the worker when
  // |shown| is given).
  async function showLayer(n, shown = null) {
    const worker = state.worker;
    const mine = state.choice;
    // The failure to tell is this layer's (unless the worker has already
    // shown it, as part of reading the files).
    if (!rendering() && !shown) messages.forgetErrors();
    inspector.clear();
    ui.layerSize.textContent = layerSize(state.layers[n - 1]);
    if (!worker || !state.tileset) {
      tiles.clear();
      return view.show(null);
    }
    view.expect();
    const reply = shown ?? (await worker.request('layer', { layer: n }, { key: 'layer', onOutput: viewOutput }));
    if (mine !== state.choice || worker !== state.worker || Number(ui.layer.value) !== n) return;
    if (reply.kind === 'superseded') return;
    if (reply.kind === 'failed' || reply.kind === 'ended') {
      say(`The page's worker failed: ${reply.message}\n`, 2);
      return view.show(null);
    }
    if (reply.status !== 0) {
      view.show(null);
      tiles.clear();
      if (!rendering()) {
        state.beforeView ??= messages.told();
        tell(failure(state.level, reply, 'This layer cannot be shown.'), true, layerAdvice(reply.outcome));
      }
      return;
    }
    if (state.beforeView && !rendering()) tell(state.beforeView.text, state.beforeView.failure, state.beforeView.advice);
    state.beforeView = null;
    view.show({ columns: reply.columns, rows: reply.rows, baseScale: reply.baseScale });
    showTileset(worker, mine, n);
  }

  // The tileset of the layer now shown, beside the view.
  async function showTileset(worker, mine, n) {
    const reply = await worker.request('slots', {}, { key: 'slots' });
    if (mine !== state.choice || worker !== state.worker || Number(ui.layer.value) !== n || reply.kind !== 'reply') return;
    tiles.show(reply.slots);
  }

  function showFacts(reply, size) {
    const facts = factsText(reply, size);
    ui.levelTitle.textContent = facts.name;
    ui.levelVersion.textContent = facts.version;
    ui.levelSize.textContent = facts.size;
    ui.levelHidden.textContent = facts.hidden;
    ui.levelFacts.hidden = false;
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

  // The failure of |reply| (of reading or showing |level|) in the tool's
  // words, or, when the core ran out of the browser's memory, in those
  // words.
  function failure(level, reply, otherwise) {
    if (outOfMemory(reply.outcome)) {
      const text = tooLarge(level.name);
      say(`${text}\n`, 0);
      return text;
    }
    return messages.firstError() || otherwise;
  }

  // Forgets the level shown, if any (its view's worker ended, the layer list
  // emptied); replies still to come for it are dropped. The number of the
  // choice that follows.
  function forget() {
    const mine = ++state.choice;
    state.beforeView = null;
    state.worker?.end();
    state.worker = null;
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
    ui.levelFacts.hidden = true;
    for (const e of [ui.levelTitle, ui.levelVersion, ui.levelSize, ui.levelHidden]) e.textContent = '';
    tiles.clear();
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
    if (rendering()) {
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
      // A file gone from the disk, or changed there, since it was chosen
      // (a pack's, listed long before its row is clicked) cannot be read:
      // the browser says why.
      const bytes = await file.arrayBuffer().catch((error) => error);
      if (mine !== state.choice) return; // newer files were chosen meanwhile
      if (!(bytes instanceof ArrayBuffer)) return refuse(`${file.name}: cannot be read (${reasonOf(bytes)}).`);
      read.push({ name: file.name, bytes });
    }
    const { levels, tilesets, others } = sortFiles(read);
    if (others.length > 0) say(`${leftOut(others.map((f) => f.name))}\n`);
    if (tilesets.length > 0) ui.tilesetName.textContent = describeFiles(tilesets);
    if (levels.length === 0) return refuse('No level among the chosen files.');
    if (levels.length > 1) {
      return refuse(`${levels.length} levels among the chosen files (${describeFiles(levels)}); choose one level and its tileset.`);
    }
    const level = levels[0];
    state.level = level;
    ui.levelName.textContent = level.name;

    tell('Reading the level…');
    state.worker = takeWorker();
    // Copies for the worker: the page keeps its own for the renders.
    const reply = await state.worker.request('open', { level: { name: level.name, bytes: level.bytes }, tilesets }, { onOutput: viewOutput });
    if (mine !== state.choice) return;
    if (reply.kind !== 'reply') return crashed(reply.message);
    takeConstants(reply.constants);
    if (reply.status !== 0) {
      setState('failed', reply.status);
      tell(failure(level, reply, 'The level cannot be read.'), true, levelAdvice(reply.outcome));
      return;
    }
    state.tilesetName = reply.tilesetName;
    state.layers = reply.layers;
    showFacts(reply, level.bytes.byteLength);
    // The file the core took for the tileset: one of those chosen, or the
    // level itself when it names its own file.
    const tileset = reply.tileset === level.name ? level : (tilesets.find((t) => t.name === reply.tileset) ?? null);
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
      // The tilesets chosen that the level does not name: said by name,
      // so that a renamed download is seen for what it is.
      const given = tilesets.map((t) => t.name);
      tell(given.length > 0 ? wrongTileset(given, name) : `The tileset ${name} is missing: choose it (or drop it here) to complete the level.`, true);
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
    if (!level || rendering()) return false;
    choose([new File([level.bytes], level.name), ...tilesets], { keepLog: true });
    return true;
  }

  // The view's output held back while a render ran, into the log.
  function release() {
    for (const [fd, text] of state.heldOutput) say(text, fd);
    state.heldOutput = [];
  }

  ui.layer.addEventListener('change', () => showLayer(Number(ui.layer.value)));
  return { state, choose, complete, forget, release, crashed };
}

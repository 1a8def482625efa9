// The viewer: the level chosen, read by a worker of its own as the tool
// reads it (a newer choice ends that worker and drops whatever it still
// answers), its layers listed, the one chosen shown in the view; and the
// files that cannot be shown so, said why. What it holds is in |state|.
import { describeFiles, sortFiles } from './files.js';
import { beyondMemory, tooLarge } from './memory.js';

// |page|: what the page lends the viewer:
//   ui             the page's elements (app.js)
//   messages       the log and the status line (messages.js)
//   view, inspector
//   setState(state, status)
//   takeWorker()   a worker ready to take a request (a Client)
//   rendering()    whether a render runs
//   resetResult()  forgets the last render's downloads and progress
export function viewer({ ui, messages, view, inspector, setState, takeWorker, rendering, resetResult }) {
  const say = (text, fd) => messages.say(text, fd);
  const tell = (text, failure) => messages.tell(text, failure);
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
    return layer ? `${layer.relatedWidth} × ${layer.height} tiles, ${layer.relatedWidth * 32} × ${layer.height * 32} pixels` : '';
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
    if (!worker || !state.tileset) return view.show(null);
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
      if (!rendering()) {
        state.beforeView ??= messages.told();
        tell(messages.firstError() || 'This layer cannot be shown.', true);
      }
      return;
    }
    if (state.beforeView && !rendering()) tell(state.beforeView.text, state.beforeView.failure);
    state.beforeView = null;
    view.show({ columns: reply.columns, rows: reply.rows });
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
    state.worker = takeWorker();
    // Copies for the worker: the page keeps its own for the renders.
    const reply = await state.worker.request('open', { level: { name: level.name, bytes: level.bytes }, tilesets }, { onOutput: viewOutput });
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

// The page's side of a pack: the list of its levels (#levels), each read in
// a pool of workers as soon as the pack is given, a thumbnail drawn as its
// row comes into sight, "All layers" (button#render-all) with its progress
// and Cancel, and the ZIP file offered at the end (a#download-all). The
// viewer is the page's own: choosing a row hands it that level and its
// tileset, as if the two had been chosen together. What it holds between
// events is in |pack|, a pack's state of pack-state.js: this module
// renders it and forwards the page's events to it.
import { leftOut, reasonOf, unreadableLeftOut } from '../page/files.js';
import { readKindsAsFound } from './kinds.js';
import { Refusal, fileNameOf, folderOf, fromDropped, fromFileList, isZipName, layOut } from './pack.js';
import { folderListing, inspectLevel, levelEntry, nameOutputs, planRuns, renderAll, thumbnailOf, THUMBNAIL } from './pack-run.js';
import * as state from './pack-state.js';
import { Pool, poolSize } from '../workers/pool.js';
import { Client } from '../workers/rpc.js';
import { startWorker } from '../workers/workers.js';
import { PackZip, blobSink, downloadSink, writableSink } from '../zip/zip-write.js';

const $ = (id) => document.getElementById(id);
const bytes = new Intl.NumberFormat('en');
// A level read with its kind is kept for its read up to this size, and
// all such together up to HOLD.
const WHOLE = 1 << 20;
const HOLD = 16 << 20;
// How long the rows found or read wait to go into the list together.
const PLACING = 50;

// |page|: what the page lends the pack:
//   say(text, fd)           a message into the log (fd 0: the page's own)
//   sayLine(text)           the page's note on a line of its own
//   clearLog()
//   tell(text, failure)     the status line beside the Render button
//   setState(state, status) body[data-state] and [data-status]
//   open(files, options)    shows the level of |files| (File objects: the
//                           level and its tilesets) in the viewer
//   complete(tilesets)      reads the viewer's level again with |tilesets|
//                           (File objects); false when it shows none
//   forget()                shows no level in the viewer
//   running()               whether a render of the viewer's own runs
//   setRunning(running)     the Cancel button shown, Render held
export function packPage(page) {
  const list = $('levels');
  const section = $('pack');
  const controls = $('pack-controls');
  const renderAll_ = $('render-all');
  const progress = $('progress');
  const count = $('pack-count');
  const download = $('download-all');
  const saveAsMade = $('save-as-made');
  const summary = $('pack-summary');
  const filter = $('levels-filter');
  const sheet = $('sheet');
  const sheetGrid = $('sheet-grid');
  const edge = $('pack-resize');

  const pool = new Pool(() => new Client(startWorker('worker.js')), poolSize());
  // Thumbnails have a pool of their own, so that rows scrolled into sight
  // get theirs while the levels are still being read.
  const thumbnails = new Pool(() => new Client(startWorker('worker.js')), Math.max(1, Math.floor(poolSize() / 2)));
  // The pack's state, and what only the page holds: the files chosen,
  // the download's URL, the archives' worker.
  // All layers' ZIP file's name, once the core has made it, is a promise
  // of {name} or {error} (zipName).
  const pack = { ...state.newPack(), files: new Map(), downloadUrl: null, unzipper: null, zipName: null };

  // "To disk as made": written to a file chosen where the browser lets the
  // page choose one, else streamed into a download of the browser's where a
  // service worker controls the page (it may take it only later, on a first
  // visit).
  const picker = typeof window.showSaveFilePicker === 'function';
  // Ticked, and offered: a box kept ticked from an earlier visit counts
  // only where it is shown.
  const asMade = () => saveAsMade?.checked && !saveAsMade.closest('.check').hidden;
  function offerSaveAsMade() {
    if (!saveAsMade || !(picker || navigator.serviceWorker?.controller)) return;
    saveAsMade.closest('.check').hidden = false;
    if (!picker) saveAsMade.labels[0].title = 'Into your downloads as it is made';
  }
  offerSaveAsMade();
  navigator.serviceWorker?.addEventListener('controllerchange', offerSaveAsMade);

  function resetDownload() {
    if (pack.downloadUrl) URL.revokeObjectURL(pack.downloadUrl);
    pack.downloadUrl = null;
    download.hidden = true;
    download.removeAttribute('href');
  }

  // The count goes with the bar it counts on.
  function resetCount() {
    count.textContent = '';
    progress.value = 0;
    progress.max = 1;
  }

  function clear() {
    pool.cancel();
    thumbnails.cancel();
    seen.disconnect();
    for (const stop of wanted.values()) stop.abort();
    wanted.clear();
    pack.unzipper?.terminate();
    pack.unzipper = null;
    list.textContent = '';
    sheetGrid.textContent = '';
    sheet.hidden = true;
    images.clear();
    inSight.clear();
    state.clearRows(pack);
    unplaced.clear();
    unfilled.clear();
    pack.files = new Map();
    section.hidden = true;
    controls.hidden = true;
    renderAll_.disabled = true;
    summary.textContent = '';
    resetCount();
    resetDownload();
  }

  // Each archive in a worker of its own, ended with the choice.
  function unzip(path, file) {
    if (!pack.unzipper) pack.unzipper = startWorker('../zip/unzip-worker.js');
    const worker = pack.unzipper;
    return new Promise((resolve, reject) => {
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.refused) reject(new Refusal(m.refused));
        else resolve(m);
      };
      worker.onerror = (event) => {
        event.preventDefault();
        pack.unzipper = null;
        worker.terminate();
        reject(new Refusal(`${path}: cannot be read (${event.message || 'the worker could not be started'}); refused.`));
      };
      worker.postMessage({ id: 1, path, file });
    });
  }

  // |blob| as a File of |name|: a chosen file of that name as it is, since
  // a File made of it asks its size at once, and of a file gone from the
  // disk since it was chosen would be an empty one rather than one that
  // cannot be read.
  const named = (blob, name) => (blob instanceof File && blob.name === name ? blob : new File([blob], name));

  // The tilesets of |files|, or of those in |folder| only.
  const tilesetFiles = (files, folder = null) =>
    [...files.values()]
      .filter((f) => f.kind === 'tileset' && (folder === null || folderOf(f.path) === folder))
      .map((f) => named(f.blob, fileNameOf(f.path)));

  // A new choice: |given| ({path, file}), |notes| from gathering it. The
  // files' kinds are read likely levels first, and each level is listed in
  // its place and read as soon as it is found, while the rest are still
  // being told apart; the pack is ready once every file is told apart and
  // every level read.
  async function take(given, notes = []) {
    const admitted = state.admit(pack, page.running());
    if (admitted === 'viewer') {
      // The viewer's render: the viewer refuses them, in its words.
      page.open(given.map((g) => g.file));
      return;
    }
    if (admitted === 'busy') {
      page.say(`${given.length === 1 ? 'That file was' : 'Those files were'} not taken: the pack's layers are being drawn (Escape cancels them).\n`, 0);
      page.tell("The pack's layers are being drawn: cancel them (Escape) before choosing other files.", true);
      return;
    }
    const mine = state.supersede(pack);
    const reading = pack.reading;
    page.setState('idle');
    page.tell('Reading the files…');
    // The reasons archives were refused for: with nothing else to show,
    // the status line says them.
    const refusals = [];
    const unzipNoting = (path, file) =>
      unzip(path, file).catch((error) => {
        if (error instanceof Refusal) refusals.push(error.message);
        throw error;
      });
    let laid;
    try {
      laid = await layOut(given, unzipNoting);
    } catch (error) {
      if (!state.isCurrent(pack, mine)) return;
      if (!(error instanceof Refusal)) throw error;
      refusals.push(error.message);
      notes = [...notes, error.message];
      laid = { files: new Map(), notes: [], unread: [] };
    }
    if (!state.isCurrent(pack, mine)) return;
    pack.unzipper?.terminate();
    pack.unzipper = null;
    const files = laid.files;

    // The choice replaces what was shown: at its first level, or once its
    // files are all told apart.
    let begun = false;
    const begin = () => {
      begun = true;
      clear();
      page.forget();
      pack.name = state.packName(given.map((g) => g.path));
      pack.zipName = zipNameOf(pack.name);
      page.clearLog();
      page.setState('idle');
      pack.files = files;
      for (const note of [...notes, ...laid.notes]) page.say(`${note}\n`, 0);
    };
    const packed = given.some((g) => g.path.includes('/') || isZipName(g.path));
    const names = folderListing(files);
    const reads = [];
    const found = (file, bytes) => {
      if (file.kind !== 'level') return;
      if (!begun) begin();
      const row = addRow(file);
      // All layers is for packs: more than one level, or a folder or an
      // archive of them; a level alone has Render.
      controls.hidden = !(packed || pack.rows.length > 1);
      // A level read whole with its kind is handed to the worker as it is.
      let read;
      if (bytes) {
        state.hold(pack, bytes.length);
        read = async () => {
          state.release(pack, bytes.length);
          return bytes.buffer;
        };
      }
      state.reading(pack);
      reads.push(
        inspectLevel(pool, file, names(file.path), read).then((inspected) => {
          if (!state.isCurrent(pack, mine) || inspected.cancelled) return;
          const now = state.levelRead(pack, row, levelEntry(files, file, inspected));
          unfilled.add(row);
          placeSoon();
          for (const r of now) {
            seen.observe(r.view);
            seen.observe(r.cell);
          }
        }),
      );
    };
    for (const file of files.values()) found(file, null);
    let told = files.size - laid.unread.length;
    const progressed = perFrame(() => {
      if (state.isCurrent(pack, mine) && told < files.size) page.tell(`Reading the files… ${bytes.format(told)} of ${bytes.format(files.size)}`);
    });
    // A level's bytes read with its kind, each up to WHOLE and all together
    // up to HOLD until their reads take them.
    const whole = (kind) => (kind === 'level' ? Math.min(WHOLE, HOLD - pack.held) : 0);
    const lost = [];
    await readKindsAsFound(
      laid.unread,
      (file, bytes_) => {
        ++told;
        progressed();
        found(file, bytes_);
      },
      {
        whole,
        signal: reading.signal,
        unreadable(file, error) {
          ++told;
          progressed();
          lost.push({ name: file.path, error });
        },
      },
    );
    if (!state.isCurrent(pack, mine)) return;

    const tilesets = [...files.values()].filter((f) => f.kind === 'tileset');
    // Tilesets alone, after a level without its own: they complete it, and
    // the pack it came from stays listed.
    if (!begun && tilesets.length > 0 && refusals.length === 0 && page.complete(tilesetFiles(files))) return;
    if (!begun) begin();
    const unread = new Set(lost.map((l) => l.name));
    const others = [...files.values()].filter((f) => f.kind === null && !unread.has(f.path)).map((f) => f.path);
    if (others.length > 0) page.say(`${leftOut(others)}\n`, 0);
    const unreadable = lost.length > 0 ? unreadableLeftOut(lost) : null;
    if (unreadable) page.say(`${unreadable}\n`, 0);
    if (pack.rows.length === 0 && tilesets.length > 0) {
      // The viewer says what it makes of tilesets alone.
      page.open(tilesetFiles(files), { keepLog: true });
      return;
    }
    if (pack.rows.length === 0) {
      page.say('No level among the chosen files.\n', 0);
      page.setState('failed', 1);
      page.tell(refusals.length > 0 ? refusals.join(' ') : (unreadable ?? 'No level among the chosen files.'), true);
      return;
    }
    page.tell('Reading the levels…');
    await Promise.all(reads);
    if (!state.isCurrent(pack, mine)) return;
    placeRows();
    const entries = state.entries(pack);
    summary.textContent = state.summaryText(state.countsOf(entries));
    summary.title = summary.textContent;
    renderAll_.disabled = planRuns(entries).length === 0;
    // One level alone is shown at once, as a level chosen with its tileset.
    if (entries.length === 1) show(entries[0], pack.rows[0].view, false);
    else {
      page.tell('Choose a level to view it, or draw all layers.');
      page.setState('ready');
    }
  }

  // |job| run once at the next frame, however often it is asked for.
  function perFrame(job) {
    let asked = false;
    return () => {
      if (asked) return;
      asked = true;
      requestAnimationFrame(() => {
        asked = false;
        job();
      });
    };
  }

  // A row for |level| in its place in the list's order; the rows found within PLACING ms go into the list together, and those
  // read within it are filled together: each change of a list of hundreds
  // of rows costs the page a layout of its own, more than a frame can
  // spare while the files are still being read.
  const unplaced = new Set();
  const unfilled = new Set();
  let placing = 0;
  const placeSoon = () => {
    placing ||= setTimeout(placeRows, PLACING);
  };
  function addRow(level) {
    const { row } = state.addRow(pack, level.path, rowElement(level));
    row.cell = sheetCell(level);
    unplaced.add(row);
    placeSoon();
    return row;
  }

  // From the last row to the first, each before the row that follows it,
  // which is in the list by then.
  function placeRows() {
    clearTimeout(placing);
    placing = 0;
    if (unplaced.size > 0) {
      const at = new Map(pack.rows.map((r, i) => [r, i]));
      const rows = [...unplaced].filter((r) => at.has(r)).sort((a, b) => at.get(b) - at.get(a));
      unplaced.clear();
      for (const row of rows) {
        const next = pack.rows[at.get(row) + 1];
        list.insertBefore(row.view, next?.view ?? null);
        sheetGrid.insertBefore(row.cell, next?.cell ?? null);
      }
      section.hidden = pack.rows.length < 2;
      showSheet();
      announceWidth();
      summary.textContent = state.foundText(pack.rows.length);
    }
    for (const row of unfilled) {
      fillRow(row.view, row.entry);
      fillCell(row.cell, row.entry);
    }
    unfilled.clear();
    rove();
  }

  // The list is one tab stop (a roving tabindex, as a listbox's): the
  // row chosen, else the one last focused, else the first; the arrow
  // keys, Home and End move between the rows.
  function rove(to = null) {
    const buttons = list.querySelectorAll('li > button');
    if (buttons.length === 0) return;
    const stop = to ?? list.querySelector('li > button[aria-current]') ?? list.querySelector('li > button[tabindex="0"]') ?? buttons[0];
    for (const b of buttons) b.tabIndex = b === stop ? 0 : -1;
  }
  list.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const buttons = [...list.querySelectorAll('li > button')];
    const at = buttons.indexOf(document.activeElement);
    const next = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: buttons.length - 1 }[event.key];
    if (at < 0 || next === undefined) return;
    event.preventDefault();
    const button = buttons[Math.min(Math.max(next, 0), buttons.length - 1)];
    rove(button);
    button.focus();
  });
  list.addEventListener('focusin', (event) => {
    if (event.target.matches('li > button')) rove(event.target);
  });

  // The sheet shows while the pack is listed and none of its levels is
  // in the viewer.
  function showSheet() {
    sheet.hidden = pack.rows.length < 2 || list.querySelector('[aria-current]') !== null;
  }

  // A thumbnail's box, of one size for every level: its canvas drawn once
  // the thumbnail comes.
  function thumbnailFrame() {
    const frame = document.createElement('span');
    frame.className = 'frame';
    const thumb = document.createElement('canvas');
    thumb.className = 'thumb';
    thumb.width = 1;
    thumb.height = 1;
    frame.append(thumb);
    return frame;
  }

  // A level's cell of the sheet: its thumbnail and its path.
  function sheetCell(level) {
    const li = document.createElement('li');
    li.dataset.path = level.path;
    const button = document.createElement('button');
    button.type = 'button';
    const frame = thumbnailFrame();
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = level.path;
    button.append(frame, name);
    li.append(button);
    return li;
  }

  function fillCell(li, entry) {
    li.dataset.state = entry.state;
    const { word } = state.rowText(entry);
    li.querySelector('button').title = entry.state === 'ready' ? entry.path : `${entry.path}: ${word}`;
    if (entry.state !== 'ready') li.querySelector('.name').textContent = `${entry.path} (${word})`;
  }

  function rowElement(level) {
    const li = document.createElement('li');
    li.dataset.path = level.path;
    const button = document.createElement('button');
    button.type = 'button';
    button.tabIndex = -1; // until rove() makes it the list's stop
    const frame = thumbnailFrame();
    const text = document.createElement('span');
    text.className = 'what';
    const word = document.createElement('span');
    word.className = 'word';
    const path = document.createElement('span');
    path.className = 'path';
    path.textContent = level.path;
    const facts = document.createElement('span');
    facts.className = 'facts';
    facts.textContent = 'Reading…';
    const state = document.createElement('span');
    state.className = 'state';
    text.append(word, path, facts, state);
    button.append(frame, text);
    li.append(button);
    return li;
  }

  function fillRow(li, entry) {
    li.dataset.state = entry.state;
    li.hidden = !state.shown(entry, filter.value);
    const text = state.rowText(entry);
    li.querySelector('.word').textContent = text.word;
    li.querySelector('.facts').textContent = text.facts;
    li.querySelector('.state').textContent = text.state;
    if (entry.state === 'failed') return;
    // The level's own facts: its name, version, size and hidden flag.
    const i = entry.inspected;
    li.dataset.levelName = i.levelName ?? '';
    li.dataset.version = i.version ?? '';
    li.dataset.size = String(i.size);
    li.dataset.hidden = String(i.hidden === true);
  }

  // Thumbnails, drawn as their rows or cells of the sheet come into sight
  // (and dropped, not yet begun, when both go out of it again), each the
  // view's own averaged overview of the level's first defined layer, kept
  // for the sheet's PNG.
  const wanted = new Map(); // path -> AbortController of its thumbnail task
  const images = new Map(); // path -> the thumbnail drawn (null: none)
  const inSight = new Set(); // the rows and cells in sight
  const seen = new IntersectionObserver(
    (changes) => {
      for (const change of changes) {
        const target = change.target;
        const path = target.dataset.path;
        const row = state.rowOf(pack, path);
        if (change.isIntersecting) inSight.add(target);
        else inSight.delete(target);
        if (!row) continue;
        if (change.isIntersecting) {
          if (wanted.has(path) || images.has(path) || !row.entry) continue;
          const stop = new AbortController();
          wanted.set(path, stop);
          const mine = pack.generation;
          thumbnailOf(thumbnails, row.entry, stop.signal).then((image) => {
            wanted.delete(path);
            if (!state.isCurrent(pack, mine) || image?.cancelled) return;
            seen.unobserve(row.view);
            seen.unobserve(row.cell);
            images.set(path, image);
            drawThumbnail(row.view, image);
            drawThumbnail(row.cell, image);
          });
        } else if (!inSight.has(row.view) && !inSight.has(row.cell)) {
          wanted.get(path)?.abort();
          wanted.delete(path);
        }
      }
    },
    // Against the window, clipped by the list's own scrolling: rows seen.
    { rootMargin: '64px' },
  );

  function drawThumbnail(li, image) {
    const canvas = li.querySelector('canvas.thumb');
    // None for a level that cannot be shown, or a layer of no tiles.
    if (!image || image.width === 0 || image.height === 0) {
      li.dataset.thumbnail = 'none';
      return;
    }
    canvas.width = image.width;
    canvas.height = image.height;
    canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(image.rgba), image.width, image.height), 0, 0);
    // Shown whole in its square, each pixel a square of whole screen pixels.
    const k = Math.max(1, Math.floor(THUMBNAIL / Math.max(image.width, image.height)));
    canvas.style.width = `${image.width * k}px`;
    canvas.style.height = `${image.height * k}px`;
    canvas.dataset.scale = String(image.scale);
    li.dataset.thumbnail = 'drawn';
  }

  // "Download sheet": the sheet as one PNG, a cell per level in the list's
  // order, its thumbnail (those not drawn yet drawn now) above its path; a
  // level that cannot be shown has its state in a word and its colour.
  const CELL = { width: 192, height: 104 };
  const COLUMNS = 6;
  async function saveSheet() {
    const rows = pack.rows.filter((r) => r.entry);
    if (rows.length === 0) return;
    const mine = pack.generation;
    const stop = new AbortController();
    const wantedImages = await Promise.all(
      rows.map(async (r) => {
        if (images.has(r.path)) return images.get(r.path);
        if (r.entry.state !== 'ready') return null;
        const image = await thumbnailOf(thumbnails, r.entry, stop.signal);
        return image?.cancelled ? null : image;
      }),
    );
    if (!state.isCurrent(pack, mine)) return;
    const columns = Math.min(COLUMNS, rows.length);
    const canvas = document.createElement('canvas');
    canvas.width = columns * CELL.width;
    canvas.height = Math.ceil(rows.length / columns) * CELL.height;
    const g = canvas.getContext('2d');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    const colours = { ready: '#1b1b1b', 'no-tileset': '#8f4e00', failed: '#b3261e' };
    rows.forEach((row, i) => {
      const x = (i % columns) * CELL.width;
      const y = Math.floor(i / columns) * CELL.height;
      const image = wantedImages[i];
      const box = { x: x + (CELL.width - THUMBNAIL) / 2, y: y + 6 };
      g.fillStyle = '#e8e8e8';
      g.fillRect(box.x, box.y, THUMBNAIL, THUMBNAIL);
      if (image && image.width > 0 && image.height > 0) {
        const k = Math.max(1, Math.floor(THUMBNAIL / Math.max(image.width, image.height)));
        const w = image.width * k;
        const h = image.height * k;
        const picture = document.createElement('canvas');
        picture.width = image.width;
        picture.height = image.height;
        picture.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(image.rgba), image.width, image.height), 0, 0);
        g.imageSmoothingEnabled = false;
        g.drawImage(picture, box.x + (THUMBNAIL - w) / 2, box.y + (THUMBNAIL - h) / 2, w, h);
      } else if (row.entry.state !== 'ready') {
        g.fillStyle = colours[row.entry.state];
        g.fillRect(box.x, box.y, THUMBNAIL, THUMBNAIL);
      }
      g.fillStyle = colours[row.entry.state];
      g.font = '12px sans-serif';
      g.textAlign = 'center';
      const label = row.entry.state === 'ready' ? row.path : `${state.rowText(row.entry).word}: ${row.path}`;
      g.fillText(label, x + CELL.width / 2, y + THUMBNAIL + 22, CELL.width - 8);
    });
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!blob || !state.isCurrent(pack, mine)) return;
    const link = $('sheet-png');
    if (link.href) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(blob);
    link.download = `${pack.name}-sheet.png`;
    link.dataset.cells = String(rows.length);
    link.click();
  }
  $('download-sheet').addEventListener('click', () => saveSheet());

  sheetGrid.addEventListener('click', (event) => {
    const li = event.target.closest('li[data-path]');
    const row = li && state.rowOf(pack, li.dataset.path);
    if (row?.entry) show(row.entry, row.view);
  });

  // Hands the level of |entry| to the viewer: the level under its own file
  // name with the tilesets of its own folder, never another folder's,
  // among which the core finds its tileset as the tool would.
  function show(entry, li, clicked = true) {
    if (!entry || pack.running || page.running()) return;
    for (const other of list.querySelectorAll('[aria-current]')) other.removeAttribute('aria-current');
    const button = li.querySelector('button');
    button.setAttribute('aria-current', 'true');
    rove(button);
    showSheet();
    if (clicked) button.focus();
    const level = named(entry.blob, fileNameOf(entry.path));
    const tilesets = tilesetFiles(pack.files, folderOf(entry.path));
    // While its folder is still being told apart, the file the core chose
    // goes too, whatever it turns out to be, as it does to the thumbnail.
    const chosen = entry.tileset && pack.files.get(entry.tileset.path);
    if (chosen && chosen.kind === undefined) tilesets.push(named(chosen.blob, fileNameOf(chosen.path)));
    page.open([level, ...tilesets], { keepLog: !clicked });
  }

  // The filter: the rows read that it leaves out are hidden.
  filter.addEventListener('change', () => {
    for (const row of pack.rows) if (row.entry) row.view.hidden = !state.shown(row.entry, filter.value);
  });

  // The list's width: its edge dragged, or moved by keys when focused;
  // kept for the next visit.
  const WIDTH_KEY = 'tolvan2png.levels-width';
  const widthBounds = () => ({ min: 224, max: Math.max(224, Math.floor(window.innerWidth * 0.6)) });
  function setWidth(px, keep) {
    const { min, max } = widthBounds();
    const width = Math.round(Math.min(max, Math.max(min, px)));
    section.style.setProperty('--pack-width', `${width}px`);
    announceWidth();
    if (!keep) return;
    try {
      localStorage.setItem(WIDTH_KEY, String(width));
    } catch {
      // Storage refused (a private window's quota): kept for this visit.
    }
  }
  // The edge's value, as a separator that moves has it: the list's width
  // as laid out.
  function announceWidth() {
    if (section.hidden) return;
    const { min, max } = widthBounds();
    edge.setAttribute('aria-valuemin', String(min));
    edge.setAttribute('aria-valuemax', String(max));
    edge.setAttribute('aria-valuenow', String(Math.round(section.getBoundingClientRect().width)));
  }
  let kept = null;
  try {
    kept = Number(localStorage.getItem(WIDTH_KEY)) || null;
  } catch {
    kept = null;
  }
  if (kept) setWidth(kept, false);
  edge.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    edge.setPointerCapture(event.pointerId);
    const from = event.clientX;
    const width = section.getBoundingClientRect().width;
    const move = (e) => setWidth(width + from - e.clientX, false);
    const up = (e) => {
      edge.removeEventListener('pointermove', move);
      edge.removeEventListener('pointerup', up);
      edge.removeEventListener('pointercancel', up);
      setWidth(width + from - e.clientX, true);
    };
    edge.addEventListener('pointermove', move);
    edge.addEventListener('pointerup', up);
    edge.addEventListener('pointercancel', up);
  });
  // The edge is at the list's left: Left widens it, Right narrows it.
  const STEPS = { ArrowLeft: 16, ArrowRight: -16, PageUp: 64, PageDown: -64 };
  edge.addEventListener('keydown', (event) => {
    const { min, max } = widthBounds();
    const width = section.getBoundingClientRect().width;
    let to = null;
    if (event.key in STEPS) to = width + STEPS[event.key] * (event.shiftKey ? 4 : 1);
    else if (event.key === 'Home') to = min;
    else if (event.key === 'End') to = max;
    if (to === null) return;
    event.preventDefault();
    setWidth(to, true);
  });

  list.addEventListener('click', (event) => {
    const li = event.target.closest('li[data-path]');
    if (!li) return;
    show(state.entryOf(pack, li.dataset.path), li);
  });

  // All layers' ZIP file's name, by the core's rule for the names the page
  // writes (the worker's names): a pack's name can hold any byte, and be
  // too long for a file system. Asked for as the pack is taken, the first
  // of its tasks, so that a click on All layers has it at once: the save
  // dialog opens only while the click still counts.
  function zipNameOf(name) {
    return pool.run((worker) => worker.request('names', { names: [`${name}-all-layers.zip`] }), { reuse: true }).then((outcome) => {
      const reply = outcome.value;
      if (reply?.kind === 'reply') return { name: reply.portable[0] };
      return { error: new Error(`The page's worker failed: ${outcome.error ?? reply?.message ?? reply?.kind ?? 'cancelled'}`) };
    });
  }

  // "All layers".
  async function drawAll() {
    if (pack.running || page.running()) return;
    const entries = state.entries(pack);
    const runs = planRuns(entries);
    if (runs.length === 0) return;
    const date = new Date();
    const stop = new AbortController();
    // Taken from the click on: a second click, or files chosen, while the
    // file picker is open or the download is being set up start nothing.
    state.claimRun(pack);
    const named = await pack.zipName;
    if (named.error) {
      state.runEnded(pack);
      return failed(`The ZIP file cannot be saved: ${reasonOf(named.error)}`);
    }
    const { name } = named;
    let sink = null;
    if (asMade() && picker) {
      try {
        const handle = await window.showSaveFilePicker({ suggestedName: name });
        sink = writableSink(await handle.createWritable());
      } catch (error) {
        state.runEnded(pack);
        if (error.name === 'AbortError') return;
        return failed(`The ZIP file cannot be saved: ${reasonOf(error)}`);
      }
    }
    state.runStarted(pack, stop);
    resetDownload();
    page.clearLog();
    page.setState('running');
    page.setRunning(true);
    renderAll_.disabled = true;
    progress.max = runs.length;
    progress.value = 0;
    const counted = (done) => {
      if (stop.signal.aborted) return;
      progress.value = done;
      count.textContent = `${done} of ${runs.length} layer${runs.length === 1 ? '' : 's'}`;
    };
    counted(0);
    page.tell(`Drawing ${runs.length} layers…`);
    const started = performance.now();
    let zip = null;
    let result;
    try {
      if (!sink && asMade()) sink = await downloadSink(name, stop.signal);
      zip = new PackZip(sink ?? blobSink(), date);
      const quote = stop.signal.aborted ? null : await nameOutputs(pool, runs, entries);
      if (quote) result = await renderAll({ pool, runs, entries, zip, date, quote, signal: stop.signal, onRun: counted });
      else {
        await zip.abort();
        result = { cancelled: true };
      }
    } catch (error) {
      // The ZIP file could not be written (a full disk, a quota): the runs
      // end, and the run fails with the browser's reason. A write still
      // waiting for the download's turn when Cancel came is a Cancel.
      const cancelled = stop.signal.aborted;
      stop.abort();
      pool.cancel();
      await zip?.abort().catch(() => {});
      result = cancelled ? { cancelled } : { error };
    } finally {
      state.runEnded(pack);
      page.setRunning(false);
      renderAll_.disabled = false;
    }
    const seconds = ((performance.now() - started) / 1000).toFixed(2);
    document.body.dataset.elapsed = String(Math.round(performance.now() - started));
    if (result.error) return failed(`The ZIP file cannot be saved: ${reasonOf(result.error)}`);
    if (result.cancelled) {
      resetCount();
      page.sayLine('Cancelled.\n');
      page.tell('Cancelled.');
      page.setState('ready');
      return;
    }
    page.say(`${state.runResultText(result)}\n`, 0);
    if (result.blob) {
      pack.downloadUrl = URL.createObjectURL(result.blob);
      download.href = pack.downloadUrl;
      download.download = name;
      download.title = name;
      download.textContent = 'Download all layers';
      download.hidden = false;
    }
    page.tell(`Done: ${result.written} of ${runs.length} layers in ${seconds} s.`, result.failed > 0);
    page.setState('done', result.failed === 0 ? 0 : 1);
  }

  function failed(message) {
    resetCount();
    page.say(`${message}\n`, 0);
    page.tell(message, true);
    page.setState('failed', 1);
  }

  renderAll_.addEventListener('click', () => drawAll());

  return {
    // The file chooser's files (a folder chooser's too).
    chosen: (fileList) => take(fromFileList(fileList)),
    // A drop: its items' entries are taken at once, while the drop event
    // lasts, then walked.
    dropped(dataTransfer) {
      const items = [...(dataTransfer.items ?? [])];
      const entries_ = items.length > 0 ? items.map((item) => item.webkitGetAsEntry?.() ?? item.getAsFile()) : [...dataTransfer.files];
      return (async () => {
        let walked;
        try {
          walked = await fromDropped(entries_);
        } catch (error) {
          if (!(error instanceof Refusal)) throw error;
          state.supersede(pack);
          clear();
          page.forget();
          page.clearLog();
          page.say(`${error.message}\n`, 0);
          page.tell(error.message, true);
          page.setState('failed', 1);
          return;
        }
        await take(walked.files, walked.notes);
      })();
    },
    running: () => pack.running,
    // The viewer's own render takes the bar: the count goes.
    resetCount() {
      if (!pack.running) count.textContent = '';
    },
    // Cancel (the button, or Escape) while the pack's runs go on: nothing
    // is started after it, and every run's worker ends at once.
    cancel() {
      if (state.cancelRun(pack)) pool.cancel();
    },
  };
}

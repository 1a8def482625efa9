// The layer on screen, panned and zoomed as a map is.
//
// The canvas is drawn from pieces: square parts of the layer's picture (at
// 100 % and above) or of its averaged overview at a power-of-two scale
// (below 100 %), each made by the tool's core on request (|source|) and
// kept while memory allows. Only the pieces that the canvas shows are
// asked for, at the level of detail the zoom needs; while one is on its
// way, what is known already stands in for it: the whole layer's small
// overview, always kept, and any coarser piece of that place.
//
// At every zoom, canvas pixel (i, j) shows layer pixel (left + i / z,
// top + j / z), z being the zoom (1 at 100 %); left and top are kept such
// that left × z is a whole number, so at 100 % canvas pixel (i, j) is layer
// pixel (left + i, top + j) and at every whole zoom each layer pixel is a
// square of z × z canvas pixels of its very colour.
//
// The canvas carries data-zoom (percent), data-left and data-top; the
// state (onState) is 'none' (no layer), 'drawing' or 'ready' (the canvas
// shows the current layer, zoom and position in full detail).
//
// A tile slot may be highlighted (setHighlight): every cell in view that
// draws it is outlined on the overlay, from the core's mask of the cells
// in view (|highlightSource|), asked for again as the view moves beyond
// it. The overlay's data-highlight is 'drawing' until the cells in view
// are outlined, then 'ready'; absent without a highlight.
import * as cam from './camera.js';
import { constants, PIECE_SIDE as PIECE } from './constants.js';

export { scaleFor } from './camera.js';

const BUDGET = 64 * 1024 * 1024; // bytes of pieces kept beyond those on screen
const IN_FLIGHT = 2; // pieces asked for at once

export class LayerView {
  // |canvas| shows the layer, |overlay| (above it) the tile grid and the
  // cell named; |source|(scale, left, top, width, height) resolves to
  // {width, height, rgba} or null; |onState|(state) and |onCell|(column,
  // row, how) tell what changed, how being 'pointer' or 'keyboard';
  // |onZoom|(z, fitting) the zoom (and whether it is fit), null while no
  // layer is shown; |onWheelHint|() that a plain wheel came while the whole
  // layer is in view, where it cannot pan; |startZoom|() how a level's
  // first layer opens ({fit: true}, or {z}).
  // |highlightSource|(slot, left, top, columns, rows) resolves to {left,
  // top, columns, rows, mask} (a byte per cell of that region of cells, 1
  // where the cell draws the slot), or to null.
  // |onDraw|() after each frame is drawn (the minimap follows it).
  constructor({ canvas, overlay, source, highlightSource = async () => null, onState = () => {}, onCell = () => {}, onZoom = () => {}, onWheelHint = () => {}, startZoom = () => ({ fit: true }), onDraw = () => {} }) {
    this.canvas = canvas;
    this.overlay = overlay;
    this.ctx = canvas.getContext('2d', { alpha: true });
    this.octx = overlay.getContext('2d');
    this.source = source;
    this.onState = onState;
    this.onCell = onCell;
    this.onZoom = onZoom;
    this.onWheelHint = onWheelHint;
    this.startZoom = startZoom;
    this.onDraw = onDraw;
    this.highlightSource = highlightSource;
    this.highlight = null; // the tile slot highlighted
    this.mask = null; // {slot, left, top, columns, rows, bytes}: the cells drawing it, of a region
    this.maskWanted = null; // the region asked for, on its way
    this.layer = null; // {columns, rows, width, height}
    this.cam = cam.camera(); // where the layer is on the canvas (camera.js)
    this.pinch = null; // a trackpad's pinch under way: its anchor
    this.generation = 0;
    this.grid = false;
    this.cursor = null; // the cell outlined and named: the pointer's or the keyboard's (cursorBy)
    this.pieces = new Map(); // key -> {bitmap, scale, cx, cy, bytes, used}
    this.bytes = 0;
    this.asked = new Set(); // keys on their way
    this.wanted = []; // keys the last frame lacked, most wanted first
    this.frame = 0;
    this.queued = false;
    this.state = null;
    this.pointers = new Map();
    this.listen();
    new ResizeObserver(() => this.resize()).observe(canvas.parentElement);
    // A change of the device's pixels (another screen, the browser's zoom).
    window.addEventListener('resize', () => this.resize());
    this.resize();
    this.setState('none');
  }

  get z() {
    return this.cam.z;
  }
  get x() {
    return this.cam.x;
  }
  get y() {
    return this.cam.y;
  }
  get width() {
    return this.cam.width;
  }
  get height() {
    return this.cam.height;
  }

  // Says that a layer is on its way (show() follows).
  expect() {
    this.setState('drawing');
  }

  // Shows |layer| ({columns, rows}); null shows none. Another layer of the
  // level shown keeps the zoom and the centre (a fitted view fits it); a
  // level's first opens as startZoom() says.
  show(layer) {
    this.generation += 1;
    for (const piece of this.pieces.values()) piece.bitmap.close();
    this.pieces.clear();
    this.bytes = 0;
    this.asked.clear();
    this.wanted = [];
    this.cursor = null;
    this.mask = null;
    this.maskWanted = null;
    this.pinch = null;
    this.layer = layer ? { ...layer, width: layer.columns * constants.tileSide, height: layer.rows * constants.tileSide } : null;
    if (this.layer) {
      // The whole layer's overview in one piece: the core's overview_scale
      // for the piece's side, as the worker answered it with the layer.
      this.baseScale = layer.baseScale;
      const first = !this.cam.layer;
      this.setCamera(cam.showLayer(this.cam, { width: this.layer.width, height: this.layer.height }, first ? this.startZoom() : { fit: true }));
      // The keys are the view's once a level is first shown, unless the
      // player is elsewhere (a control, the list of levels).
      if (first && (!document.activeElement || document.activeElement === document.body)) {
        this.quietFocus = true;
        this.canvas.focus({ preventScroll: true });
        this.quietFocus = false;
      }
    } else {
      this.cam = cam.showLayer(this.cam, null);
      this.redraw();
      this.onZoom(null);
    }
  }

  // -------------------------------------------------------------------------
  // Where the view is.

  get fitZoom() {
    return cam.fitZoom(this.cam);
  }

  setCamera(next) {
    this.cam = next;
    this.changed();
  }

  // Zooms to |z| keeping the layer point under canvas point (px, py) where
  // it is (the canvas's centre when not given).
  zoomTo(z, px, py) {
    if (!this.layer) return;
    this.pinch = null;
    this.setCamera(cam.zoomAbout(this.cam, z, px, py));
  }

  panBy(dx, dy) {
    if (!this.layer) return;
    this.setCamera(cam.panBy(this.cam, dx, dy));
  }

  fit() {
    if (!this.layer) return;
    this.pinch = null;
    this.setCamera(cam.fit(this.cam));
  }

  // The next zoom up or down of the keys' ladder (camera.js), about the
  // canvas point given (its centre when not).
  zoomStep(up, px, py) {
    if (!this.layer) return;
    this.zoomTo(cam.stepZoom(this.cam, up), px, py);
  }

  home() {
    this.moveTo(0, 0);
  }

  // Layer point (x, y) at the canvas's top left corner, as far as the
  // layer allows.
  moveTo(x, y) {
    if (!this.layer) return;
    this.setCamera(cam.moveTo(this.cam, x, y));
  }

  setGrid(on) {
    this.grid = on;
    this.drawOverlay();
  }

  // Outlines every cell that draws tile slot |slot|; null outlines none.
  setHighlight(slot) {
    this.highlight = slot;
    this.mask = null;
    this.maskWanted = null;
    this.wantMask();
    this.drawOverlay();
  }

  // The cells the canvas shows, within the layer: {left, top, right,
  // bottom}, right and bottom exclusive.
  cellsInView() {
    const v = cam.squaresInView(this.cam, constants.tileSide);
    return { left: v.x0, top: v.y0, right: v.x1 + 1, bottom: v.y1 + 1 };
  }

  // Asks for the highlight's mask unless the one held (or on its way)
  // covers the cells in view: theirs and half a view more each way, so
  // that a short pan needs none.
  wantMask() {
    const o = this.overlay.dataset;
    const slot = this.highlight;
    if (slot === null || !this.layer || !this.layer.columns || !this.layer.rows || !this.width || !this.height) {
      delete o.highlight;
      return;
    }
    const v = this.cellsInView();
    const covers = (m) => m && m.slot === slot && m.left <= v.left && m.top <= v.top && m.left + m.columns >= v.right && m.top + m.rows >= v.bottom;
    if (covers(this.mask)) {
      o.highlight = 'ready';
      return;
    }
    o.highlight = 'drawing';
    if (covers(this.maskWanted)) return;
    const dx = Math.ceil((v.right - v.left) / 2);
    const dy = Math.ceil((v.bottom - v.top) / 2);
    const left = Math.max(v.left - dx, 0);
    const top = Math.max(v.top - dy, 0);
    const wanted = {
      slot,
      left,
      top,
      columns: Math.min(v.right + dx, this.layer.columns) - left,
      rows: Math.min(v.bottom + dy, this.layer.rows) - top,
    };
    this.maskWanted = wanted;
    const generation = this.generation;
    this.highlightSource(slot, wanted.left, wanted.top, wanted.columns, wanted.rows)
      .then((m) => {
        if (generation !== this.generation || this.maskWanted !== wanted) return;
        this.maskWanted = null;
        if (m && m.mask) this.mask = { slot, left: m.left, top: m.top, columns: m.columns, rows: m.rows, bytes: new Uint8Array(m.mask) };
        this.wantMask();
        this.drawOverlay();
      })
      .catch(() => {
        if (this.maskWanted === wanted) this.maskWanted = null;
      });
  }

  // The layer cell under canvas point (px, py), or null.
  cellAt(px, py) {
    return this.layer ? cam.squareAt(this.cam, constants.tileSide, px, py) : null;
  }

  changed() {
    // At fit a finger's swipe scrolls the page (there is nowhere to pan);
    // zoomed in, it pans.
    this.canvas.style.touchAction = this.layer && !cam.wholeInView(this.cam) ? 'none' : 'pan-x pan-y';
    this.redraw();
    this.onZoom(this.layer ? this.z : null, this.cam.fitting);
  }

  // -------------------------------------------------------------------------
  // Input.

  listen() {
    const canvas = this.canvas;
    canvas.addEventListener('keydown', (event) => this.key(event));
    // A wheel (or two fingers on a trackpad) pans; with Ctrl a mouse's
    // notch zooms one step about the pointer, and a trackpad's pinch (which
    // most browsers send as a wheel with Ctrl, in small moves) zooms
    // smoothly, anchored where it began. A plain wheel with the whole layer
    // in view has nowhere to pan: the page has it, and the hint is shown.
    canvas.addEventListener('wheel', (event) => {
      if (!this.layer) return;
      const action = cam.wheelAction(event, this.height);
      if (action.pan) {
        if (cam.wholeInView(this.cam)) {
          if (action.pan[1] !== 0 || action.pan[0] !== 0) this.onWheelHint();
          return;
        }
        event.preventDefault();
        this.pinch = null;
        this.panBy(action.pan[0] / this.z, action.pan[1] / this.z);
        return;
      }
      event.preventDefault();
      const point = this.point(event);
      if (action.zoom === 'notch') return this.zoomTo(cam.notchZoom(this.z, action.up), point.x, point.y);
      const p = this.pinch;
      if (!p || Math.abs(p.anchor.px - point.x) > 2 || Math.abs(p.anchor.py - point.y) > 2) this.pinch = { anchor: cam.anchorAt(this.cam, point.x, point.y), z: this.z };
      this.pinch.z *= action.factor;
      this.setCamera(cam.zoomAnchored(this.cam, this.pinch.z, this.pinch.anchor));
      this.pinch.z = Math.min(Math.max(this.pinch.z, this.fitZoom), cam.MAX_ZOOM);
    }, { passive: false });
    // A double click (a double tap) zooms in one step about the point.
    canvas.addEventListener('dblclick', (event) => {
      if (!this.layer) return;
      event.preventDefault();
      const point = this.point(event);
      this.zoomStep(true, point.x, point.y);
    });
    // Safari's trackpad pinch: gesture events, whose scale is the pinch's
    // since it began; the layer point under the pointer then stays where
    // it was at the start, without rounding adding up over the changes.
    canvas.addEventListener('gesturestart', (event) => {
      if (!this.layer) return;
      event.preventDefault();
      const p = this.point(event);
      this.gesture = { z: this.z, anchor: cam.anchorAt(this.cam, p.x, p.y) };
    });
    canvas.addEventListener('gesturechange', (event) => {
      const g = this.gesture;
      if (!this.layer || !g) return;
      event.preventDefault();
      this.setCamera(cam.zoomAnchored(this.cam, g.z * event.scale, g.anchor));
    });
    canvas.addEventListener('gestureend', (event) => {
      event.preventDefault();
      this.gesture = null;
    });
    // A drag moves the view by as much as the pointer moved since it went
    // down, so that rounding does not add up over the moves.
    const anchor = () => {
      const [point] = [...this.pointers.values()];
      this.drag = this.pointers.size === 1 ? { x: this.x, y: this.y, point } : null;
    };
    canvas.addEventListener('pointerdown', (event) => {
      if (!this.layer || (event.pointerType === 'mouse' && event.button !== 0)) return;
      canvas.setPointerCapture(event.pointerId);
      this.pointers.set(event.pointerId, this.point(event));
      anchor();
      // Focus for the keys, naming no cell: the pointer's is the one named.
      this.quietFocus = true;
      canvas.focus({ preventScroll: true });
      this.quietFocus = false;
      this.pointerCell(this.point(event));
    });
    canvas.addEventListener('pointermove', (event) => {
      const point = this.point(event);
      const before = this.pointers.get(event.pointerId);
      if (before) {
        if (this.pointers.size === 1 && this.drag) {
          this.setCamera(cam.moveTo(this.cam, this.drag.x + (this.drag.point.x - point.x) / this.z, this.drag.y + (this.drag.point.y - point.y) / this.z));
        } else if (this.pointers.size === 2) {
          // Pinch: the two fingers' distance scales, their midpoint moves.
          const [a, b] = [...this.pointers.entries()].map(([id, p]) => (id === event.pointerId ? point : p));
          const [a0, b0] = [...this.pointers.values()];
          const span = Math.hypot(a.x - b.x, a.y - b.y);
          const span0 = Math.hypot(a0.x - b0.x, a0.y - b0.y);
          const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
          const mid0 = { x: (a0.x + b0.x) / 2, y: (a0.y + b0.y) / 2 };
          if (span0 > 0) this.zoomTo(this.z * (span / span0), mid0.x, mid0.y);
          this.panBy((mid0.x - mid.x) / this.z, (mid0.y - mid.y) / this.z);
        }
        this.pointers.set(event.pointerId, point);
      }
      this.pointerCell(point);
    });
    canvas.addEventListener('pointerleave', () => {
      if (document.activeElement === canvas) return this.keyboardCell();
      this.cursor = null;
      this.drawOverlay();
    });
    const up = (event) => {
      // The finger that stays drags on from where it is.
      if (this.pointers.delete(event.pointerId)) anchor();
    };
    canvas.addEventListener('pointerup', up);
    canvas.addEventListener('pointercancel', up);
    // Focus given by the page (a level first shown) names no cell: only
    // the player's keys do.
    canvas.addEventListener('focus', () => {
      if (!this.quietFocus) this.keyboardCell();
    });
    canvas.addEventListener('blur', () => {
      this.cursor = null;
      this.drawOverlay();
    });
  }

  point(event) {
    const r = this.canvas.getBoundingClientRect();
    return { x: ((event.clientX - r.left) * this.width) / r.width, y: ((event.clientY - r.top) * this.height) / r.height };
  }

  // The zoom's keys, which act wherever focus is but in a field (app.js):
  // + and - a step of the ladder, 0 and 1 100 %, f fit. True when |key| is
  // one of them.
  zoomKey(key) {
    const actions = {
      '+': () => this.zoomStep(true),
      '=': () => this.zoomStep(true),
      '-': () => this.zoomStep(false),
      '\u2212': () => this.zoomStep(false),
      0: () => this.zoomTo(1),
      1: () => this.zoomTo(1),
      f: () => this.fit(),
      F: () => this.fit(),
    };
    const action = actions[key];
    if (!action || !this.layer) return false;
    action();
    return true;
  }

  key(event) {
    if (!this.layer || event.altKey || event.ctrlKey || event.metaKey) return;
    const tile = constants.tileSide;
    const screen = { x: this.width / this.z, y: this.height / this.z };
    const actions = {
      ArrowLeft: () => this.panBy(-(event.shiftKey ? screen.x : tile), 0),
      ArrowRight: () => this.panBy(event.shiftKey ? screen.x : tile, 0),
      ArrowUp: () => this.panBy(0, -(event.shiftKey ? screen.y : tile)),
      ArrowDown: () => this.panBy(0, event.shiftKey ? screen.y : tile),
      Home: () => this.home(),
    };
    const action = actions[event.key];
    if (action) action();
    else if (!this.zoomKey(event.key)) return;
    event.preventDefault();
    this.keyboardCell();
  }

  // The cell under the pointer at canvas point |point| is outlined and
  // named, also when it is the keyboard's cell: then it is the pointer's.
  pointerCell(point) {
    const cell = this.cellAt(point.x, point.y);
    if (!cell) return;
    if (this.cursorBy === 'pointer' && cell.column === this.cursor?.column && cell.row === this.cursor?.row) return;
    this.cursor = cell;
    this.cursorBy = 'pointer';
    this.drawOverlay();
    this.onCell(cell.column, cell.row, 'pointer');
  }

  // The keyboard's cell: the one at the canvas's centre.
  keyboardCell() {
    const cell = this.cellAt(this.width / 2, this.height / 2);
    this.cursor = cell;
    this.cursorBy = 'keyboard';
    this.drawOverlay();
    if (cell) this.onCell(cell.column, cell.row, 'keyboard');
  }

  // -------------------------------------------------------------------------
  // Drawing.

  // The canvas at the device's pixels, so that at 100 % one pixel of the
  // level is one pixel of the screen whatever devicePixelRatio; its box is
  // as many CSS pixels as that makes.
  resize() {
    // The box inside the parent's border, where the canvas lies.
    const parent = this.canvas.parentElement;
    const box = parent.getBoundingClientRect();
    const style = getComputedStyle(parent);
    const across = box.width - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
    const down = box.height - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth);
    const ratio = window.devicePixelRatio || 1;
    // Its corner on a whole device pixel, so that the screen shows the
    // canvas's pixels as they are, not resampled half a pixel off.
    const shift = (at) => {
      const device = at * ratio;
      const whole = Math.ceil(device - 1e-6);
      return whole - device > 1e-6 ? whole - device : 0;
    };
    const dx = shift(box.left + parseFloat(style.borderLeftWidth));
    const dy = shift(box.top + parseFloat(style.borderTopWidth));
    const width = Math.max(Math.floor(across * ratio - dx), 0);
    const height = Math.max(Math.floor(down * ratio - dy), 0);
    const place = `${dx / ratio}px ${dy / ratio}px`;
    if (width === this.width && height === this.height && ratio === this.ratio && place === this.place) return;
    this.ratio = ratio;
    this.place = place;
    for (const c of [this.canvas, this.overlay]) {
      c.width = width;
      c.height = height;
      c.style.width = `${width / ratio}px`;
      c.style.height = `${height / ratio}px`;
      c.style.left = `${dx / ratio}px`;
      c.style.top = `${dy / ratio}px`;
    }
    this.setCamera(cam.resize(this.cam, width, height));
  }

  setState(state) {
    if (state === this.state) return;
    this.state = state;
    this.onState(state);
  }

  // Asks for a frame; the view is drawing until that frame shows it all.
  redraw() {
    if (this.layer) this.setState('drawing');
    if (this.queued) return;
    this.queued = true;
    requestAnimationFrame(() => {
      this.queued = false;
      this.draw();
    });
  }

  // Layer pixel |at| on the canvas, in whole canvas pixels.
  toCanvasX(at) {
    return cam.toCanvasX(this.cam, at);
  }
  toCanvasY(at) {
    return cam.toCanvasY(this.cam, at);
  }

  draw() {
    const ctx = this.ctx;
    const c = this.canvas;
    c.dataset.zoom = String(Math.round(this.z * 10000) / 100);
    c.dataset.left = String(this.x);
    c.dataset.top = String(this.y);
    this.onDraw();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, this.width, this.height);
    this.drawOverlay();
    if (!this.layer) {
      this.wantMask();
      this.setState('none');
      return;
    }
    // A layer of no tiles: nothing to show, and all of it shown.
    if (!this.layer.width || !this.layer.height) {
      this.wantMask();
      this.setState('ready');
      return;
    }
    ++this.frame;
    ctx.imageSmoothingEnabled = false;
    ctx.save();
    ctx.beginPath();
    ctx.rect(this.toCanvasX(0), this.toCanvasY(0), this.toCanvasX(this.layer.width) - this.toCanvasX(0), this.toCanvasY(this.layer.height) - this.toCanvasY(0));
    ctx.clip();

    const target = cam.scaleFor(this.z);
    const wanted = [];
    // What stands in: the whole layer's overview, then coarser pieces.
    const base = this.pieces.get(key(this.baseScale, 0, 0));
    if (target !== this.baseScale) {
      if (base) this.drawPiece(base);
      else wanted.push([this.baseScale, 0, 0]);
    }
    const standIns = [...this.pieces.values()]
      .filter((p) => p.scale > target && p.scale < this.baseScale && this.visible(p))
      .sort((a, b) => b.scale - a.scale);
    for (const p of standIns) this.drawPiece(p);

    // The pieces at the zoom's level of detail, nearest the centre first.
    const range = this.range(target, 0);
    const centre = { x: (range.x0 + range.x1) / 2, y: (range.y0 + range.y1) / 2 };
    const needed = [];
    for (let cy = range.y0; cy <= range.y1; ++cy) for (let cx = range.x0; cx <= range.x1; ++cx) needed.push([target, cx, cy]);
    needed.sort((a, b) => Math.hypot(a[1] - centre.x, a[2] - centre.y) - Math.hypot(b[1] - centre.x, b[2] - centre.y));
    let missing = wanted.length;
    for (const [s, cx, cy] of needed) {
      const piece = this.pieces.get(key(s, cx, cy));
      if (piece) this.drawPiece(piece);
      else {
        ++missing;
        wanted.push([s, cx, cy]);
      }
    }
    ctx.restore();
    // Then the ring around the view, so that a pan finds its pieces ready.
    const ring = this.range(target, 1);
    for (let cy = ring.y0; cy <= ring.y1; ++cy)
      for (let cx = ring.x0; cx <= ring.x1; ++cx)
        if (cx < range.x0 || cx > range.x1 || cy < range.y0 || cy > range.y1)
          if (!this.pieces.has(key(target, cx, cy))) wanted.push([target, cx, cy]);
    this.wanted = wanted;
    this.wantMask();
    this.setState(missing === 0 ? 'ready' : 'drawing');
    this.evict();
    this.ask();
  }

  // The pieces at |scale| that the canvas shows, widened by |margin| pieces
  // each way, within the layer: {x0, x1, y0, y1}, inclusive.
  range(scale, margin) {
    return cam.squaresInView(this.cam, PIECE * scale, margin);
  }

  visible(p) {
    return cam.squareVisible(this.cam, PIECE * p.scale, p.cx, p.cy);
  }

  drawPiece(p) {
    p.used = this.frame;
    const left = p.cx * PIECE * p.scale;
    const top = p.cy * PIECE * p.scale;
    const x0 = this.toCanvasX(left);
    const y0 = this.toCanvasY(top);
    const x1 = this.toCanvasX(left + p.bitmap.width * p.scale);
    const y1 = this.toCanvasY(top + p.bitmap.height * p.scale);
    if (x1 <= 0 || y1 <= 0 || x0 >= this.width || y0 >= this.height) return;
    this.ctx.drawImage(p.bitmap, x0, y0, x1 - x0, y1 - y0);
  }

  // Asks for the most wanted pieces, a few at a time.
  ask() {
    const generation = this.generation;
    while (this.asked.size < IN_FLIGHT) {
      const next = this.wanted.find(([s, cx, cy]) => !this.asked.has(key(s, cx, cy)) && !this.pieces.has(key(s, cx, cy)));
      if (!next) return;
      const [s, cx, cy] = next;
      const k = key(s, cx, cy);
      this.asked.add(k);
      this.source(s, cx * PIECE, cy * PIECE, PIECE, PIECE)
        .then(async (pixels) => {
          if (generation !== this.generation || !pixels || !pixels.width || !pixels.height) return;
          const image = new ImageData(new Uint8ClampedArray(pixels.rgba), pixels.width, pixels.height);
          const bitmap = await createImageBitmap(image, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
          if (generation !== this.generation) {
            bitmap.close();
            return;
          }
          const bytes = pixels.width * pixels.height * 4;
          this.pieces.set(k, { bitmap, scale: s, cx, cy, bytes, used: this.frame });
          this.bytes += bytes;
        })
        .catch(() => {})
        .finally(() => {
          if (generation !== this.generation) return;
          this.asked.delete(k);
          this.redraw();
        });
    }
  }

  // Drops the pieces used longest ago while more than the budget is kept;
  // the whole layer's overview and what the last frame drew stay.
  evict() {
    if (this.bytes <= BUDGET) return;
    const old = [...this.pieces.entries()]
      .filter(([, p]) => p.used !== this.frame && !(p.scale === this.baseScale && p.cx === 0 && p.cy === 0))
      .sort((a, b) => a[1].used - b[1].used);
    for (const [k, p] of old) {
      if (this.bytes <= BUDGET) break;
      p.bitmap.close();
      this.pieces.delete(k);
      this.bytes -= p.bytes;
    }
  }

  // The cells of the mask that draw the highlighted slot, within the view,
  // each outlined inside its own square (a yellow band, a dark line within
  // it) so that neighbours' outlines never meet; too small to outline, they
  // are filled.
  drawHighlight(step) {
    const m = this.mask;
    if (this.highlight === null || !m || m.slot !== this.highlight) return;
    const o = this.octx;
    const v = this.cellsInView();
    const c0 = Math.max(v.left, m.left);
    const c1 = Math.min(v.right, m.left + m.columns);
    const r0 = Math.max(v.top, m.top);
    const r1 = Math.min(v.bottom, m.top + m.rows);
    const outline = step >= 8;
    const band = new Path2D();
    const line = new Path2D();
    for (let r = r0; r < r1; ++r) {
      const at = (r - m.top) * m.columns - m.left;
      for (let c = c0; c < c1; ++c) {
        if (!m.bytes[at + c]) continue;
        const x0 = this.toCanvasX(c * constants.tileSide);
        const y0 = this.toCanvasY(r * constants.tileSide);
        const w = Math.max(this.toCanvasX((c + 1) * constants.tileSide) - x0, 1);
        const h = Math.max(this.toCanvasY((r + 1) * constants.tileSide) - y0, 1);
        if (outline) {
          band.rect(x0 + 1, y0 + 1, w - 2, h - 2);
          line.rect(x0 + 2.5, y0 + 2.5, w - 5, h - 5);
        } else band.rect(x0, y0, w, h);
      }
    }
    if (outline) {
      o.lineWidth = 2;
      o.strokeStyle = '#ffd400';
      o.stroke(band);
      o.lineWidth = 1;
      o.strokeStyle = '#000000';
      o.stroke(line);
    } else {
      o.fillStyle = 'rgba(255, 212, 0, 0.85)';
      o.fill(band);
    }
  }

  // The tile grid (when on), the cells highlighted and the cell named,
  // over the layer.
  drawOverlay() {
    const o = this.octx;
    o.setTransform(1, 0, 0, 1, 0, 0);
    o.clearRect(0, 0, this.width, this.height);
    if (!this.layer) return;
    const step = constants.tileSide * this.z;
    this.drawHighlight(step);
    if (this.grid && step >= 4) {
      o.beginPath();
      const { left: c0, right: c1, top: r0, bottom: r1 } = this.cellsInView();
      const top = this.toCanvasY(r0 * constants.tileSide);
      const bottom = this.toCanvasY(r1 * constants.tileSide);
      const left = this.toCanvasX(c0 * constants.tileSide);
      const right = this.toCanvasX(c1 * constants.tileSide);
      for (let c = c0; c <= c1; ++c) {
        const x = this.toCanvasX(c * constants.tileSide) + 0.5;
        o.moveTo(x, top);
        o.lineTo(x, bottom);
      }
      for (let r = r0; r <= r1; ++r) {
        const y = this.toCanvasY(r * constants.tileSide) + 0.5;
        o.moveTo(left, y);
        o.lineTo(right, y);
      }
      o.lineWidth = 1;
      o.strokeStyle = 'rgba(255, 255, 255, 0.45)';
      o.stroke();
      o.setLineDash([2, 2]);
      o.strokeStyle = 'rgba(0, 0, 0, 0.45)';
      o.stroke();
      o.setLineDash([]);
    }
    if (this.cursor) {
      const x0 = this.toCanvasX(this.cursor.column * constants.tileSide);
      const y0 = this.toCanvasY(this.cursor.row * constants.tileSide);
      const x1 = this.toCanvasX((this.cursor.column + 1) * constants.tileSide);
      const y1 = this.toCanvasY((this.cursor.row + 1) * constants.tileSide);
      o.lineWidth = 2;
      o.strokeStyle = '#ffffff';
      o.strokeRect(x0 + 1, y0 + 1, Math.max(x1 - x0 - 2, 1), Math.max(y1 - y0 - 2, 1));
      o.strokeStyle = '#000000';
      o.lineWidth = 1;
      o.strokeRect(x0 - 0.5, y0 - 0.5, x1 - x0 + 1, y1 - y0 + 1);
    }
  }
}

function key(scale, cx, cy) {
  return `${scale}:${cx}:${cy}`;
}

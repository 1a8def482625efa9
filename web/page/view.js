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
import { constants, PIECE_SIDE as PIECE } from './constants.js';

const BUDGET = 64 * 1024 * 1024; // bytes of pieces kept beyond those on screen
const MAX_ZOOM = 32;
const IN_FLIGHT = 2; // pieces asked for at once

// The scale of the pieces for zoom |z|: 1 at 100 % and above; below, the
// smallest power of two whose overview has at least one pixel per canvas
// pixel, so that every pixel shown is an average, none dropped.
export function scaleFor(z) {
  if (z >= 1) return 1;
  let s = 2;
  while (s < 2 ** 30 && 1 / s > z) s *= 2;
  return s;
}

export class LayerView {
  // |canvas| shows the layer, |overlay| (above it) the tile grid and the
  // cell named; |source|(scale, left, top, width, height) resolves to
  // {width, height, rgba} or null; |onState|(state) and |onCell|(column,
  // row, how) tell what changed, how being 'pointer' or 'keyboard';
  // |onZoom|(z) the zoom, null while no layer is shown.
  // |highlightSource|(slot, left, top, columns, rows) resolves to {left,
  // top, columns, rows, mask} (a byte per cell of that region of cells, 1
  // where the cell draws the slot), or to null.
  // |onDraw|() after each frame is drawn (the minimap follows it).
  constructor({ canvas, overlay, source, highlightSource = async () => null, onState = () => {}, onCell = () => {}, onZoom = () => {}, onDraw = () => {} }) {
    this.canvas = canvas;
    this.overlay = overlay;
    this.ctx = canvas.getContext('2d', { alpha: true });
    this.octx = overlay.getContext('2d');
    this.source = source;
    this.onState = onState;
    this.onCell = onCell;
    this.onZoom = onZoom;
    this.onDraw = onDraw;
    this.highlightSource = highlightSource;
    this.highlight = null; // the tile slot highlighted
    this.mask = null; // {slot, left, top, columns, rows, bytes}: the cells drawing it, of a region
    this.maskWanted = null; // the region asked for, on its way
    this.layer = null; // {columns, rows, width, height}
    this.generation = 0;
    this.z = 1;
    this.x = 0;
    this.y = 0;
    this.fitPending = false;
    this.grid = false;
    this.cursor = null; // the cell outlined and named: the pointer's or the keyboard's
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
    this.resize();
    this.setState('none');
  }

  // Says that a layer is on its way (show() follows).
  expect() {
    this.setState('drawing');
  }

  // Shows |layer| ({columns, rows}), fitted to the canvas; null shows none.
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
    this.layer = layer ? { ...layer, width: layer.columns * constants.tileSide, height: layer.rows * constants.tileSide } : null;
    if (this.layer) {
      // The whole layer's overview in one piece: the core's overview_scale
      // for the piece's side, as the worker answered it with the layer.
      this.baseScale = layer.baseScale;
      this.fit();
    } else {
      this.redraw();
      this.onZoom(null);
    }
  }

  // -------------------------------------------------------------------------
  // Where the view is.

  get fitZoom() {
    if (!this.layer || !this.layer.width || !this.layer.height || !this.width || !this.height) return 1;
    return Math.min(this.width / this.layer.width, this.height / this.layer.height);
  }
  get minZoom() {
    return Math.min(this.fitZoom, 1);
  }

  // Keeps the zoom within its range and the layer in view: a layer smaller
  // than the canvas is centred, a larger one cannot be pulled off it. Then
  // left × z is made a whole number.
  settle() {
    if (!this.layer) return;
    this.z = Math.min(Math.max(this.z, this.minZoom), MAX_ZOOM);
    // A zoom a rounding error away from a whole one, or from a whole
    // fraction, is that one: its squares are then exact.
    if (Math.abs(this.z - Math.round(this.z)) < 1e-6) this.z = Math.round(this.z);
    else if (this.z < 1 && Math.abs(1 / this.z - Math.round(1 / this.z)) < 1e-6) this.z = 1 / Math.round(1 / this.z);
    const place = (at, size, span) => (size <= span ? -(span - size) / 2 : Math.min(Math.max(at, 0), size - span));
    this.x = Math.round(place(this.x, this.layer.width, this.width / this.z) * this.z) / this.z;
    this.y = Math.round(place(this.y, this.layer.height, this.height / this.z) * this.z) / this.z;
  }

  // Zooms to |z| keeping the layer point under canvas point (px, py) where
  // it is (the canvas's centre when not given).
  zoomTo(z, px = this.width / 2, py = this.height / 2) {
    if (!this.layer) return;
    const lx = this.x + px / this.z;
    const ly = this.y + py / this.z;
    this.z = Math.min(Math.max(z, this.minZoom), MAX_ZOOM);
    this.x = lx - px / this.z;
    this.y = ly - py / this.z;
    this.changed();
  }

  panBy(dx, dy) {
    this.x += dx;
    this.y += dy;
    this.changed();
  }

  fit() {
    if (!this.layer) return;
    if (!this.width || !this.height) {
      this.fitPending = true;
      return;
    }
    this.fitPending = false;
    this.z = this.fitZoom;
    this.x = 0;
    this.y = 0;
    this.changed();
  }

  // The next zoom up or down: powers of two from 100 % (200 %, 400 %, ...;
  // 50 %, 25 %, ...), within the range.
  zoomStep(up) {
    const exponent = Math.log2(this.z);
    const next = up ? 2 ** (Math.floor(exponent + 1e-9) + 1) : 2 ** (Math.ceil(exponent - 1e-9) - 1);
    this.zoomTo(up ? Math.min(next, MAX_ZOOM) : Math.max(next, this.minZoom));
  }

  home() {
    this.x = 0;
    this.y = 0;
    this.changed();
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
    return {
      left: Math.max(Math.floor(this.x / constants.tileSide), 0),
      top: Math.max(Math.floor(this.y / constants.tileSide), 0),
      right: Math.min(Math.ceil((this.x + this.width / this.z) / constants.tileSide), this.layer.columns),
      bottom: Math.min(Math.ceil((this.y + this.height / this.z) / constants.tileSide), this.layer.rows),
    };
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
    if (!this.layer) return null;
    const column = Math.floor((this.x + px / this.z) / constants.tileSide);
    const row = Math.floor((this.y + py / this.z) / constants.tileSide);
    if (column < 0 || row < 0 || column >= this.layer.columns || row >= this.layer.rows) return null;
    return { column, row };
  }

  changed() {
    this.settle();
    this.redraw();
    this.onZoom(this.layer ? this.z : null);
  }

  // -------------------------------------------------------------------------
  // Input.

  listen() {
    const canvas = this.canvas;
    canvas.addEventListener('keydown', (event) => this.key(event));
    // A wheel (or two fingers on a trackpad) pans; with Ctrl, which is
    // also how a trackpad's pinch comes in most browsers, it zooms about
    // the pointer.
    canvas.addEventListener('wheel', (event) => {
      if (!this.layer) return;
      event.preventDefault();
      const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? this.height : 1;
      if (event.ctrlKey) {
        const point = this.point(event);
        this.zoomTo(this.z * Math.exp(-event.deltaY * unit * 0.01), point.x, point.y);
      } else {
        // Shift turns a plain wheel's rows into columns.
        const [dx, dy] = event.shiftKey && event.deltaX === 0 ? [event.deltaY, 0] : [event.deltaX, event.deltaY];
        this.panBy((dx * unit) / this.z, (dy * unit) / this.z);
      }
    }, { passive: false });
    // Safari's trackpad pinch: gesture events, whose scale is the pinch's
    // since it began; the layer point under the pointer then stays where
    // it was at the start, without rounding adding up over the changes.
    canvas.addEventListener('gesturestart', (event) => {
      if (!this.layer) return;
      event.preventDefault();
      const p = this.point(event);
      this.gesture = { z: this.z, px: p.x, py: p.y, lx: this.x + p.x / this.z, ly: this.y + p.y / this.z };
    });
    canvas.addEventListener('gesturechange', (event) => {
      const g = this.gesture;
      if (!this.layer || !g) return;
      event.preventDefault();
      this.z = Math.min(Math.max(g.z * event.scale, this.minZoom), MAX_ZOOM);
      this.x = g.lx - g.px / this.z;
      this.y = g.ly - g.py / this.z;
      this.changed();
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
      canvas.focus({ preventScroll: true });
    });
    canvas.addEventListener('pointermove', (event) => {
      const point = this.point(event);
      const before = this.pointers.get(event.pointerId);
      if (before) {
        if (this.pointers.size === 1 && this.drag) {
          this.x = this.drag.x + (this.drag.point.x - point.x) / this.z;
          this.y = this.drag.y + (this.drag.point.y - point.y) / this.z;
          this.changed();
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
      // The cell under the pointer is outlined and named.
      const cell = this.cellAt(point.x, point.y);
      if (cell && (cell.column !== this.cursor?.column || cell.row !== this.cursor?.row)) {
        this.cursor = cell;
        this.drawOverlay();
        this.onCell(cell.column, cell.row, 'pointer');
      }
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
    canvas.addEventListener('focus', () => this.keyboardCell());
    canvas.addEventListener('blur', () => {
      this.cursor = null;
      this.drawOverlay();
    });
  }

  point(event) {
    const r = this.canvas.getBoundingClientRect();
    return { x: ((event.clientX - r.left) * this.width) / r.width, y: ((event.clientY - r.top) * this.height) / r.height };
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
      '+': () => this.zoomStep(true),
      '=': () => this.zoomStep(true),
      '-': () => this.zoomStep(false),
      0: () => this.zoomTo(1),
      f: () => this.fit(),
      F: () => this.fit(),
      Home: () => this.home(),
    };
    const action = actions[event.key];
    if (!action) return;
    event.preventDefault();
    action();
    this.keyboardCell();
  }

  // The keyboard's cell: the one at the canvas's centre.
  keyboardCell() {
    const cell = this.cellAt(this.width / 2, this.height / 2);
    this.cursor = cell;
    this.drawOverlay();
    if (cell) this.onCell(cell.column, cell.row, 'keyboard');
  }

  // -------------------------------------------------------------------------
  // Drawing.

  resize() {
    const box = this.canvas.parentElement.getBoundingClientRect();
    const width = Math.max(Math.floor(box.width), 0);
    const height = Math.max(Math.floor(box.height), 0);
    if (width === this.width && height === this.height) return;
    this.width = width;
    this.height = height;
    // One canvas pixel to a CSS pixel, whatever the box's fractions.
    for (const c of [this.canvas, this.overlay]) {
      c.width = width;
      c.height = height;
      c.style.width = `${width}px`;
      c.style.height = `${height}px`;
    }
    if (this.fitPending) this.fit();
    else this.changed();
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
    return Math.round(at * this.z) - Math.round(this.x * this.z);
  }
  toCanvasY(at) {
    return Math.round(at * this.z) - Math.round(this.y * this.z);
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

    const target = scaleFor(this.z);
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
    const side = PIECE * scale; // layer pixels a piece spans
    const last = { x: Math.ceil(this.layer.width / side) - 1, y: Math.ceil(this.layer.height / side) - 1 };
    const x0 = Math.max(this.x, 0);
    const y0 = Math.max(this.y, 0);
    const x1 = Math.min(this.x + this.width / this.z, this.layer.width);
    const y1 = Math.min(this.y + this.height / this.z, this.layer.height);
    return {
      x0: Math.max(Math.floor(x0 / side) - margin, 0),
      y0: Math.max(Math.floor(y0 / side) - margin, 0),
      x1: Math.min(Math.ceil(x1 / side) - 1 + margin, last.x),
      y1: Math.min(Math.ceil(y1 / side) - 1 + margin, last.y),
    };
  }

  visible(p) {
    const side = PIECE * p.scale;
    return p.cx * side < this.x + this.width / this.z && (p.cx + 1) * side > this.x && p.cy * side < this.y + this.height / this.z && (p.cy + 1) * side > this.y;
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
      const c0 = Math.max(Math.floor(this.x / constants.tileSide), 0);
      const c1 = Math.min(Math.ceil((this.x + this.width / this.z) / constants.tileSide), this.layer.columns);
      const r0 = Math.max(Math.floor(this.y / constants.tileSide), 0);
      const r1 = Math.min(Math.ceil((this.y + this.height / this.z) / constants.tileSide), this.layer.rows);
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

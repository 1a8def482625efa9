// The view's camera: where the layer is on the canvas, as plain data and
// plain functions, so that the rules of zoom, fit and pan are the same
// whatever drives them (the view's events, Node's tests).
//
// A camera is {width, height, layer, z, x, y, fitting}: the canvas's size
// in its own (device) pixels, the layer's size in pixels ({width, height},
// or null), the zoom z (canvas pixels per layer pixel: 1 is 100 %, one
// pixel of the level to one pixel of the screen), the layer pixel (x, y) at
// the canvas's top left corner, and whether the view fits the layer (kept
// fitted as the canvas is resized, until the player zooms).
//
// Canvas pixel (i, j) shows layer pixel (x + i / z, y + j / z); x and y
// are kept such that x × z is a whole number, so that at 100 % canvas pixel
// (i, j) is layer pixel (x + i, y + j) and at every whole zoom each layer
// pixel is a square of z × z canvas pixels.
//
// Every function returns a new camera; none is changed in place.

export const MAX_ZOOM = 32;
// One notch of a mouse wheel: this factor, or the power of two nearby.
export const NOTCH = 1.25;
const NOTCH_RANGE = [1.1, 1.3];
// A wheel's move in pixels from which it is a mouse's notch, not a
// trackpad's glide or pinch (those come in small moves, many of them).
const NOTCH_PIXELS = 50;

export function camera(width = 0, height = 0) {
  return { width, height, layer: null, z: 1, x: 0, y: 0, fitting: true };
}

// The zoom that fits the whole layer in the canvas, never beyond 100 %: a
// layer that fits already is shown at 100 %, as photo viewers do.
export function fitZoom(cam) {
  const l = cam.layer;
  if (!l || !l.width || !l.height || !cam.width || !cam.height) return 1;
  return Math.min(cam.width / l.width, cam.height / l.height, 1);
}

// The zoom kept within its range, a rounding error from a whole zoom (or
// from a whole fraction) taken as that one, whose squares are then exact.
function clampZoom(cam, z) {
  let v = Math.min(Math.max(z, fitZoom(cam)), MAX_ZOOM);
  if (Math.abs(v - Math.round(v)) < 1e-6) v = Math.round(v);
  else if (v < 1 && Math.abs(1 / v - Math.round(1 / v)) < 1e-6) v = 1 / Math.round(1 / v);
  return v;
}

// The zoom in range and the layer in view: a layer smaller than the canvas
// is centred, a larger one cannot be pulled off it; x × z made whole.
export function settle(cam) {
  if (!cam.layer) return { ...cam };
  const z = clampZoom(cam, cam.z);
  const place = (at, size, span) => (size <= span ? -(span - size) / 2 : Math.min(Math.max(at, 0), size - span));
  return {
    ...cam,
    z,
    x: Math.round(place(cam.x, cam.layer.width, cam.width / z) * z) / z,
    y: Math.round(place(cam.y, cam.layer.height, cam.height / z) * z) / z,
  };
}

export function fit(cam) {
  return settle({ ...cam, z: fitZoom(cam), x: 0, y: 0, fitting: true });
}

// Whether the whole layer is in view: there is nowhere to pan.
export function wholeInView(cam) {
  const l = cam.layer;
  return !l || (l.width * cam.z <= cam.width + 1e-9 && l.height * cam.z <= cam.height + 1e-9);
}

// Zoom |z| with the layer point under canvas point (px, py) kept there
// (the canvas's centre when not given). A zoom is the player's: the view
// fits no longer, unless it comes back to fit.
export function zoomAbout(cam, z, px = cam.width / 2, py = cam.height / 2) {
  if (!cam.layer) return { ...cam };
  const lx = cam.x + px / cam.z;
  const ly = cam.y + py / cam.z;
  const to = clampZoom(cam, z);
  return settle({ ...cam, z: to, x: lx - px / to, y: ly - py / to, fitting: to <= fitZoom(cam) });
}

// Zoom |z| with layer point (lx, ly) at canvas point (px, py): a gesture's
// zoom, anchored where it began so that rounding does not add up.
export function zoomAnchored(cam, z, anchor) {
  if (!cam.layer) return { ...cam };
  const to = clampZoom(cam, z);
  return settle({ ...cam, z: to, x: anchor.lx - anchor.px / to, y: anchor.ly - anchor.py / to, fitting: to <= fitZoom(cam) });
}

export function anchorAt(cam, px, py) {
  return { px, py, lx: cam.x + px / cam.z, ly: cam.y + py / cam.z };
}

export function panBy(cam, dx, dy) {
  return settle({ ...cam, x: cam.x + dx, y: cam.y + dy });
}

export function moveTo(cam, x, y) {
  return settle({ ...cam, x, y });
}

// The layer point at the canvas's centre.
export function centre(cam) {
  return { x: cam.x + cam.width / 2 / cam.z, y: cam.y + cam.height / 2 / cam.z };
}

// The canvas resized: a fitted view fits again, any other keeps its zoom
// and the layer point at its centre.
export function resize(cam, width, height) {
  const sized = { ...cam, width, height };
  if (!cam.layer) return sized;
  if (cam.fitting) return fit(sized);
  const c = centre(cam);
  return settle({ ...sized, x: c.x - width / 2 / cam.z, y: c.y - height / 2 / cam.z });
}

// Another layer shown (|layer| {width, height}): a fitted view fits it;
// else the zoom and the centre stay (clamped to the new layer); none before
// it: |start| says how ({fit: true}, or {z}, about the layer's centre).
export function showLayer(cam, layer, start = { fit: true }) {
  if (!layer) return { ...cam, layer: null, z: 1, x: 0, y: 0, fitting: true };
  if (cam.layer && !cam.fitting) {
    const c = centre(cam);
    return settle({ ...cam, layer, x: c.x - cam.width / 2 / cam.z, y: c.y - cam.height / 2 / cam.z });
  }
  if (cam.layer || start.fit || !(start.z > 0)) return fit({ ...cam, layer });
  const placed = { ...cam, layer, fitting: false };
  const z = clampZoom(placed, start.z);
  return settle({ ...placed, z, x: layer.width / 2 - cam.width / 2 / z, y: layer.height / 2 - cam.height / 2 / z, fitting: z <= fitZoom(placed) });
}

// The next zoom of the keys' ladder, up or down: powers of two from 100 %
// (200 %, 400 %, ...; 50 %, 25 %, ...), within the range.
export function stepZoom(cam, up) {
  const exponent = Math.log2(cam.z);
  const next = up ? 2 ** (Math.floor(exponent + 1e-9) + 1) : 2 ** (Math.ceil(exponent - 1e-9) - 1);
  return up ? Math.min(next, MAX_ZOOM) : Math.max(next, fitZoom(cam));
}

// The zoom one notch of a mouse wheel away from |z|: × 1.25 (÷ going
// down), or a power of two (100 %, 200 %, ...) that lies within × 1.1 to
// × 1.3 of it, so that the whole zooms are where a few notches lead.
export function notchZoom(z, up) {
  const [low, high] = NOTCH_RANGE;
  const k = up ? Math.ceil(Math.log2(z * low) - 1e-9) : Math.floor(Math.log2(z / low) + 1e-9);
  const p = 2 ** k;
  const ratio = up ? p / z : z / p;
  if (ratio >= low - 1e-9 && ratio <= high + 1e-9) return p;
  return up ? z * NOTCH : z / NOTCH;
}

// What a wheel event asks for, from what it carries ({deltaMode, deltaX,
// deltaY, ctrlKey, shiftKey}) and the canvas's height (a page's move):
//   {zoom: 'notch', up}    a mouse's notch with Ctrl: one step
//   {zoom: 'smooth', factor}  a trackpad's pinch (Ctrl and small moves)
//   {pan: [dx, dy]}        in canvas pixels
// A plain wheel pans: whether a wheel is a mouse's cannot be told for sure
// from what it carries.
export function wheelAction(event, pageHeight) {
  const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? pageHeight : 1;
  if (event.ctrlKey) {
    const dy = event.deltaY * unit;
    if (dy === 0) return { pan: [0, 0] };
    if (event.deltaMode !== 0 || Math.abs(dy) >= NOTCH_PIXELS) return { zoom: 'notch', up: dy < 0 };
    return { zoom: 'smooth', factor: Math.exp(-dy * 0.01) };
  }
  // Shift turns a plain wheel's rows into columns.
  const [dx, dy] = event.shiftKey && event.deltaX === 0 ? [event.deltaY, 0] : [event.deltaX, event.deltaY];
  return { pan: [dx * unit, dy * unit] };
}

// The level of detail for zoom |z|: the scale of the pieces drawn, 1 at
// 100 % and above; below, the smallest power of two whose overview has at
// least one pixel per canvas pixel, so that every pixel shown is an
// average, none dropped.
export function scaleFor(z) {
  if (z >= 1) return 1;
  let s = 2;
  while (s < 2 ** 30 && 1 / s > z) s *= 2;
  return s;
}

// The part of the layer in view: {x0, y0, x1, y1} in layer pixels.
function inView(cam) {
  return {
    x0: Math.max(cam.x, 0),
    y0: Math.max(cam.y, 0),
    x1: Math.min(cam.x + cam.width / cam.z, cam.layer.width),
    y1: Math.min(cam.y + cam.height / cam.z, cam.layer.height),
  };
}

// The squares of |side| layer pixels (tiles, pieces) that the canvas shows,
// widened by |margin| squares each way, within the layer: {x0, x1, y0, y1}
// inclusive, in squares.
export function squaresInView(cam, side, margin = 0) {
  const v = inView(cam);
  const last = { x: Math.ceil(cam.layer.width / side) - 1, y: Math.ceil(cam.layer.height / side) - 1 };
  return {
    x0: Math.max(Math.floor(v.x0 / side) - margin, 0),
    y0: Math.max(Math.floor(v.y0 / side) - margin, 0),
    x1: Math.min(Math.ceil(v.x1 / side) - 1 + margin, last.x),
    y1: Math.min(Math.ceil(v.y1 / side) - 1 + margin, last.y),
  };
}

// Whether the square of |side| at (cx, cy), in squares, is in view.
export function squareVisible(cam, side, cx, cy) {
  return cx * side < cam.x + cam.width / cam.z && (cx + 1) * side > cam.x && cy * side < cam.y + cam.height / cam.z && (cy + 1) * side > cam.y;
}

// The square of |side| under canvas point (px, py), or null outside the
// layer: {column, row}.
export function squareAt(cam, side, px, py) {
  if (!cam.layer) return null;
  const column = Math.floor((cam.x + px / cam.z) / side);
  const row = Math.floor((cam.y + py / cam.z) / side);
  if (column < 0 || row < 0 || column * side >= cam.layer.width || row * side >= cam.layer.height) return null;
  return { column, row };
}

// Layer pixel |at| on the canvas, in whole canvas pixels, across and down.
export function toCanvasX(cam, at) {
  return Math.round(at * cam.z) - Math.round(cam.x * cam.z);
}
export function toCanvasY(cam, at) {
  return Math.round(at * cam.z) - Math.round(cam.y * cam.z);
}

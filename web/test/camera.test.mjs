// The view's camera (page/camera.js) in Node, without a browser: fit,
// zoom about a point, the wheel's steps, pan limits, resizing, another
// layer, the level of detail and what is in sight.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import * as cam from '../page/camera.js';

// A camera of a |cw| × |ch| canvas showing a |lw| × |lh| layer, fitted.
function fitted(cw, ch, lw, lh) {
  return cam.showLayer(cam.camera(cw, ch), { width: lw, height: lh });
}

// The layer point under canvas point (px, py).
const under = (c, px, py) => [c.x + px / c.z, c.y + py / c.z];

describe('fit', () => {
  const cases = [
    // canvas, layer, the fit's zoom
    [[1920, 1080], [1280, 960], 1], // fits already: 100 %, not 112.5 %
    [[1920, 1080], [1080, 1080], 1],
    [[1280, 960], [2560, 1920], 0.5],
    [[1000, 500], [4000, 1000], 0.25], // the wider side decides
    [[1000, 500], [1000, 2000], 0.25],
    [[0, 0], [640, 480], 1], // no canvas yet
    [[800, 600], [0, 0], 1], // a layer of no tiles
  ];
  for (const [[cw, ch], [lw, lh], z] of cases) {
    test(`${lw} × ${lh} in ${cw} × ${ch} at ${z * 100} %`, () => {
      const c = fitted(cw, ch, lw, lh);
      assert.equal(c.z, z);
      assert.equal(cam.fitZoom(c), z);
      assert.ok(c.fitting);
      if (lw && lh && cw && ch) assert.ok(cam.wholeInView(c));
    });
  }

  test('a layer smaller than the canvas is centred, and cannot be panned', () => {
    const c = fitted(1920, 1080, 1280, 960);
    assert.deepEqual([c.x, c.y], [-320, -60]);
    const panned = cam.panBy(c, 500, -500);
    assert.deepEqual([panned.x, panned.y], [-320, -60]);
  });

  test('never zooms out beyond fit', () => {
    const c = fitted(800, 600, 3200, 2400);
    assert.equal(cam.zoomAbout(c, 0.01).z, 0.25);
    assert.equal(cam.stepZoom(cam.zoomAbout(c, 0.3), false), 0.25);
    const small = fitted(800, 600, 320, 240);
    assert.equal(cam.zoomAbout(small, 0.5).z, 1);
    assert.equal(cam.zoomAbout(small, 99).z, cam.MAX_ZOOM);
  });
});

describe('zoom and pan', () => {
  test('a zoom keeps the layer point under the pointer', () => {
    const c0 = cam.zoomAbout(fitted(1000, 800, 4096, 4096), 1, 500, 400);
    for (const [z, px, py] of [[2, 100, 700], [3, 999, 0], [0.5, 333, 222], [1.25, 10, 10]]) {
      const before = under(c0, px, py);
      const c = cam.zoomAbout(c0, z, px, py);
      assert.equal(c.z, z);
      const after = under(c, px, py);
      // x × z is kept whole: the point moves by less than a canvas pixel.
      after.forEach((v, k) => assert.ok(Math.abs(v - before[k]) <= 1 / z + 1e-9, `${z}: ${after} from ${before}`));
      assert.ok(!c.fitting);
    }
  });

  test('x × z and y × z stay whole numbers through any moves', () => {
    let c = fitted(1017, 733, 5000, 3001);
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    for (let i = 0; i < 500; ++i) {
      const r = next();
      if (r < 0.3) c = cam.zoomAbout(c, c.z * (0.5 + next() * 1.5), next() * c.width, next() * c.height);
      else if (r < 0.6) c = cam.panBy(c, (next() - 0.5) * 3000, (next() - 0.5) * 3000);
      else if (r < 0.7) c = cam.resize(c, 200 + Math.floor(next() * 1500), 200 + Math.floor(next() * 900));
      else if (r < 0.8) c = cam.zoomAbout(c, cam.notchZoom(c.z, next() < 0.5));
      else c = cam.zoomAbout(c, cam.stepZoom(c, next() < 0.5));
      assert.ok(Math.abs(c.x * c.z - Math.round(c.x * c.z)) < 1e-6, `x ${c.x} at ${c.z}`);
      assert.ok(Math.abs(c.y * c.z - Math.round(c.y * c.z)) < 1e-6, `y ${c.y} at ${c.z}`);
      assert.ok(c.z >= cam.fitZoom(c) - 1e-12 && c.z <= cam.MAX_ZOOM);
      // The layer is never pulled off the canvas.
      if (c.layer.width * c.z > c.width) assert.ok(c.x >= 0 && c.x + c.width / c.z <= c.layer.width + 1e-6);
    }
  });

  test("the keys' ladder: powers of two, within the range", () => {
    const c = fitted(1000, 1000, 10000, 10000); // fit 10 %
    const z = (v) => ({ ...c, z: v });
    assert.equal(cam.stepZoom(z(1), true), 2);
    assert.equal(cam.stepZoom(z(1), false), 0.5);
    assert.equal(cam.stepZoom(z(1.5), true), 2);
    assert.equal(cam.stepZoom(z(1.5), false), 1);
    assert.equal(cam.stepZoom(z(0.1), true), 0.125);
    assert.equal(cam.stepZoom(z(0.125), false), 0.1); // fit, not beyond
    assert.equal(cam.stepZoom(z(32), true), 32);
  });

  test('a pinch anchored where it began ends where one zoom would', () => {
    const c0 = cam.zoomAbout(fitted(1000, 800, 4096, 4096), 1, 500, 400);
    const anchor = cam.anchorAt(c0, 50, 40);
    let c = c0;
    let z = c0.z;
    for (let i = 0; i < 10; ++i) c = cam.zoomAnchored(c, (z *= Math.exp(Math.log(3) / 10)), anchor);
    assert.equal(c.z, 3);
    const after = under(c, 50, 40);
    after.forEach((v, k) => assert.ok(Math.abs(v - [anchor.lx, anchor.ly][k]) <= 1 / 3 + 1e-9));
  });
});

describe('the wheel', () => {
  test('one notch zooms by × 1.1 to × 1.3, landing on the powers of two', () => {
    for (let z = 0.01; z < 32; z *= 1.07) {
      const up = cam.notchZoom(z, true);
      const down = cam.notchZoom(z, false);
      assert.ok(up / z >= 1.1 - 1e-9 && up / z <= 1.3 + 1e-9, `up from ${z}: ${up}`);
      assert.ok(z / down >= 1.1 - 1e-9 && z / down <= 1.3 + 1e-9, `down from ${z}: ${down}`);
    }
    const walk = (z, up, n) => Array.from({ length: n }, () => (z = cam.notchZoom(z, up)));
    assert.deepEqual(walk(1, true, 3), [1.25, 1.5625, 2]);
    assert.deepEqual(walk(1, false, 3), [0.8, 0.64, 0.5]);
    assert.equal(cam.notchZoom(0.9, true), 1);
    assert.equal(cam.notchZoom(1.12, false), 1);
  });

  const cases = [
    // what the event carries, what it asks for
    ['a mouse notch in pixels (Chromium), Ctrl', { deltaMode: 0, deltaY: 100, ctrlKey: true }, { zoom: 'notch', up: false }],
    ['a high-resolution notch, Ctrl', { deltaMode: 0, deltaY: -120, ctrlKey: true }, { zoom: 'notch', up: true }],
    ['a scaled notch, Ctrl', { deltaMode: 0, deltaY: -66.67, ctrlKey: true }, { zoom: 'notch', up: true }],
    ['a notch in lines (Firefox), Ctrl', { deltaMode: 1, deltaY: -3, ctrlKey: true }, { zoom: 'notch', up: true }],
    ['one line, Ctrl', { deltaMode: 1, deltaY: 1, ctrlKey: true }, { zoom: 'notch', up: false }],
    ['a pinch out', { deltaMode: 0, deltaY: -4, ctrlKey: true }, { zoom: 'smooth', factor: Math.exp(0.04) }],
    ['a pinch in', { deltaMode: 0, deltaY: 2.5, ctrlKey: true }, { zoom: 'smooth', factor: Math.exp(-0.025) }],
    ['a plain notch', { deltaMode: 0, deltaX: 0, deltaY: 100 }, { pan: [0, 100] }],
    ['a plain notch in lines', { deltaMode: 1, deltaX: 0, deltaY: 3 }, { pan: [0, 48] }],
    ['a page', { deltaMode: 2, deltaX: 0, deltaY: 1 }, { pan: [0, 600] }],
    ['two fingers', { deltaMode: 0, deltaX: -7, deltaY: 3 }, { pan: [-7, 3] }],
    ['Shift and a notch', { deltaMode: 0, deltaX: 0, deltaY: 100, shiftKey: true }, { pan: [100, 0] }],
  ];
  for (const [what, event, action] of cases) {
    test(what, () => {
      const got = cam.wheelAction({ deltaX: 0, shiftKey: false, ctrlKey: false, ...event }, 600);
      if (action.factor) {
        assert.equal(got.zoom, 'smooth');
        assert.ok(Math.abs(got.factor - action.factor) < 1e-12);
      } else assert.deepEqual(got, action);
    });
  }
});

describe('resizing, and another layer', () => {
  test('fit is kept while the canvas is resized, until the player zooms', () => {
    let c = fitted(1366, 700, 4000, 2000);
    c = cam.resize(c, 1920, 1000);
    assert.equal(c.z, 1920 / 4000);
    assert.ok(c.fitting);
    c = cam.zoomAbout(c, 1, 100, 100);
    const centre = cam.centre(c);
    c = cam.resize(c, 1366, 700);
    assert.equal(c.z, 1);
    assert.ok(!c.fitting);
    const after = cam.centre(c);
    [after.x, after.y].forEach((v, k) => assert.ok(Math.abs(v - [centre.x, centre.y][k]) <= 1));
    // Zoomed back out to fit, it is fit again.
    assert.ok(cam.zoomAbout(c, 0.01).fitting);
  });

  test('a layer of the same size keeps the zoom and the centre', () => {
    let c = cam.zoomAbout(fitted(1000, 800, 4096, 4096), 2, 700, 300);
    c = cam.panBy(c, 333, 77);
    const again = cam.showLayer(c, { width: 4096, height: 4096 });
    assert.deepEqual([again.z, again.x, again.y, again.fitting], [c.z, c.x, c.y, false]);
  });

  test('a layer of another size keeps the zoom and the centre, clamped', () => {
    const c = cam.moveTo(cam.zoomAbout(fitted(1000, 800, 8192, 8192), 2), 6000, 6000);
    const centre = cam.centre(c);
    const small = cam.showLayer(c, { width: 2048, height: 8192 });
    assert.equal(small.z, 2);
    assert.equal(cam.centre(small).y, centre.y);
    assert.equal(small.x, 2048 - 500); // its right edge at the canvas's
    // A fitted view fits the next layer.
    const f = cam.showLayer(fitted(1000, 800, 8192, 8192), { width: 2048, height: 1024 });
    assert.ok(f.fitting);
    assert.equal(f.z, 1000 / 2048);
  });

  test("a level's first layer opens as asked: fit, or a zoom about its centre", () => {
    const none = cam.showLayer(fitted(1000, 800, 100, 100), null);
    assert.equal(none.layer, null);
    const z2 = cam.showLayer(none, { width: 4000, height: 4000 }, { z: 2 });
    assert.equal(z2.z, 2);
    assert.ok(!z2.fitting);
    assert.deepEqual([cam.centre(z2).x, cam.centre(z2).y], [2000, 2000]);
    assert.ok(cam.showLayer(none, { width: 4000, height: 4000 }, { fit: true }).fitting);
    // A zoom below the layer's fit is its fit.
    const low = cam.showLayer(none, { width: 4000, height: 4000 }, { z: 0.01 });
    assert.equal(low.z, 0.2);
    assert.ok(low.fitting);
  });
});

describe('the level of detail, and what is in sight', () => {
  test('the scale of the pieces for a zoom', () => {
    for (const [z, s] of [[32, 1], [1, 1], [0.99, 2], [0.5, 2], [0.4999, 4], [0.25, 4], [0.1, 16], [1 / 1024, 1024]]) assert.equal(cam.scaleFor(z), s, `${z}`);
  });

  test('the squares in view, a margin around them, and the one under a point', () => {
    // 100 %, the canvas 1000 × 800 at layer pixel (600, 100) of a 4096 × 2048 layer.
    const c = cam.moveTo(cam.zoomAbout(fitted(1000, 800, 4096, 2048), 1), 600, 100);
    assert.deepEqual([c.x, c.y], [600, 100]);
    assert.deepEqual(cam.squaresInView(c, 512), { x0: 1, y0: 0, x1: 3, y1: 1 });
    assert.deepEqual(cam.squaresInView(c, 512, 1), { x0: 0, y0: 0, x1: 4, y1: 2 });
    assert.deepEqual(cam.squaresInView(c, 32), { x0: 18, y0: 3, x1: 49, y1: 28 });
    assert.equal(cam.squareVisible(c, 512, 3, 1), true);
    assert.equal(cam.squareVisible(c, 512, 0, 0), false);
    assert.equal(cam.squareVisible(c, 512, 4, 0), false);
    assert.deepEqual(cam.squareAt(c, 32, 0, 0), { column: 18, row: 3 });
    assert.deepEqual(cam.squareAt(c, 32, 999, 799), { column: 49, row: 28 });
    assert.deepEqual([cam.toCanvasX(c, 640), cam.toCanvasY(c, 96)], [40, -4]);
  });

  test('a layer smaller than the canvas: what lies beside it is no square', () => {
    const c = fitted(1000, 800, 320, 64); // centred at (-340, -368)
    assert.deepEqual(cam.squaresInView(c, 32), { x0: 0, y0: 0, x1: 9, y1: 1 });
    assert.equal(cam.squareAt(c, 32, 10, 10), null);
    assert.deepEqual(cam.squareAt(c, 32, 340, 368), { column: 0, row: 0 });
    assert.equal(cam.squareAt(c, 32, 660, 368), null);
  });
});

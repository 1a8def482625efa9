// The view: what canvas#view shows, compared pixel by pixel with the native
// tool's PNG of the same files (at 100 %, at a whole zoom, and averaged
// below 100 %); pan and zoom by keys, wheel, drag and pinch; the inspector's
// fields on known cells; the tile grid; a layer of 1024 x 1024 tiles.
import assert from 'node:assert/strict';
import { after, before, describe, test } from './harness.mjs';

import * as h from './harness.mjs';

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

// The native PNG of |layer| for files laid out as the page lays them out.
function nativePicture(level, tileset, layer, tilesetName = 'sample.tst') {
  const r = h.runNative({ 'sample.tvl': level, [tilesetName]: tileset }, [String(layer), 'sample.tvl', 'x.png']);
  assert.equal(r.status, 0, r.err);
  return h.decodePng(r.written['x.png']);
}

// Every canvas pixel against the picture: at zoom z >= 1 canvas pixel
// (i, j) is layer pixel (left + i / z, top + j / z); below, at z = 1 / s,
// the mean colour of the s x s square there. Outside the layer: nothing.
// |period| > 0: the picture holds one band of rows, repeated.
function assertShows(shown, png, what, period = 0) {
  const z = shown.zoom / 100;
  const s = z >= 1 ? 1 : Math.round(1 / z);
  const height = period || png.height;
  const means = new Map();
  const mean = (x, y) => {
    const k = `${x},${y}`;
    if (!means.has(k)) means.set(k, h.meanAt(png, x, y, s));
    return means.get(k);
  };
  let wrong = 0;
  let first = '';
  for (let j = 0; j < shown.height; ++j) {
    for (let i = 0; i < shown.width; ++i) {
      const x = s === 1 ? Math.floor(shown.left + i / z) : (Math.round(shown.left / s) + i) * s;
      const y = s === 1 ? Math.floor(shown.top + j / z) : (Math.round(shown.top / s) + j) * s;
      const at = 4 * (j * shown.width + i);
      const got = [...shown.rgba.subarray(at, at + 4)];
      const rows = period ? Infinity : png.height;
      let want;
      if (x < 0 || y < 0 || x >= png.width || y >= rows) want = [0, 0, 0, 0];
      else want = [...(s === 1 ? h.colourAt(png, x, y % height) : mean(x, y % height)), 255];
      if (got.some((v, k) => v !== want[k])) {
        if (!wrong) first = `canvas (${i}, ${j}), layer (${x}, ${y}): ${got} instead of ${want}`;
        ++wrong;
      }
    }
  }
  assert.equal(wrong, 0, `${what} at ${shown.zoom} %, left ${shown.left}, top ${shown.top}: ${wrong} pixels wrong, first ${first}`);
}

async function press(page, ...keys) {
  await page.focus('canvas#view');
  for (const key of keys) {
    if (Array.isArray(key)) {
      await page.keyboard.down(key[0]);
      await page.keyboard.press(key[1]);
      await page.keyboard.up(key[0]);
    } else await page.keyboard.press(key);
  }
  await h.viewReady(page);
  return h.viewPixels(page);
}

async function openPage() {
  const { page, errors } = await h.newPage(site);
  // Small enough for the samples' larger layers to be seen below 50 %.
  await page.setViewport({ width: 1100, height: 560 });
  return { page, errors };
}

async function showLayer(page, layer) {
  await page.select('select#layer', String(layer));
  await h.viewReady(page);
}

// The layers that the level defines.
function defined(level) {
  return h.levelFacts(level).layers.flatMap((l, i) => (l.defined ? [i + 1] : []));
}

describe('the view is the picture', () => {
  for (const flavour of [[], ['--v3']]) {
    test(`every layer of the sample ${flavour.join(' ') || '--v2'} at 100 %, 300 % and 50 %`, async () => {
      const files = h.sample(...flavour);
      const { page, errors } = await openPage();
      await h.choose(page, files);
      await h.viewReady(page);
      let halves = 0;
      for (const layer of defined(files['sample.tvl'])) {
        const png = nativePicture(files['sample.tvl'], files['sample.tst'], layer);
        await showLayer(page, layer);
        assertShows(await press(page, '0', 'Home'), png, `layer ${layer}`);
        assertShows(await press(page, '+', '+'), png, `layer ${layer}`); // 400 %
        assertShows(await press(page, '-'), png, `layer ${layer}`); // 200 %
        // 50 %, where the layer is larger than twice the view: below fit
        // the view does not go.
        const half = await press(page, '0', '-');
        if (half.zoom === 50) assertShows(half, png, `layer ${layer}`);
        else assert.ok(half.zoom === 100 || half.zoom > 50, `layer ${layer} at ${half.zoom} %`);
        halves += half.zoom === 50 ? 1 : 0;
      }
      assert.ok(halves >= 1, 'no layer seen at 50 %');
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('a whole zoom that is not a power of two, after a pan', async () => {
    const files = h.sample();
    const { page } = await openPage();
    await h.choose(page, files);
    await h.viewReady(page);
    const png = nativePicture(files['sample.tvl'], files['sample.tst'], 1);
    const shown = await press(page, '0', 'Home', 'ArrowRight', 'ArrowDown', 'ArrowDown');
    assert.deepEqual([shown.zoom, shown.left, shown.top], [100, 32, 64]);
    assertShows(shown, png, 'layer 1 panned');
    // A trackpad's pinch (wheel events with Ctrl, in small moves) that
    // triples the zoom, the pointer on the canvas: the layer point under
    // it stays put.
    const at = await page.$eval('canvas#view', (c) => {
      const r = c.getBoundingClientRect();
      return { x: Math.ceil(r.left) + 50, y: Math.ceil(r.top) + 40, left: r.left, top: r.top };
    });
    const before = [shown.left + (at.x - at.left), shown.top + (at.y - at.top)];
    await page.$eval('canvas#view', (c, at) => {
      for (let i = 0; i < 10; ++i) c.dispatchEvent(new WheelEvent('wheel', { deltaY: -Math.log(3) / 0.1, ctrlKey: true, clientX: at.x, clientY: at.y, bubbles: true, cancelable: true }));
    }, at);
    await h.viewReady(page);
    const three = await h.viewPixels(page);
    assert.equal(three.zoom, 300);
    const after = [three.left + (at.x - at.left) / 3, three.top + (at.y - at.top) / 3];
    after.forEach((v, k) => assert.ok(Math.abs(v - before[k]) <= 1 / 3 + 1e-9, `${after} from ${before}`));
    assertShows(three, png, 'layer 1 at 300 %');
    await page.close();
  });

  // Mirrored and animated tiles, and every repair the picture makes: an
  // animation record past the end of level data1, a tile number with no
  // slot in the tileset, an image offset outside the tileset's images.
  const s = h.sample();
  const facts = h.levelFacts(s['sample.tvl']);
  const first = h.layerTiles(s['sample.tvl'], 1);
  const word = facts.streams[3].readUInt16LE(0); // the word of cells 0 to 3 of row 0
  // Animated tiles from 800 on, so that a record past data1's end (128 or
  // more) has a tile number below the limit.
  const start = 800;
  assert.ok(facts.animatedOffset + 137 * 200 + 11 > facts.streams[0].length);
  const repairedLevel = h.editStreams(s['sample.tvl'], (streams) => {
    const [d1, , d3] = streams;
    d1.writeInt16LE(start, 8811);
    d1.writeUInt16LE(2000, facts.animatedOffset + 9); // record 0: tile 2000, no such slot
    d3.writeUInt16LE(start + 200, 8 * word); // record 200 lies past data1's end
    d3.writeUInt16LE(start, 8 * word + 2); // record 0
    d3.writeUInt16LE(1024 | 5, 8 * word + 4); // tile 5 mirrored
    d3.writeUInt16LE(7, 8 * word + 6);
  });
  const repairedTileset = h.editStreams(s['sample.tst'], (streams) => {
    streams[0].writeUInt32LE(0x7ffffff0, 1028 + 2 * 1024 + 4 * 5); // slot 5's image
  });

  test('mirrored, animated and repaired tiles', async () => {
    const png = nativePicture(repairedLevel, repairedTileset, 1);
    const { page } = await openPage();
    await h.choose(page, { 'sample.tvl': repairedLevel, 'sample.tst': repairedTileset });
    await h.viewReady(page);
    assertShows(await press(page, '0', 'Home'), png, 'repaired layer 1');
    assertShows(await press(page, '+'), png, 'repaired layer 1');
    const half = await press(page, '0', '-');
    assert.equal(half.zoom, 50);
    assertShows(half, png, 'repaired layer 1');
    await page.close();
  });

  describe('the inspector names the cell under the pointer', () => {
    // Where cell (column, row) of the layer is on the screen.
    async function pointAt(page, column, row) {
      const { rect, zoom, left, top } = await page.$eval('canvas#view', (c) => ({
        rect: c.getBoundingClientRect().toJSON(),
        zoom: Number(c.dataset.zoom) / 100,
        left: Number(c.dataset.left),
        top: Number(c.dataset.top),
      }));
      const x = rect.left + (column * 32 + 16 - left) * zoom;
      const y = rect.top + (row * 32 + 16 - top) * zoom;
      await page.mouse.move(x, y);
      await page.waitForFunction(
        (c, r) => {
          const d = document.getElementById('inspect').dataset;
          return d.column === String(c) && d.row === String(r);
        },
        {},
        column,
        row,
      );
      return page.$eval('#inspect', (e) => ({ ...e.dataset, text: e.textContent }));
    }

    // What the cell at |c|, |r| of |tiles| must be said to be, worked out
    // here from the level's own bytes.
    function expected(level, tiles, c, r) {
      const f = h.levelFacts(level);
      const reference = tiles.tiles[r * tiles.columns + c];
      const number = reference & ~f.tileLimit;
      const cell = { column: String(c), row: String(r), reference: String(reference), flipped: String((reference & f.tileLimit) !== 0) };
      if (number >= f.animatedStart) {
        const record = number - f.animatedStart;
        cell.record = String(record);
        const at = f.animatedOffset + 137 * record + 9;
        cell.tile = String(at + 2 <= f.streams[0].length ? f.streams[0].readUInt16LE(at) : 0);
      } else cell.tile = String(number);
      return cell;
    }

    test('plain, mirrored and animated cells of the sample', async () => {
      const files = h.sample();
      const { page } = await openPage();
      await h.choose(page, files);
      await showLayer(page, 2);
      await press(page, '0', 'Home');
      const tiles = h.layerTiles(files['sample.tvl'], 2);
      const f = tiles.facts;
      // One cell of each kind that layer 2 holds.
      const kinds = new Map();
      for (let i = 0; i < tiles.tiles.length; ++i) {
        const ref = tiles.tiles[i];
        const kind = `${(ref & f.tileLimit) !== 0}/${(ref & ~f.tileLimit) >= f.animatedStart}`;
        if (!kinds.has(kind)) kinds.set(kind, i);
      }
      assert.deepEqual([...kinds.keys()].sort(), ['false/false', 'false/true', 'true/false', 'true/true']);
      for (const i of kinds.values()) {
        const c = i % tiles.columns;
        const r = Math.floor(i / tiles.columns);
        const got = await pointAt(page, c, r);
        const want = expected(files['sample.tvl'], tiles, c, r);
        for (const [name, value] of Object.entries(want)) assert.equal(got[name], value, `cell ${c}, ${r}: ${name}`);
        if (!want.record) assert.equal(got.record, undefined);
        assert.equal(got.repaired, undefined);
        assert.match(got.text, new RegExp(`^Column ${c}, row ${r}: reference ${want.reference} `));
        assert.match(got.text, want.flipped === 'true' ? /, mirrored/ : /, not mirrored/);
      }
      await page.close();
    });

    test('repaired cells, and a tile beyond the limit', async () => {
      const { page } = await openPage();
      await h.choose(page, { 'sample.tvl': repairedLevel, 'sample.tst': repairedTileset });
      await h.viewReady(page);
      await press(page, '0', 'Home');
      const tiles = h.layerTiles(repairedLevel, 1);
      const rows = [
        { c: 0, tile: '0', record: '200', flipped: 'false', repaired: 'animation', says: /animation record lies past the end of level data1/ },
        { c: 1, tile: '0', record: '0', flipped: 'false', repaired: 'number', says: /the tile its record names has no slot in the tileset/ },
        { c: 2, tile: '5', flipped: 'true', repaired: 'offset', says: /image offset of that tile lies outside its images/ },
        { c: 3, tile: '7', flipped: 'false' },
      ];
      for (const row of rows) {
        const got = await pointAt(page, row.c, 0);
        assert.equal(got.reference, String(tiles.tiles[row.c]));
        assert.equal(got.tile, row.tile, `cell ${row.c}`);
        assert.equal(got.flipped, row.flipped, `cell ${row.c}`);
        assert.equal(got.record, row.record, `cell ${row.c}`);
        assert.equal(got.repaired, row.repaired, `cell ${row.c}`);
        if (row.says) assert.match(got.text, row.says);
      }
      // A reference whose number is not below the tile limit: the picture
      // cannot draw it; the view shows it in palette entry 0's colour.
      const beyond = h.editStreams(s['sample.tvl'], (streams) => streams[2].writeUInt16LE(2048 | 3, 8 * word));
      await h.choose(page, { 'sample.tvl': beyond, 'sample.tst': s['sample.tst'] });
      await h.viewReady(page);
      const shown = await press(page, '0', 'Home');
      const got = await pointAt(page, 0, 0);
      assert.deepEqual([got.reference, got.tile, got.beyond], [String(2048 | 3), String(2048 | 3), 'true']);
      assert.match(got.text, /not below the level's tile limit/);
      assert.deepEqual([...shown.rgba.subarray(0, 4)], [87, 0, 203, 255]);
      await page.close();
    });

    test('the keyboard names the cell at the centre of the view', async () => {
      const files = h.sample();
      const { page } = await openPage();
      await h.choose(page, files);
      await h.viewReady(page);
      const shown = await press(page, '0', 'Home', 'ArrowRight');
      const c = Math.floor((shown.left + shown.width / 2) / 32);
      const r = Math.floor((shown.top + shown.height / 2) / 32);
      await page.waitForFunction((c, r) => document.getElementById('inspect').dataset.column === String(c) && document.getElementById('inspect').dataset.row === String(r), {}, c, r);
      const tiles = h.layerTiles(files['sample.tvl'], 1);
      assert.equal(await page.$eval('#inspect', (e) => e.dataset.reference), String(tiles.tiles[r * tiles.columns + c]));
      await page.close();
    });
  });
});

describe('pan and zoom', () => {
  test('keys: arrows, Shift, +, -, 0, f, Home', async () => {
    const files = h.sample();
    const { page } = await openPage();
    await h.choose(page, files);
    await h.viewReady(page);
    const layer = { width: 40 * 32, height: 30 * 32 };
    let v = await press(page, '0', 'Home');
    assert.deepEqual([v.zoom, v.left, v.top], [100, 0, 0]);
    v = await press(page, 'ArrowRight', 'ArrowRight', 'ArrowDown');
    assert.deepEqual([v.left, v.top], [64, 32]);
    v = await press(page, 'ArrowLeft');
    assert.deepEqual([v.left, v.top], [32, 32]);
    // A screen at a time, as far as the layer goes.
    v = await press(page, ['Shift', 'ArrowRight']);
    assert.equal(v.left, Math.min(32 + v.width, layer.width - v.width));
    v = await press(page, ['Shift', 'ArrowDown'], ['Shift', 'ArrowDown']);
    assert.equal(v.top, layer.height - v.height);
    v = await press(page, 'Home');
    assert.deepEqual([v.left, v.top], [0, 0]);
    // + and - double and halve from 100 %, about the view's centre.
    const centre = (v) => [v.left + v.width / 2 / (v.zoom / 100), v.top + v.height / 2 / (v.zoom / 100)];
    v = await press(page, 'ArrowRight', 'ArrowDown', 'ArrowDown');
    const before = centre(v);
    const fit = Math.min(v.width / layer.width, v.height / layer.height) * 100;
    const zooms = [];
    for (const key of ['+', '+', '+', '+', '+', '+', '-', '-', '-', '-', '-', '-', '-', '-']) {
      v = await press(page, key);
      zooms.push(v.zoom);
      if (v.zoom >= 100) for (const [a, b] of centre(v).map((c, k) => [c, before[k]])) assert.ok(Math.abs(a - b) <= 1, `the centre moved from ${before} to ${centre(v)} at ${v.zoom} %`);
    }
    // Never below fit: the whole layer in view.
    const low = [50, 25].filter((z) => z > fit + 0.005);
    const rounded = Math.round(fit * 100) / 100;
    assert.deepEqual(zooms, [200, 400, 800, 1600, 3200, 3200, 1600, 800, 400, 200, 100, ...[...low, rounded, rounded, rounded].slice(0, 3)]);
    v = await press(page, '0');
    assert.equal(v.zoom, 100);
    v = await press(page, 'f');
    assert.ok(Math.abs(v.zoom - fit) < 0.006, `fit at ${v.zoom} %, ${fit} expected`);
    assert.ok(layer.width * (v.zoom / 100) <= v.width + 0.5 && layer.height * (v.zoom / 100) <= v.height + 0.5);
    await page.close();
  });

  test('the wheel pans, with Ctrl it zooms about the pointer; a drag pans, two fingers pinch', { skip: h.firefox && "its touches need Chromium's DevTools protocol" }, async () => {
    const files = h.sample();
    const { page } = await openPage();
    await h.choose(page, files);
    await h.viewReady(page);
    await press(page, '0', 'Home', 'ArrowRight', 'ArrowDown');
    const rect = await page.$eval('canvas#view', (c) => c.getBoundingClientRect().toJSON());
    const state = () => page.$eval('canvas#view', (c) => ({ z: Number(c.dataset.zoom) / 100, left: Number(c.dataset.left), top: Number(c.dataset.top) }));
    const under = (s, px, py) => [s.left + (px - rect.left) / s.z, s.top + (py - rect.top) / s.z];
    // Whole client pixels, as input events carry them.
    const px = Math.ceil(rect.left) + 200;
    const py = Math.ceil(rect.top) + 150;
    const s0 = await state();
    const point = under(s0, px, py);
    await page.mouse.move(px, py);
    // Without Ctrl, two fingers on a trackpad (or a wheel) pan by as much
    // as they moved, whatever the zoom.
    await page.mouse.wheel({ deltaX: 32, deltaY: 64 });
    await h.viewReady(page);
    const panned = await state();
    assert.deepEqual([panned.z, panned.left, panned.top], [s0.z, s0.left + 32, s0.top + 64]);
    await page.mouse.wheel({ deltaX: -32, deltaY: -64 });
    await h.viewReady(page);
    assert.deepEqual(await state(), s0);
    await page.keyboard.down('Control');
    await page.mouse.wheel({ deltaY: -100 });
    await page.keyboard.up('Control');
    await h.viewReady(page);
    const s1 = await state();
    // A mouse's notch with Ctrl: one step of × 1.25.
    assert.equal(s1.z, 1.25);
    under(s1, px, py).forEach((c, k) => assert.ok(Math.abs(c - point[k]) <= 1 / s1.z + 1e-6, `the point under the pointer moved: ${under(s1, px, py)} from ${point}`));
    // A drag of 120 by 80 screen pixels moves the view by that much.
    await page.mouse.down();
    await page.mouse.move(px - 120, py - 80, { steps: 6 });
    await page.mouse.up();
    await h.viewReady(page);
    const s2 = await state();
    assert.ok(Math.abs(s2.left - (s1.left + 120 / s1.z)) <= 1 / s1.z, `left ${s2.left} after the drag from ${s1.left}`);
    assert.ok(Math.abs(s2.top - (s1.top + 80 / s1.z)) <= 1 / s1.z, `top ${s2.top} after the drag from ${s1.top}`);
    // Two fingers moving apart to twice their distance: twice the zoom.
    const client = await page.createCDPSession();
    const touch = (type, points) => client.send('Input.dispatchTouchEvent', { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
    const cx = rect.left + rect.width / 2;
    const cy = rect.top + rect.height / 2;
    await touch('touchStart', [[cx - 40, cy], [cx + 40, cy]]);
    for (let k = 1; k <= 8; ++k) await touch('touchMove', [[cx - 40 - 5 * k, cy], [cx + 40 + 5 * k, cy]]);
    await touch('touchEnd', []);
    await h.viewReady(page);
    const s3 = await state();
    assert.ok(Math.abs(s3.z / s2.z - 2) < 0.05, `pinched from ${s2.z} to ${s3.z}`);
    // Safari's pinch on a trackpad: gesture events, their scale since the
    // start; the layer point under the pointer stays put.
    await page.keyboard.press('0');
    await h.viewReady(page);
    const s4 = await state();
    const pinched = under(s4, px, py);
    await page.$eval('canvas#view', (c, at) => {
      const gesture = (type, scale) => c.dispatchEvent(Object.assign(new Event(type, { bubbles: true, cancelable: true }), { scale, clientX: at.x, clientY: at.y }));
      gesture('gesturestart', 1);
      for (const scale of [1.5, 2, 3]) gesture('gesturechange', scale);
      gesture('gestureend', 3);
    }, { x: px, y: py });
    await h.viewReady(page);
    const s5 = await state();
    assert.equal(s5.z, 3);
    under(s5, px, py).forEach((c, k) => assert.ok(Math.abs(c - pinched[k]) <= 1 / s5.z + 1e-6, `the point under the pointer moved: ${under(s5, px, py)} from ${pinched}`));
    await page.close();
  });

  test('the grid is drawn over the view, not into it', async () => {
    const files = h.sample();
    const { page } = await openPage();
    await h.choose(page, files);
    await h.viewReady(page);
    const plain = await press(page, '0', 'Home');
    const overlay = () =>
      page.$eval('#overlay', (o) => {
        const data = o.getContext('2d').getImageData(0, 0, o.width, o.height).data;
        let n = 0;
        for (let i = 3; i < data.length; i += 4) if (data[i]) ++n;
        return n;
      });
    await page.focus('#grid'); // away from the view, whose cell is marked
    assert.equal(await overlay(), 0);
    await page.click('#grid');
    await h.viewReady(page);
    assert.ok((await overlay()) > 1000);
    const gridded = await h.viewPixels(page);
    assert.ok(gridded.rgba.equals(plain.rgba), 'canvas#view changed with the grid');
    await page.close();
  });
});

test('a defined layer of no tiles is shown as the nothing it is', async () => {
  const s = h.sample();
  const facts = h.levelFacts(s['sample.tvl']);
  const first = facts.layers[0];
  const level = h.editStreams(s['sample.tvl'], (streams) => {
    streams[0].writeInt32LE(0, 8483); // layer 1: no columns
    streams[0].writeInt32LE(0, 8515); // and no rows
    streams[3] = streams[3].subarray(Math.ceil(first.relatedWidth / 4) * first.height * 2);
  });
  const { page, errors } = await openPage();
  await h.choose(page, { 'sample.tvl': level, 'sample.tst': s['sample.tst'] });
  await h.viewReady(page);
  const shown = await press(page, '0', '+', 'ArrowRight', 'f');
  assert.ok(shown.rgba.every((v) => v === 0), 'something drawn');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a layer of 1024 x 1024 tiles: on screen, exact, and under 350 MB', async () => {
  const files = h.benchLevel(1024, 1024);
  // Its rows of tiles are all alike: one band of the picture is all of it.
  const band = (() => {
    const one = h.benchLevel(1024, 1);
    const r = h.runNative(one, ['1', 'bench.tvl', 'x.png']);
    assert.equal(r.status, 0);
    return h.decodePng(r.written['x.png']);
  })();
  const { page } = await openPage();
  await h.choose(page, files);
  await h.viewReady(page);
  let v = await h.viewPixels(page);
  assert.ok(v.zoom < 5, `fitted at ${v.zoom} %`);
  v = await press(page, '0', 'Home');
  assertShows(v, band, '1024 x 1024 tiles', 32);
  v = await press(page, ['Shift', 'ArrowRight'], ['Shift', 'ArrowDown'], '+');
  assertShows(v, band, '1024 x 1024 tiles', 32);
  v = await press(page, '0', '-', '-', '-', '-', '-');
  assert.equal(v.zoom, 3.13); // 1 / 32
  assertShows(v, band, '1024 x 1024 tiles', 32);
  v = await press(page, '+', '+');
  assertShows(v, band, '1024 x 1024 tiles', 32);
  const memory = h.rendererMemory(site.browser);
  console.log(`# renderer memory viewing 1024 x 1024 tiles: ${(memory / 2 ** 20).toFixed(0)} MiB`);
  // The picture whole would be 4 GiB of RGBA; the view draws pieces only.
  // The page itself (the tileset beside the view, the workers) takes 250
  // to 310 MiB of it here, with the machine's load.
  assert.ok(memory < 350 * 2 ** 20, `${(memory / 2 ** 20).toFixed(0)} MiB`);
  await page.close();
});

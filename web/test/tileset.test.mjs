// The tileset as a view of its own: its tiles against the native tool's
// PNG and the tileset's own bytes, drawn only as they come into sight;
// choosing a tile (pointer and keyboard) and the cells of the layer that
// draw it, counted and outlined, against what the level's bytes say;
// the tile under the cursor enlarged; the level's own facts above the view
// and in the rows of a pack.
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

async function openPage() {
  const { page, errors } = await h.newPage(site);
  await page.setViewport({ width: 1100, height: 700 });
  return { page, errors };
}

function nativePicture(level, tileset, layer) {
  const r = h.runNative({ 'sample.tvl': level, 'sample.tst': tileset }, [String(layer), 'sample.tvl', 'x.png']);
  assert.equal(r.status, 0, r.err);
  return h.decodePng(r.written['x.png']);
}

// ---------------------------------------------------------------------------
// The tileset and the layer read here, on their own.

// The tile slots of |tileset|, by the size of its data1.
function slotsOf(tileset) {
  return { 27652: 1024, 107524: 4096 }[h.openContainer(tileset).streams[0].length];
}

// The image of slot |slot| as the picture colours it: RGBA, 32 x 32. An
// offset outside the images draws offset 0's; palette entry 0 is fixed.
function tileImage(tileset, slot) {
  const [d1, d2] = h.openContainer(tileset).streams;
  const s = slotsOf(tileset);
  let offset = d1.readUInt32LE(1028 + 2 * s + 4 * slot);
  if (offset > d2.length - 1024) offset = 0;
  const rgba = Buffer.alloc(4096);
  for (let p = 0; p < 1024; ++p) {
    const i = d2[offset + p];
    const colour = i === 0 ? [87, 0, 203] : [d1[4 * i], d1[4 * i + 1], d1[4 * i + 2]];
    rgba.set([...colour, 255], 4 * p);
  }
  return rgba;
}

// The slot whose image each cell of layer |n| draws, row by row: the
// reference without its flip bit, through its animation record when
// animated, 0 for a record past data1's end or a number without a slot;
// null for a number not below the tile limit, which draws nothing.
function drawnSlots(level, tileset, n) {
  const t = h.drawnSlots(level, slotsOf(tileset), n);
  return { ...t, flipped: Array.from(t.tiles, (r) => (r & t.facts.tileLimit) !== 0) };
}

const countOf = (cells, slot) => cells.drawn.filter((s) => s === slot).length;

// The 32 x 32 pixels of the picture's cell |c|, |r|: RGBA.
function cellPixels(png, c, r) {
  const rgba = Buffer.alloc(4096);
  for (let y = 0; y < 32; ++y) for (let x = 0; x < 32; ++x) rgba.set([...h.colourAt(png, 32 * c + x, 32 * r + y), 255], 4 * (32 * y + x));
  return rgba;
}

// ---------------------------------------------------------------------------
// The page.

const canvasPixels = (page, selector) =>
  page.$eval(selector, (c) => {
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return btoa(text);
  }).then((b) => Buffer.from(b, 'base64'));

// Tile |slot| of the grid, scrolled into sight and drawn: its pixels.
async function gridTile(page, slot) {
  await page.$eval(`#tileset [data-tile="${slot}"]`, (e) => e.scrollIntoView({ block: 'center' }));
  await page.waitForSelector(`#tileset [data-tile="${slot}"][data-drawn]`);
  return canvasPixels(page, `#tileset [data-tile="${slot}"] canvas`);
}

async function showSample(page, files) {
  await h.choose(page, files);
  await h.viewReady(page);
  await page.waitForSelector('#tileset [data-tile]');
}

async function highlighted(page) {
  await page.waitForFunction(() => document.getElementById('highlight-count').textContent !== '' || document.body.dataset.highlight === undefined);
  return page.evaluate(() => ({ tile: document.body.dataset.highlight ?? null, count: document.getElementById('highlight-count').textContent }));
}

// Which cells of the view are outlined on the overlay, against which draw
// |slot|: the cells whose top left corner is on the canvas, the cell named
// (outlined too) left out. [{c, r, outlined, draws}] for those that differ,
// and how many cells were looked at.
async function outlines(page, cells, slot) {
  await h.viewReady(page);
  await page.waitForFunction(() => document.getElementById('overlay').dataset.highlight === 'ready');
  const o = await page.evaluate(() => {
    const overlay = document.getElementById('overlay');
    const view = document.getElementById('view');
    const data = overlay.getContext('2d').getImageData(0, 0, overlay.width, overlay.height).data;
    const alpha = new Uint8Array(data.length / 4);
    for (let i = 0; i < alpha.length; ++i) alpha[i] = data[4 * i + 3];
    let text = '';
    for (let i = 0; i < alpha.length; i += 0x8000) text += String.fromCharCode(...alpha.subarray(i, i + 0x8000));
    return { width: overlay.width, height: overlay.height, alpha: btoa(text), zoom: Number(view.dataset.zoom) / 100, left: Number(view.dataset.left), top: Number(view.dataset.top) };
  });
  const alpha = Buffer.from(o.alpha, 'base64');
  const wrong = [];
  let seen = 0;
  for (let r = 0; r < cells.rows; ++r)
    for (let c = 0; c < cells.columns; ++c) {
      const x = Math.round(32 * c * o.zoom) - Math.round(o.left * o.zoom) + 1;
      const y = Math.round(32 * r * o.zoom) - Math.round(o.top * o.zoom) + 1;
      if (x < 0 || y < 0 || x >= o.width || y >= o.height) continue;
      ++seen;
      const outlined = alpha[y * o.width + x] > 0;
      const draws = cells.drawn[r * cells.columns + c] === slot;
      if (outlined !== draws) wrong.push({ c, r, outlined, draws });
    }
  return { wrong, seen, zoom: o.zoom };
}

// Focus and pointer away from the view, so that no cell of it is named.
async function lookAway(page) {
  await page.mouse.move(1, 1);
  await page.focus('#tileset [tabindex="0"]');
}

describe('the tileset view', () => {
  for (const flavour of [[], ['--v3']]) {
    test(`its tiles are the picture's, drawn as they come into sight (${flavour.join(' ') || '--v2'})`, async () => {
      const files = h.sample(...flavour);
      const level = files['sample.tvl'];
      const tileset = files['sample.tst'];
      const slots = slotsOf(tileset);
      const { page, errors } = await openPage();
      await showSample(page, files);
      const grid = await page.evaluate(() => ({
        tiles: [...document.querySelectorAll('#tileset [data-tile]')].map((e) => [e.dataset.tile, e.textContent]),
        drawn: document.querySelectorAll('#tileset [data-drawn]').length,
        summary: document.getElementById('tileset-summary').textContent,
        role: document.getElementById('tileset').getAttribute('role'),
      }));
      assert.equal(grid.tiles.length, slots);
      grid.tiles.forEach(([tile, text], i) => assert.deepEqual([tile, text], [String(i), String(i)]));
      assert.equal(grid.summary, `${slots} tiles`);
      assert.equal(grid.role, 'listbox');
      // Only what is in sight is drawn.
      assert.ok(grid.drawn > 0 && grid.drawn < 200, `${grid.drawn} tiles drawn at first`);

      // Every slot that a plain cell of layer 1 draws, against the picture.
      const cells = drawnSlots(level, tileset, 1);
      const png = nativePicture(level, tileset, 1);
      const plain = new Map();
      cells.drawn.forEach((slot, i) => {
        if (slot !== null && !cells.flipped[i] && !plain.has(slot)) plain.set(slot, i);
      });
      assert.ok(plain.size >= 8, `${plain.size} slots drawn plain`);
      for (const [slot, i] of plain) {
        const want = cellPixels(png, i % cells.columns, Math.floor(i / cells.columns));
        assert.ok((await gridTile(page, slot)).equals(want), `tile ${slot} is not the picture's cell ${i}`);
      }
      // The last slots, far from those in sight at first, against the
      // tileset's own bytes.
      for (const slot of [slots - 1, slots - 2, Math.floor(slots / 2)]) {
        assert.ok((await gridTile(page, slot)).equals(tileImage(tileset, slot)), `tile ${slot}`);
      }
      const drawn = await page.$$eval('#tileset [data-drawn]', (e) => e.length);
      assert.ok(drawn < slots / 2, `${drawn} of ${slots} tiles drawn`);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('choosing a tile outlines the cells that draw it, and counts them', async () => {
    const files = h.sample();
    const level = files['sample.tvl'];
    const tileset = files['sample.tst'];
    const { page, errors } = await openPage();
    await showSample(page, files);
    const layer1 = drawnSlots(level, tileset, 1);
    const layer2 = drawnSlots(level, tileset, 2);
    // The slot that layer 2 draws most through its animation records, so
    // that the count goes through them.
    const f = layer2.facts;
    const animated = new Map();
    layer2.tiles.forEach((reference, i) => {
      if ((reference & ~f.tileLimit) >= f.animatedStart) animated.set(layer2.drawn[i], (animated.get(layer2.drawn[i]) ?? 0) + 1);
    });
    const [slot] = [...animated.entries()].sort((a, b) => b[1] - a[1])[0];
    assert.ok(countOf(layer1, slot) > 0, `layer 1 draws tile ${slot}`);

    await page.$eval(`#tileset [data-tile="${slot}"]`, (e) => e.scrollIntoView({ block: 'center' }));
    await page.click(`#tileset [data-tile="${slot}"]`);
    assert.deepEqual(await highlighted(page), { tile: String(slot), count: String(countOf(layer1, slot)) });
    assert.equal(await page.$eval(`#tileset [data-tile="${slot}"]`, (e) => e.getAttribute('aria-selected')), 'true');
    assert.match(await page.$eval('#highlight', (e) => e.textContent), new RegExp(`^Tile ${slot}: ${countOf(layer1, slot)} cells of the layer draw it\\.$`));

    // Outlined in view: at 100 %, then panned and zoomed; only the cells
    // that draw it.
    await page.focus('canvas#view');
    await page.keyboard.press('0');
    await page.keyboard.press('Home');
    await lookAway(page);
    let o = await outlines(page, layer1, slot);
    assert.deepEqual(o.wrong, []);
    assert.ok(o.seen >= 300, `${o.seen} cells looked at`);
    await page.focus('canvas#view');
    for (const key of ['+', 'ArrowRight', 'ArrowRight', 'ArrowDown', ['Shift', 'ArrowRight'], ['Shift', 'ArrowDown']]) {
      if (Array.isArray(key)) {
        await page.keyboard.down(key[0]);
        await page.keyboard.press(key[1]);
        await page.keyboard.up(key[0]);
      } else await page.keyboard.press(key);
    }
    await lookAway(page);
    o = await outlines(page, layer1, slot);
    assert.equal(o.zoom, 2);
    assert.deepEqual(o.wrong, []);
    assert.ok(o.seen >= 50, `${o.seen} cells looked at`);

    // Another layer: counted and outlined again, on it.
    await page.select('select#layer', '2');
    await page.waitForFunction((n) => document.getElementById('highlight-count').textContent === n, {}, String(countOf(layer2, slot)));
    assert.equal(await page.evaluate(() => document.body.dataset.highlight), String(slot));
    await page.focus('canvas#view');
    await page.keyboard.press('0');
    await page.keyboard.press('Home');
    await lookAway(page);
    o = await outlines(page, layer2, slot);
    assert.deepEqual(o.wrong, []);

    // Chosen again: cleared, nothing outlined.
    await page.click(`#tileset [data-tile="${slot}"]`);
    assert.deepEqual(await highlighted(page), { tile: null, count: '' });
    assert.equal(await page.$eval(`#tileset [data-tile="${slot}"]`, (e) => e.getAttribute('aria-selected')), 'false');
    assert.equal(await page.$eval('#overlay', (e) => e.dataset.highlight), undefined);
    // A tile no cell draws: 0.
    const unused = [...Array(1024).keys()].find((s) => countOf(layer2, s) === 0);
    await page.$eval(`#tileset [data-tile="${unused}"]`, (e) => e.scrollIntoView({ block: 'center' }));
    await page.click(`#tileset [data-tile="${unused}"]`);
    assert.deepEqual(await highlighted(page), { tile: String(unused), count: '0' });
    // Escape clears it.
    await page.keyboard.press('Escape');
    assert.deepEqual(await highlighted(page), { tile: null, count: '' });
    // Other files: no highlight, a new grid.
    await page.click(`#tileset [data-tile="${unused}"]`);
    await highlighted(page);
    await showSample(page, h.sample('--v3'));
    assert.equal(await page.evaluate(() => document.body.dataset.highlight), undefined);
    assert.equal(await page.$$eval('#tileset [data-tile]', (e) => e.length), 4096);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('repaired cells count for the tile they draw; a tile beyond the limit for none', async () => {
    const s = h.sample();
    const facts = h.levelFacts(s['sample.tvl']);
    const word = facts.streams[3].readUInt16LE(0); // cells 0 to 3 of row 0
    const start = 800;
    const level = h.editStreams(s['sample.tvl'], (streams) => {
      const [d1, , d3] = streams;
      d1.writeInt16LE(start, 8811);
      d1.writeUInt16LE(2000, facts.animatedOffset + 9); // record 0: tile 2000, no such slot
      d3.writeUInt16LE(start + 200, 8 * word); // record 200 lies past data1's end
      d3.writeUInt16LE(start, 8 * word + 2); // record 0
      d3.writeUInt16LE(2048 | 5, 8 * word + 4); // beyond the limit
    });
    const cells = drawnSlots(level, s['sample.tst'], 1);
    assert.deepEqual(cells.drawn.slice(0, 3), [0, 0, null]);
    const { page } = await openPage();
    await showSample(page, { 'sample.tvl': level, 'sample.tst': s['sample.tst'] });
    for (const slot of [0, 5]) {
      await page.$eval(`#tileset [data-tile="${slot}"]`, (e) => e.scrollIntoView({ block: 'center' }));
      await page.click(`#tileset [data-tile="${slot}"]`);
      assert.deepEqual(await highlighted(page), { tile: String(slot), count: String(countOf(cells, slot)) });
      await page.focus('canvas#view');
      await page.keyboard.press('0');
      await page.keyboard.press('Home');
      await lookAway(page);
      assert.deepEqual((await outlines(page, cells, slot)).wrong, []);
      await page.click(`#tileset [data-tile="${slot}"]`);
    }
    await page.close();
  });

  test('from the keyboard: arrows, Home, End, Enter and Space, a roving tab stop', async () => {
    const files = h.sample();
    const cells = drawnSlots(files['sample.tvl'], files['sample.tst'], 1);
    const { page } = await openPage();
    await showSample(page, files);
    const tabStops = () => page.$$eval('#tileset [data-tile]', (e) => e.filter((t) => t.tabIndex === 0).map((t) => t.dataset.tile));
    assert.deepEqual(await tabStops(), ['0']);
    // Tab from the view's last stop comes to the grid's.
    await page.focus('canvas#view');
    let focused = null;
    for (let i = 0; i < 20 && focused === null; ++i) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement.closest('#tileset') ? document.activeElement.dataset.tile : null);
    }
    assert.equal(focused, '0');
    const columns = await page.$$eval('#tileset [data-tile]', (e) => e.filter((t) => t.offsetTop === e[0].offsetTop).length);
    assert.ok(columns >= 2, `${columns} columns`);
    const at = () => page.evaluate(() => document.activeElement.dataset.tile);
    const steps = [
      ['ArrowRight', 1],
      ['ArrowRight', 2],
      ['ArrowDown', 2 + columns],
      ['ArrowLeft', 1 + columns],
      ['ArrowUp', 1],
      ['End', 1023],
      ['ArrowRight', 1023],
      ['Home', 0],
      ['ArrowLeft', 0],
      ['ArrowDown', columns],
    ];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      assert.equal(await at(), String(want), `after ${key}`);
    }
    assert.deepEqual(await tabStops(), [String(columns)]);
    await page.keyboard.press('Enter');
    assert.deepEqual(await highlighted(page), { tile: String(columns), count: String(countOf(cells, columns)) });
    await page.keyboard.press('Enter');
    assert.deepEqual(await highlighted(page), { tile: null, count: '' });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press(' ');
    assert.deepEqual(await highlighted(page), { tile: String(columns + 1), count: String(countOf(cells, columns + 1)) });
    await page.keyboard.press('Escape');
    assert.deepEqual(await highlighted(page), { tile: null, count: '' });
    // The chosen tile is still the tab stop, with focus.
    assert.equal(await at(), String(columns + 1));
    await page.close();
  });
});

test('the inspector shows the tile under the cursor enlarged, as the picture draws it', async () => {
  const files = h.sample();
  const level = files['sample.tvl'];
  const cells = drawnSlots(level, files['sample.tst'], 2);
  const png = nativePicture(level, files['sample.tst'], 2);
  const { page } = await openPage();
  await showSample(page, files);
  await page.select('select#layer', '2');
  await h.viewReady(page);
  await page.focus('canvas#view');
  await page.keyboard.press('0');
  await page.keyboard.press('Home');
  await h.viewReady(page);
  // A plain and a mirrored cell in view.
  // At 100 %, layer pixel (x, y) is at canvas pixel (x - left, y - top).
  const { rect, left, top } = await page.$eval('canvas#view', (c) => ({ rect: c.getBoundingClientRect().toJSON(), left: Number(c.dataset.left), top: Number(c.dataset.top) }));
  const inView = (i) => (i % cells.columns) * 32 + 32 - left < rect.width && Math.floor(i / cells.columns) * 32 + 32 - top < rect.height;
  const plain = cells.drawn.findIndex((s, i) => s !== null && !cells.flipped[i] && inView(i));
  const mirrored = cells.drawn.findIndex((s, i) => s !== null && cells.flipped[i] && inView(i));
  assert.ok(plain >= 0 && mirrored >= 0);
  for (const i of [plain, mirrored]) {
    const c = i % cells.columns;
    const r = Math.floor(i / cells.columns);
    await page.mouse.move(rect.left + 32 * c + 16 - left, rect.top + 32 * r + 16 - top);
    await page.waitForFunction(
      (c, r, tile) => {
        const d = document.getElementById('inspect').dataset;
        const t = document.getElementById('inspect-tile');
        return d.column === String(c) && d.row === String(r) && !t.hidden && t.dataset.tile === tile;
      },
      {},
      c,
      r,
      String(cells.drawn[i]),
    );
    assert.ok((await canvasPixels(page, '#inspect-tile')).equals(cellPixels(png, c, r)), `cell ${c}, ${r}`);
    const size = await page.$eval('#inspect-tile', (t) => [t.clientWidth, t.clientHeight]);
    assert.deepEqual(size, [64, 64]);
  }
  // Its words are still all the inspector says.
  assert.match(await page.$eval('#inspect', (e) => e.textContent), /^Column \d+, row \d+: reference /);
  await page.close();
});

// ---------------------------------------------------------------------------
// The level's own facts.

// |level| with its header's hidden flag, name and recorded file size set.
function withHeader(level, { hidden, name, recorded }) {
  const { head, streams } = h.openContainer(level);
  head[187] = hidden;
  head.fill(0, 188, 220);
  head.write(name, 188, 'latin1');
  head.writeUInt32LE(recorded, 222);
  return h.containerBytes(head, streams);
}

describe("the level's own facts", () => {
  const s = h.sample();
  const v3 = h.sample('--v3');
  const named = withHeader(s['sample.tvl'], { hidden: 1, name: 'The Cave of Tests', recorded: 12345 });

  test('above the view: name, version, size, hidden', async () => {
    const { page } = await openPage();
    const facts = () =>
      page.evaluate(() => ({
        shown: !document.getElementById('level-facts').hidden,
        name: document.getElementById('level-title').textContent,
        version: document.getElementById('level-version').textContent,
        size: document.getElementById('level-size').textContent,
        hidden: document.getElementById('level-hidden').textContent,
      }));
    assert.equal((await facts()).shown, false);
    const sampleName = h.openContainer(s['sample.tvl']).head.subarray(188, 220);
    const cases = [
      {
        files: s,
        want: { shown: true, name: sampleName.subarray(0, sampleName.indexOf(0)).toString('latin1'), version: '202', size: `${s['sample.tvl'].length.toLocaleString('en')} bytes`, hidden: 'no' },
      },
      { files: v3, want: { shown: true, version: '203', hidden: 'no' } },
      {
        files: { 'sample.tvl': named, 'sample.tst': s['sample.tst'] },
        want: { shown: true, name: 'The Cave of Tests', version: '202', size: `${named.length.toLocaleString('en')} bytes (its header says 12,345)`, hidden: 'yes' },
      },
    ];
    for (const { files, want } of cases) {
      await h.choose(page, files);
      const got = await facts();
      for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, k);
    }
    // A file that is not a level: none.
    await h.choose(page, { 'notes.txt': Buffer.from('not a level') });
    assert.equal((await facts()).shown, false);
    await page.close();
  });

  test('in the rows of a pack', async (t) => {
    const { page } = await openPage();
    const files = { 'a.tvl': named, 'b.tvl': v3['sample.tvl'], 'sample.tst': s['sample.tst'] };
    // The files stay on disk while the page reads them.
    const disk = h.filesOnDisk(files);
    t.after(() => disk.remove());
    await (await page.$('input#files')).uploadFile(...disk.paths);
    await page.waitForFunction(() => document.querySelectorAll('#levels > li[data-state]').length === 2);
    const rows = await page.$$eval('#levels > li', (rows) =>
      rows.map((r) => ({ path: r.dataset.path, name: r.dataset.levelName, version: r.dataset.version, size: r.dataset.size, hidden: r.dataset.hidden, facts: r.querySelector('.facts').textContent })),
    );
    const b = h.openContainer(v3['sample.tvl']).head.subarray(188, 220);
    const bName = b.subarray(0, b.indexOf(0)).toString('latin1');
    assert.deepEqual(
      rows.map(({ facts, ...r }) => r),
      [
        { path: 'a.tvl', name: 'The Cave of Tests', version: '202', size: String(named.length), hidden: 'true' },
        { path: 'b.tvl', name: bName, version: '203', size: String(v3['sample.tvl'].length), hidden: 'false' },
      ],
    );
    assert.match(rows[0].facts, new RegExp(`^“The Cave of Tests”, version 202, ${named.length.toLocaleString('en')} bytes, hidden; layers 1: `));
    assert.match(rows[1].facts, new RegExp(`version 203, ${v3['sample.tvl'].length.toLocaleString('en')} bytes; layers 1: `));
    // The level chosen in the list: its facts above the view.
    await page.click('#levels > li[data-path="a.tvl"] button');
    await page.waitForFunction(() => document.getElementById('level-name').textContent === 'a.tvl' && !document.getElementById('level-facts').hidden);
    assert.equal(await page.$eval('#level-title', (e) => e.textContent), 'The Cave of Tests');
    assert.equal(await page.$eval('#level-hidden', (e) => e.textContent), 'yes');
    await page.close();
  });
});

// A first-time player's page: the first screen and its sample (also
// offline), fit and 100 % as photo viewers mean them (at a device's pixels
// too), the wheel and its hint, the keys without a click, and a view that
// remembers its zoom across layers and its options across visits.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { inflateSync } from 'node:zlib';

import * as h from './harness.mjs';

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

const visible = (page, selector) =>
  page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return !e.closest('[hidden]') && getComputedStyle(e).display !== 'none' && r.width > 0 && r.height > 0;
  });
const zoomOf = (page) => page.$eval('canvas#view', (c) => ({ zoom: Number(c.dataset.zoom), left: Number(c.dataset.left), top: Number(c.dataset.top), width: c.width, height: c.height }));
const label = (page) => page.$eval('#zoom-level', (e) => e.textContent);
// The zoom as the label says it at once (the canvas's data-zoom follows
// with the next frame), in percent.
const said = async (page) => Number((await label(page)).replace(' %', ''));
const until = (page, fn, ...args) => page.waitForFunction(fn, { timeout: 60000 }, ...args);

// The native PNG of layer |n| of the sample, and its pixels.
function samplePicture(files, n) {
  const r = h.runNative(files, [String(n), 'sample.tvl', 'x.png']);
  assert.equal(r.status, 0, r.err);
  return { bytes: r.written['x.png'], png: h.decodePng(r.written['x.png']) };
}

// The canvas at 100 % against the picture: canvas pixel (i, j) is layer
// pixel (left + i, top + j); outside the layer nothing is drawn.
function assertActualSize(shown, png) {
  assert.equal(shown.zoom, 100);
  let wrong = 0;
  let first = '';
  for (let j = 0; j < shown.height; ++j)
    for (let i = 0; i < shown.width; ++i) {
      const x = shown.left + i;
      const y = shown.top + j;
      const want = x < 0 || y < 0 || x >= png.width || y >= png.height ? [0, 0, 0, 0] : [...h.colourAt(png, x, y), 255];
      const at = 4 * (j * shown.width + i);
      if (want.some((v, k) => v !== shown.rgba[at + k])) {
        if (!wrong) first = `canvas (${i}, ${j}): ${[...shown.rgba.subarray(at, at + 4)]} instead of ${want}`;
        ++wrong;
      }
    }
  assert.equal(wrong, 0, `${wrong} pixels wrong, first ${first}`);
}

// The pixels of a screenshot (an 8-bit RGB or RGBA PNG, not interlaced):
// {width, height, at(x, y) -> [r, g, b]}.
function screenPixels(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      assert.ok(body[8] === 8 && (body[9] === 2 || body[9] === 6) && body[12] === 0, 'an 8-bit RGB(A) screenshot');
      channels = body[9] === 6 ? 4 : 3;
    }
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y ? out[(y - 1) * stride + x - channels] : 0;
      const paeth = () => {
        const [pa, pb, pc] = [Math.abs(b - c), Math.abs(a - c), Math.abs(a + b - 2 * c)];
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      };
      const predicted = [0, a, b, (a + b) >> 1, filter === 4 ? paeth() : 0][filter];
      out[y * stride + x] = (raw[y * (stride + 1) + 1 + x] + predicted) & 255;
    }
  }
  return { width, height, at: (x, y) => [...out.subarray((y * width + x) * channels, (y * width + x) * channels + 3)] };
}

async function trySample(page) {
  await page.click('#try-sample');
  await until(page, () => document.body.dataset.state === 'ready');
  await h.viewReady(page);
}

describe('the first visit', () => {
  test('says what to do; the sample opens and renders the native PNG', async () => {
    const { page, errors } = await h.newPage(site);
    await page.setViewport({ width: 1366, height: 768 });
    assert.ok(await visible(page, '#welcome'));
    const words = await page.$eval('#welcome', (e) => e.textContent.replace(/\s+/g, ' '));
    for (const said of [/level file .* tileset/, /ZIP file/, /Folder/, /drop files anywhere/, /never leave this machine/]) assert.match(words, said);
    assert.equal(await page.$eval('#try-sample', (b) => b.textContent), 'Try the sample level');
    // The jargon is gone.
    assert.equal(await page.$eval('label[for="dump"]', (l) => l.textContent), 'Also save the decompressed streams');
    await trySample(page);
    assert.equal(await visible(page, '#welcome'), false);
    assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'sample.tvl');
    // The keys are the view's: an arrow pans it.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'view');
    const files = h.sample();
    const shown = await h.render(page, 1);
    assert.equal(shown.state, 'done');
    assert.equal(shown.picture, h.base64(samplePicture(files, 1).bytes));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the sample offline, on a second visit', async () => {
    const own = await h.openSite();
    try {
      const { page, errors } = await h.newPage(own);
      await page.evaluate(async () => {
        await navigator.serviceWorker.ready;
        if (!navigator.serviceWorker.controller) {
          await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r, { once: true }));
        }
      });
      await new Promise((r) => own.server.close(r));
      own.server.closeAllConnections?.();
      await page.setOfflineMode(true);
      await page.reload({ waitUntil: 'load' });
      await trySample(page);
      const shown = await h.render(page, 2);
      assert.equal(shown.picture, h.base64(samplePicture(h.sample(), 2).bytes));
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await own.close();
    }
  });

  test('words while files are dragged over the page', { skip: h.firefox && "a drag needs Chromium's DevTools protocol" }, async () => {
    const { page } = await h.newPage(site);
    assert.equal(await visible(page, '#drop-words'), false);
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['x'], 'a.tvl'));
      document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    assert.ok(await visible(page, '#drop-words'));
    assert.match(await page.$eval('#drop-words', (e) => e.textContent), /Drop here to open: a level with its tileset, or a ZIP file or folder of levels\./);
    await page.close();
  });
});

describe('fit and 100 %', () => {
  test('a 1280 × 960 layer in a 1920 × 1080 window opens at 100 %', async () => {
    const { page } = await h.newPage(site);
    await page.setViewport({ width: 1920, height: 1080 });
    await h.choose(page, h.benchLevel(40, 30));
    await h.viewReady(page);
    const v = await zoomOf(page);
    assert.ok(v.width > 1280 && v.height > 960, `the view is ${v.width} × ${v.height}`);
    // Larger than the layer: fit would enlarge it, and draw some of its
    // rows and columns twice; 100 % is the layer's own pixels.
    assert.equal(v.zoom, 100);
    assert.equal(await label(page), '100 %');
    const actual = await page.$eval('#zoom-actual', (b) => ({ text: b.textContent, label: b.getAttribute('aria-label') }));
    assert.deepEqual(actual, { text: '100 %', label: null });
    await page.close();
  });

  test('at a device scale of 1.5, 100 % is one level pixel to one device pixel', async () => {
    const { page } = await h.newPage(site);
    await page.setViewport({ width: 1280, height: 800, deviceScaleFactor: 1.5 });
    const files = h.sample();
    await trySample(page);
    await page.keyboard.press('1');
    await page.keyboard.press('Home');
    await h.viewReady(page);
    const shown = await h.viewPixels(page);
    const box = await page.$eval('canvas#view', (c) => c.getBoundingClientRect().width);
    assert.equal(shown.width, Math.round(box * 1.5));
    const { png } = samplePicture(files, 1);
    assertActualSize(shown, png);
    // And the screen shows them so: a screenshot (in device pixels) of the
    // layer is the PNG, pixel for pixel.
    if (!h.firefox) {
      const at = await page.$eval('canvas#view', (c) => {
        const r = c.getBoundingClientRect();
        return { x: r.left * devicePixelRatio - Number(c.dataset.left), y: r.top * devicePixelRatio - Number(c.dataset.top) };
      });
      // On a whole device pixel, but for the layout's 1/64 of a CSS pixel.
      assert.ok(Math.abs(at.x - Math.round(at.x)) < 0.05 && Math.abs(at.y - Math.round(at.y)) < 0.05, `the layer at device pixel ${at.x}, ${at.y}`);
      // Without the minimap, the focus ring and the cell outlined, which
      // are drawn over it.
      await page.click('#minimap-on');
      assert.equal(await page.$eval('#minimap', (m) => m.hidden), true);
      await page.$eval('canvas#view', (c) => c.blur());
      const screen = screenPixels(Buffer.from(await page.screenshot({ type: 'png' })));
      // The part of the layer in the canvas, within the screen; but for the
      // canvas's outermost rows and columns, which the browser blends with
      // what is beside them, its box lying a 64th of a CSS pixel off the
      // device's grid (the layout's unit).
      const [i0, j0] = [Math.max(shown.left + 1, 0), Math.max(shown.top + 1, 0)];
      const i1 = Math.min(png.width, shown.left + shown.width - 1, screen.width - Math.round(at.x));
      const j1 = Math.min(png.height, shown.top + shown.height - 1, screen.height - Math.round(at.y));
      assert.ok(i1 - i0 > 500 && j1 - j0 > 300, `${i1 - i0} × ${j1 - j0} pixels compared`);
      let wrong = 0;
      for (let j = j0; j < j1; ++j)
        for (let i = i0; i < i1; ++i) if (screen.at(Math.round(at.x) + i, Math.round(at.y) + j).some((v, k) => v !== h.colourAt(png, i, j)[k])) ++wrong;
      assert.equal(wrong, 0, `${wrong} of ${(i1 - i0) * (j1 - j0)} pixels on the screen wrong`);
    }
    await page.close();
  });

  test('fit is kept while the window is resized, until the player zooms', async () => {
    const { page } = await h.newPage(site);
    await page.setViewport({ width: 1366, height: 768 });
    await h.choose(page, h.benchLevel(100, 100));
    await h.viewReady(page);
    const fitAt = async () => {
      const v = await zoomOf(page);
      return Math.abs((3200 * v.zoom) / 100 - Math.min(v.width, v.height)) <= 1;
    };
    assert.ok(await fitAt());
    const small = (await zoomOf(page)).zoom;
    await page.setViewport({ width: 1920, height: 1080 });
    await until(page, (z) => Number(document.getElementById('view').dataset.zoom) > z, small);
    assert.ok(await fitAt());
    await page.keyboard.press('+');
    const zoomed = await said(page);
    await page.setViewport({ width: 1366, height: 768 });
    await until(page, () => document.getElementById('view').width < 1366);
    assert.equal(await said(page), zoomed);
    await page.close();
  });
});

describe('the wheel, and the keys', () => {
  test('one notch with Ctrl zooms by × 1.1 to × 1.3; a plain wheel at fit says how to zoom', async () => {
    const { page } = await h.newPage(site);
    await page.setViewport({ width: 1366, height: 768 });
    await h.choose(page, h.benchLevel(100, 100));
    await h.viewReady(page);
    const rect = await page.$eval('canvas#view', (c) => c.getBoundingClientRect().toJSON());
    await page.mouse.move(rect.left + rect.width / 2, rect.top + rect.height / 2);
    assert.equal(await visible(page, '#wheel-hint'), false);
    // Seen whenever it shows, however briefly: it hides again after a while.
    await page.$eval('#wheel-hint', (hint) => {
      new MutationObserver(() => {
        if (!hint.hidden) window.hintSeen = true;
      }).observe(hint, { attributes: true, attributeFilter: ['hidden'] });
    });
    const z0 = (await zoomOf(page)).zoom;
    await page.mouse.wheel({ deltaY: 100 });
    await until(page, () => window.hintSeen === true);
    assert.equal(await page.$eval('#wheel-hint', (e) => e.textContent), 'Ctrl + wheel to zoom');
    assert.equal((await zoomOf(page)).zoom, z0);
    await page.keyboard.down('Control');
    await page.mouse.wheel({ deltaY: -100 });
    await page.keyboard.up('Control');
    await until(page, (z) => Number(document.getElementById('view').dataset.zoom) !== z, z0);
    const ratio = (await zoomOf(page)).zoom / z0;
    assert.ok(ratio >= 1.1 && ratio <= 1.3, `× ${ratio}`);
    // A double click zooms in a step about the point.
    const before = (await zoomOf(page)).zoom;
    await page.mouse.click(rect.left + 100, rect.top + 100, { count: 2 });
    await until(page, (z) => Number(document.getElementById('view').dataset.zoom) > z, before);
    await page.close();
  });

  test('+ works right after the files are chosen, without a click; 1 is 100 %', async () => {
    const { page } = await h.newPage(site);
    await page.setViewport({ width: 1366, height: 768 });
    await h.choose(page, h.benchLevel(100, 100));
    await h.viewReady(page);
    const z0 = await said(page);
    await page.keyboard.press('+');
    assert.ok((await said(page)) > z0);
    await page.keyboard.press('1');
    assert.equal(await label(page), '100 %');
    await page.keyboard.press('f');
    assert.equal(await said(page), z0);
    // In a select the keys are the select's.
    await page.focus('select#layer');
    await page.keyboard.press('1');
    assert.equal(await said(page), z0);
    await page.close();
  });
});

describe('a view that remembers', () => {
  test('the zoom and the centre survive a change of layer', async () => {
    const { page } = await h.newPage(site);
    await page.setViewport({ width: 1100, height: 560 });
    const files = h.sample();
    const layers = h.levelFacts(files['sample.tvl']).layers;
    const same = layers.map((l, i) => [l, i + 1]).filter(([l]) => l.defined && l.relatedWidth === layers[0].relatedWidth && l.height === layers[0].height);
    await trySample(page);
    await page.keyboard.press('1');
    await page.keyboard.press('+');
    await page.focus('canvas#view');
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowDown']) await page.keyboard.press(key);
    await h.viewReady(page);
    const before = await zoomOf(page);
    assert.equal(before.zoom, 200);
    // Another layer of the same size: the same zoom and position.
    if (same.length > 1) {
      await page.select('select#layer', String(same[1][1]));
      await h.viewReady(page);
      assert.deepEqual(await zoomOf(page), before);
    }
    // Any other layer: the same zoom, the centre where the layer allows.
    for (const [l, n] of layers.map((l, i) => [l, i + 1]).filter(([l]) => l.defined)) {
      await page.select('select#layer', String(n));
      await h.viewReady(page);
      const v = await zoomOf(page);
      assert.equal(v.zoom, 200, `layer ${n}`);
      const span = v.width / 2;
      const centre = before.left + span / 2;
      const room = l.relatedWidth * 32 - span;
      const want = room <= 0 ? -(span - l.relatedWidth * 32) / 2 : Math.min(Math.max(centre - span / 2, 0), room);
      assert.ok(Math.abs(v.left - want) <= 0.5, `layer ${n}: left ${v.left}, ${want} expected`);
    }
    await page.close();
  });

  test('the options and the zoom survive a reload; files do not', async () => {
    const context = await site.browser.createBrowserContext();
    try {
      const page = await context.newPage();
      await page.setViewport({ width: 1366, height: 768 });
      await page.goto(site.url, { waitUntil: 'load' });
      await page.click('#grid');
      await page.click('#dump');
      await h.choose(page, h.benchLevel(100, 100));
      await h.viewReady(page);
      await page.keyboard.press('1');
      await page.reload({ waitUntil: 'load' });
      const boxes = () => page.evaluate(() => ['grid', 'dump'].map((id) => document.getElementById(id).checked));
      assert.deepEqual(await boxes(), [true, true]);
      assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'none');
      assert.ok(await visible(page, '#welcome'));
      await h.choose(page, h.benchLevel(100, 100));
      await h.viewReady(page);
      assert.equal((await zoomOf(page)).zoom, 100);
      // Fit chosen: fit next time.
      await page.keyboard.press('f');
      await page.click('#grid');
      await page.reload({ waitUntil: 'load' });
      assert.deepEqual(await boxes(), [false, true]);
      await h.choose(page, h.benchLevel(100, 100));
      await h.viewReady(page);
      assert.ok((await zoomOf(page)).zoom < 100);
      await page.close();
    } finally {
      await context.close();
    }
  });
});

describe('messages a player can act on', () => {
  const s = h.sample();
  const cases = [
    ['another tileset', { 'sample.tvl': s['sample.tvl'], 'bench.tst': h.benchLevel(2, 2)['bench.tst'] }, 'You chose bench.tst; this level uses sample.tst. Rename the file to sample.tst, or choose the right one.'],
    ["the browser's renamed download", { 'sample.tvl': s['sample.tvl'], 'sample (1).tst': s['sample.tst'] }, 'You chose sample (1).tst; this level uses sample.tst. Rename the file to sample.tst, or choose the right one.'],
  ];
  for (const [what, files, said] of cases) {
    test(`the wrong-name tileset: ${what}`, async () => {
      const { page } = await h.newPage(site);
      await h.choose(page, files);
      assert.equal(await page.$eval('#status', (e) => e.textContent), said);
      assert.equal(await page.$eval('#advice', (e) => e.hidden), true);
      await page.close();
    });
  }

  test("a damaged level: the player's words first, the tool's beneath", async () => {
    const { page } = await h.newPage(site);
    const level = Buffer.from(s['sample.tvl']);
    level.fill(0x55, 264, 302); // inside the first stream's block
    await h.choose(page, { 'sample.tvl': level, 'sample.tst': s['sample.tst'] });
    const native = h.runNative({ 'sample.tvl': level, 'sample.tst': s['sample.tst'] }, ['1', 'sample.tvl', 'x.png']);
    const shown = await h.shown(page);
    assert.equal(shown.state, 'failed');
    assert.equal(shown.said, native.err.split('\n')[0]);
    const advice = await page.$eval('#advice', (e) => ({ text: e.textContent, hidden: e.hidden, above: e.compareDocumentPosition(document.getElementById('status')) === Node.DOCUMENT_POSITION_FOLLOWING }));
    assert.deepEqual(advice, { text: 'This level file is damaged or incomplete: download it again.', hidden: false, above: true });
    // The next choice that reads says nothing of it.
    await h.choose(page, s);
    assert.equal(await page.$eval('#advice', (e) => e.hidden), true);
    await page.close();
  });

  test('"Cancelled." in the log, on a line of its own', async () => {
    const { page } = await h.newPage(site);
    await h.choose(page, h.benchLevel(256, 256));
    await page.click('button#render');
    await until(page, () => document.getElementById('progress').value > 0);
    await page.keyboard.press('Escape');
    await until(page, () => document.body.dataset.state === 'ready');
    const shown = await h.shown(page);
    assert.match(shown.out, /\.$/); // the tool's progress, cut short
    assert.equal(shown.page, '\nCancelled.\n');
    assert.equal(shown.said, 'Cancelled.');
    await page.close();
  });
});

describe('phones, and the small slips', () => {
  const s = h.sample();
  const packed = { 'pack/sample.tst': s['sample.tst'] };
  for (let i = 1; i <= 12; ++i) packed[`pack/level${String(i).padStart(2, '0')}.tvl`] = s['sample.tvl'];
  const zip = h.infoZip(packed);
  const choosePack = async (page) => {
    const disk = h.filesOnDisk({ 'pack.zip': zip });
    try {
      await (await page.$('input#files')).uploadFile(...disk.paths);
      await until(page, () => document.body.dataset.state === 'ready' && document.querySelectorAll('#levels > li[data-state]').length === 12);
    } finally {
      disk.remove();
    }
  };

  test('on a phone a tapped row brings its level into sight; a swipe at fit scrolls the page', { skip: h.firefox && "touches need Chromium's DevTools protocol" }, async () => {
    const { page } = await h.newPage(site);
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    await page.emulateMediaFeatures([{ name: 'hover', value: 'none' }]).catch(() => {});
    await page.reload({ waitUntil: 'load' });
    await choosePack(page);
    await page.$eval('#levels > li:last-child button', (b) => b.scrollIntoView({ block: 'center' }));
    await page.tap('#levels > li:last-child button');
    await until(page, () => document.body.dataset.state === 'ready' && document.getElementById('level-name').textContent === 'level12.tvl');
    await h.viewReady(page);
    const place = await page.evaluate(() => {
      const top = (id) => document.getElementById(id).getBoundingClientRect();
      const view = top('view');
      return { top: view.top, bottom: view.bottom, height: innerHeight, list: top('pack').top, inspect: top('inspect').top, tiles: top('tiles').top };
    });
    assert.ok(place.top >= 0 && place.bottom <= place.height, `the view at ${place.top} to ${place.bottom} of ${place.height}`);
    assert.ok(place.list < place.top && place.inspect >= place.bottom && place.tiles > place.inspect, JSON.stringify(place));
    // The button keeps focus.
    assert.equal(await page.evaluate(() => document.activeElement.closest('li')?.dataset.path), 'pack/level12.tvl');
    // At fit a finger scrolls the page; zoomed in, it pans the view.
    const touch = () => page.$eval('canvas#view', (c) => getComputedStyle(c).touchAction);
    assert.equal(await touch(), 'pan-x pan-y');
    await page.keyboard.press('1');
    assert.equal(await touch(), 'none');
    assert.ok(await page.evaluate(() => matchMedia('(hover: none) and (pointer: coarse)').matches), 'a touch screen without hover');
    await h.choose(page, s);
    assert.equal(await page.$eval('#inspect-text', (e) => e.textContent), 'Tap a tile to see what it is.');
    await page.close();
  });

  test('the list of levels is one tab stop; the arrow keys, Home and End move in it', async () => {
    const { page } = await h.newPage(site);
    await choosePack(page);
    const stops = () => page.$$eval('#levels button', (all) => all.filter((b) => b.tabIndex === 0).map((b) => b.closest('li').dataset.path));
    assert.deepEqual(await stops(), ['pack/level01.tvl']);
    const focused = () => page.evaluate(() => document.activeElement.closest('li')?.dataset.path);
    await page.focus('#levels > li:first-child button');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'pack/level02.tvl');
    await page.keyboard.press('End');
    assert.equal(await focused(), 'pack/level12.tvl');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'pack/level12.tvl');
    await page.keyboard.press('Home');
    assert.equal(await focused(), 'pack/level01.tvl');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'pack/level01.tvl');
    await page.keyboard.press('End');
    assert.deepEqual(await stops(), ['pack/level12.tvl']);
    // Tab leaves the list from wherever it is in it.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#levels')), null);
    await page.close();
  });

  for (const width of [1280, 1366]) {
    test(`at ${width} px the bar keeps its place when the download appears`, async () => {
      const { page } = await h.newPage(site);
      await page.setViewport({ width, height: 768 });
      await h.choose(page, h.sample());
      const place = () => page.evaluate(() => ['bar', 'render', 'zoom', 'view'].map((id) => JSON.stringify(document.getElementById(id).getBoundingClientRect())));
      const before = await place();
      const shown = await h.render(page, 1);
      assert.equal(shown.state, 'done');
      assert.deepEqual(await place(), before);
      await page.close();
    });
  }

  test('a click names the cell under the pointer, not the one at the centre', async () => {
    const { page } = await h.newPage(site);
    await page.setViewport({ width: 1100, height: 560 });
    await trySample(page);
    await page.keyboard.press('1');
    await page.keyboard.press('Home');
    await h.viewReady(page);
    const rect = await page.$eval('canvas#view', (c) => c.getBoundingClientRect().toJSON());
    for (const [column, row] of [[3, 2], [5, 1], [3, 2]]) {
      // From elsewhere: the click gives the view focus as well.
      await page.$eval('canvas#view', (c) => c.blur());
      await page.mouse.click(Math.ceil(rect.left) + 32 * column + 10, Math.ceil(rect.top) + 32 * row + 10);
      await until(page, (c, r) => {
        const d = document.getElementById('inspect').dataset;
        return d.column === String(c) && d.row === String(r);
      }, column, row);
    }
    // And it stays so: no later answer names another.
    const named = await page.$eval('#inspect', (e) => [e.dataset.column, e.dataset.row]);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await page.$eval('#inspect', (e) => [e.dataset.column, e.dataset.row]), named);
    await page.close();
  });
});

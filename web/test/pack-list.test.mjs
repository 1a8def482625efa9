// The pack's list as read: no row's lines and no summary cut, at a
// laptop's and a phone's size; every row's text at one x whatever its
// thumbnail's shape; each row's state first, in a word and its colour;
// #levels-filter; the list's edge dragged and moved by keys, its width
// kept for the next visit, and wider by default on a wide window.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import * as h from './harness.mjs';

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

const v2 = h.sample();
const v3 = h.sample('--v3');
const wide = h.benchLevel(40, 3);
const tall = h.benchLevel(3, 40);
// The first stream's block begins at offset 262.
const damaged = Buffer.from(v2['sample.tvl']).fill(0x55, 264, 302);

// Long folder names, so that every line must wrap; thumbnails of three
// shapes.
const long = 'levels of the winter contest, second round, as they were sent in';
const pack = h.infoZip({
  [`maps/${long}/sample.tvl`]: v2['sample.tvl'],
  [`maps/${long}/sample.tst`]: v2['sample.tst'],
  'maps/v3/sample.tvl': v3['sample.tvl'],
  'maps/v3/SAMPLE.TST': v3['sample.tst'],
  'maps/wide/bench.tvl': wide['bench.tvl'],
  'maps/wide/bench.tst': wide['bench.tst'],
  'maps/tall/bench.tvl': tall['bench.tvl'],
  'maps/tall/bench.tst': tall['bench.tst'],
  'maps/lonely/bench.tvl': wide['bench.tvl'],
  'maps/broken.tvl': damaged,
});
// The list's order, each row's state and its word.
const rows = [
  ['maps/broken.tvl', 'failed', 'Damaged'],
  [`maps/${long}/sample.tvl`, 'ready', 'Ready'],
  ['maps/lonely/bench.tvl', 'no-tileset', 'No tileset'],
  ['maps/tall/bench.tvl', 'ready', 'Ready'],
  ['maps/v3/sample.tvl', 'ready', 'Ready'],
  ['maps/wide/bench.tvl', 'ready', 'Ready'],
];
const ready = rows.filter((r) => r[1] === 'ready').length;

// A page of |width| × |height| with the pack listed, every level read and
// every ready row's thumbnail drawn.
async function listedAt(width, height, phone = false) {
  const { page } = await h.newPage(site);
  await page.setViewport({ width, height, isMobile: phone, hasTouch: phone });
  await page.reload({ waitUntil: 'load' });
  await h.choose(page, { 'pack.zip': pack });
  await page.waitForFunction(
    (n) => {
      const all = [...document.querySelectorAll('#levels > li')];
      return document.body.dataset.state === 'ready' && all.length === n && all.every((li) => li.dataset.state);
    },
    { timeout: 60000 },
    rows.length,
  );
  // Thumbnails are drawn as their rows come into sight: on a phone the
  // list is below the view.
  await page.$eval('#levels', (e) => e.scrollIntoView());
  await page.waitForFunction((n) => document.querySelectorAll('#levels > li[data-thumbnail="drawn"]').length === n, { timeout: 60000 }, ready);
  return page;
}

// What each row shows, and how: the lines cut, where its text starts.
const rowsShown = (page) =>
  page.$$eval('#levels > li', (all) =>
    all.map((li) => {
      const cut = (e) => e.scrollWidth > e.clientWidth;
      const word = li.querySelector('.word');
      return {
        path: li.dataset.path,
        state: li.dataset.state,
        word: word.textContent,
        // The word comes first: nothing of the row's text before it.
        first: li.querySelector('.what').textContent.startsWith(word.textContent),
        colour: getComputedStyle(word).backgroundColor,
        cut: ['.what', '.facts', '.state'].filter((s) => cut(li.querySelector(s))).concat(cut(li.querySelector('button')) ? ['button'] : []),
        textLeft: li.querySelector('.what').getBoundingClientRect().left,
        thumbWidth: li.querySelector('canvas.thumb').getBoundingClientRect().width,
        hidden: li.hidden,
      };
    }),
  );

describe('the list as read', () => {
  for (const [width, height, phone] of [
    [1366, 768, false],
    [390, 844, true],
  ]) {
    test(`${width} × ${height}: nothing cut, the text at one x, each state first in a word and its colour`, async () => {
      const page = await listedAt(width, height, phone);
      const shown = await rowsShown(page);
      assert.deepEqual(
        shown.map((r) => [r.path, r.state, r.word, r.first]),
        rows.map((r) => [...r, true]),
      );
      assert.deepEqual(
        shown.filter((r) => r.cut.length > 0).map((r) => [r.path, r.cut]),
        [],
        'lines cut',
      );
      const summary = await page.$eval('#pack-summary', (e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth }));
      assert.deepEqual(summary, { text: '6 levels: 4 ready, 1 without its tileset, 1 that cannot be read.', cut: false });
      // The thumbnails differ in shape; the text starts at one x all the same.
      const ready_ = shown.filter((r) => r.state === 'ready');
      assert.ok(new Set(ready_.map((r) => Math.round(r.thumbWidth))).size > 1, 'thumbnails all alike');
      assert.deepEqual(new Set(shown.map((r) => Math.round(r.textLeft))).size, 1, `text starts at ${shown.map((r) => r.textLeft)}`);
      // One colour per state, three in all.
      const colours = new Map(shown.map((r) => [r.state, r.colour]));
      assert.equal(new Set(shown.map((r) => `${r.state} ${r.colour}`)).size, 3);
      assert.equal(new Set(colours.values()).size, 3);
      await page.close();
    });
  }

  test('#levels-filter shows all, the ready rows, or only those that need attention', async () => {
    const page = await listedAt(1366, 768);
    for (const [filter, states] of [
      ['problems', ['failed', 'no-tileset']],
      ['ready', ['ready']],
      ['all', ['failed', 'ready', 'no-tileset']],
    ]) {
      await page.select('#levels-filter', filter);
      const shown = (await rowsShown(page)).filter((r) => !r.hidden).map((r) => r.path);
      assert.deepEqual(
        shown,
        rows.filter((r) => states.includes(r[1])).map((r) => r[0]),
        filter,
      );
    }
    await page.close();
  });
});

describe("the list's width", () => {
  const widthOf = (page) => page.$eval('#pack', (e) => Math.round(e.getBoundingClientRect().width));

  test('a quarter of a wide window by default; 22rem on a laptop', async () => {
    for (const [width, expected] of [
      [1366, 352],
      [1920, 480],
    ]) {
      const page = await listedAt(width, 900);
      assert.equal(await widthOf(page), expected, `at ${width}`);
      await page.close();
    }
  });

  test('its edge dragged and moved by keys, the width kept for the next visit', async () => {
    const page = await listedAt(1366, 768);
    try {
      const edge = await page.$eval('#pack-resize', (e) => {
        const r = e.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      const before = await widthOf(page);
      await page.mouse.move(edge.x, edge.y);
      await page.mouse.down();
      await page.mouse.move(edge.x - 60, edge.y, { steps: 3 });
      await page.mouse.move(edge.x - 100, edge.y, { steps: 3 });
      await page.mouse.up();
      assert.equal(await widthOf(page), before + 100, 'dragged 100 px to the left');
      await page.focus('#pack-resize');
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowRight');
      assert.equal(await widthOf(page), before + 116, 'two steps wider, one narrower');
      assert.equal(await page.$eval('#pack-resize', (e) => e.getAttribute('aria-valuenow')), String(before + 116));
      await page.keyboard.press('End');
      assert.equal(await widthOf(page), Math.floor(1366 * 0.6), 'End: the widest');
      await page.keyboard.press('Home');
      assert.equal(await widthOf(page), 224, 'Home: the narrowest');
      for (let i = 0; i < 4; ++i) await page.keyboard.press('ArrowLeft');
      await page.reload({ waitUntil: 'load' });
      await h.choose(page, { 'pack.zip': pack });
      await page.waitForFunction(() => document.body.dataset.state === 'ready' && !document.getElementById('pack').hidden, { timeout: 60000 });
      assert.equal(await widthOf(page), 224 + 64, 'kept for the next visit');
    } finally {
      await page.evaluate(() => localStorage.clear());
      await page.close();
    }
  });
});

describe('the pack at a glance', () => {
  test('#sheet lists every level in the list order; its PNG has one cell per level; a cell chosen opens its level', async () => {
    const page = await listedAt(1366, 768);
    const cells = await page.$$eval('#sheet-grid > li', (all) => all.map((li) => [li.dataset.path, li.dataset.state]));
    assert.equal(await page.$eval('#sheet', (e) => e.hidden), false);
    assert.deepEqual(
      cells,
      rows.map((r) => [r[0], r[1]]),
    );
    // Every ready cell's thumbnail is the row's.
    await page.waitForFunction((n) => document.querySelectorAll('#sheet-grid > li[data-thumbnail="drawn"]').length === n, { timeout: 60000 }, ready);

    await page.click('#download-sheet');
    await page.waitForFunction(() => document.getElementById('sheet-png').dataset.cells !== undefined, { timeout: 60000 });
    const png = await page.evaluate(async () => {
      const link = document.getElementById('sheet-png');
      const bitmap = await createImageBitmap(await (await fetch(link.href)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      const data = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
      const at = (x, y) => Array.from(data.subarray((y * bitmap.width + x) * 4, (y * bitmap.width + x) * 4 + 4));
      return { name: link.download, cells: Number(link.dataset.cells), width: bitmap.width, height: bitmap.height, at: [at(1, 1)], pixels: Array.from(data) };
    });
    assert.equal(png.name, 'pack-sheet.png');
    assert.equal(png.cells, rows.length);
    // Cells of 192 x 104, six to a line: one line for six levels.
    assert.deepEqual([png.width, png.height], [6 * 192, 104]);
    // Each cell's thumbnail box, at its centre: not the page's white
    // background, and a damaged level's box in the colour of its state.
    const pixel = (x, y) => png.pixels.slice((y * png.width + x) * 4, (y * png.width + x) * 4 + 4);
    rows.forEach(([path, st], i) => {
      const centre = pixel(i * 192 + 96, 6 + 32);
      assert.notDeepEqual(centre, [255, 255, 255, 255], `${path}: an empty cell`);
      if (st === 'failed') assert.deepEqual(centre, [0xb3, 0x26, 0x1e, 255], path);
    });
    assert.deepEqual(png.at[0], [255, 255, 255, 255], 'the background');

    // A cell chosen opens its level; the sheet gives way to the view.
    await page.click(`#sheet-grid > li[data-path="maps/v3/sample.tvl"] button`);
    await page.waitForFunction(() => document.body.dataset.state === 'ready' && document.getElementById('level-name').textContent === 'sample.tvl', { timeout: 60000 });
    assert.equal(await page.$eval('#sheet', (e) => e.hidden), true);
    assert.equal(await page.$eval('#levels > li[data-path="maps/v3/sample.tvl"] button', (b) => b.getAttribute('aria-current')), 'true');
    await page.close();
  });
});

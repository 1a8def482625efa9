// The minimap: shown where the layer is larger than the view, hidden where
// it fits or when switched off; a drag on it moves the view to the point
// dragged to, and its arrow keys move the view.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import * as h from './harness.mjs';

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

// Where the view is: its left and top, in layer pixels, and its size.
const where = (page) =>
  page.$eval('canvas#view', (c) => ({ left: Number(c.dataset.left), top: Number(c.dataset.top), zoom: Number(c.dataset.zoom), width: c.width, height: c.height }));

test('dragging on #minimap moves the view to the point dragged to; hidden where the layer fits', async () => {
  const { page } = await h.newPage(site);
  await page.setViewport({ width: 1366, height: 768 });
  // 256 x 256 tiles of 32 pixels: 8192 pixels a side.
  await h.choose(page, h.benchLevel(256, 256));
  await h.viewReady(page);
  // Fitted: the whole layer in view, no minimap.
  assert.equal(await page.$eval('#minimap', (m) => m.hidden), true);
  await page.focus('canvas#view');
  await page.keyboard.press('0');
  await h.viewReady(page);
  await page.waitForFunction(() => !document.getElementById('minimap').hidden);
  // Its picture, inside its border.
  const box = await page.$eval('#minimap', (m) => {
    const r = m.getBoundingClientRect();
    return { x: r.left + m.clientLeft, y: r.top + m.clientTop, width: m.clientWidth, height: m.clientHeight };
  });
  // The layer's aspect: square.
  assert.equal(Math.round(box.width), 160);
  assert.equal(Math.round(box.height), 160);
  const k = box.width / 8192;
  // From its centre to a point three quarters across and a quarter down.
  const from = [box.x + box.width / 2, box.y + box.height / 2];
  const to = [box.x + box.width * 0.75, box.y + box.height * 0.25];
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(to[0], to[1], { steps: 4 });
  await page.mouse.up();
  await h.viewReady(page);
  const v = await where(page);
  assert.equal(v.zoom, 100);
  const centre = [v.left + v.width / 2, v.top + v.height / 2];
  // Within a pixel of the minimap (and the rounding to whole pixels).
  const tolerance = 1 / k + 1;
  assert.ok(Math.abs(centre[0] - 0.75 * 8192) <= tolerance, `centre x ${centre[0]}, not ${0.75 * 8192}`);
  assert.ok(Math.abs(centre[1] - 0.25 * 8192) <= tolerance, `centre y ${centre[1]}, not ${0.25 * 8192}`);

  // Its keys: Right moves the view by half its width.
  await page.focus('#minimap');
  await page.keyboard.press('ArrowRight');
  await h.viewReady(page);
  assert.ok(Math.abs((await where(page)).left - (v.left + v.width / 2)) <= 1, "not moved by half a view");

  // Switched off, and kept so for the next visit.
  await page.click('#minimap-on');
  assert.equal(await page.$eval('#minimap', (m) => m.hidden), true);
  await page.reload({ waitUntil: 'load' });
  assert.equal(await page.$eval('#minimap-on', (c) => c.checked), false);
  await page.evaluate(() => localStorage.clear());
  await page.close();
});

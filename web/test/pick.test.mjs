// Pick mode: a cell of the view picked selects the tile it draws in the
// tileset view, scrolled to, with the count of the cells that draw it
// computed here from the level's bytes; Escape leaves the mode.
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

test('picking a cell selects its tile, with the count computed from the level', async () => {
  const files = h.sample();
  const { page } = await h.newPage(site);
  await page.setViewport({ width: 1366, height: 768 });
  await h.choose(page, files);
  await h.viewReady(page);
  await page.waitForSelector('#tileset [data-tile]');
  const slots = await page.$$eval('#tileset [data-tile]', (all) => all.length);
  const layer = h.drawnSlots(files['sample.tvl'], slots, 1);
  // Cells of two different slots, each drawn by more than one cell, both
  // picked in turn.
  const counts = new Map();
  for (const s of layer.drawn) if (s !== null) counts.set(s, (counts.get(s) ?? 0) + 1);
  const picks = [];
  for (let i = 0; i < layer.drawn.length && picks.length < 2; ++i) {
    const s = layer.drawn[i];
    if (s !== null && s !== 0 && counts.get(s) > 1 && !picks.some((p) => p.slot === s)) picks.push({ slot: s, column: i % layer.columns, row: Math.floor(i / layer.columns) });
  }
  assert.equal(picks.length, 2);

  await page.focus('canvas#view');
  await page.keyboard.press('i');
  assert.equal(await page.$eval('body', (b) => b.dataset.pick), 'on');
  for (const pick of picks) {
    const at = await page.$eval(
      'canvas#view',
      (c, p) => {
        const r = c.getBoundingClientRect();
        const z = Number(c.dataset.zoom) / 100;
        return { x: r.left + (p.column * 32 + 16 - Number(c.dataset.left)) * z, y: r.top + (p.row * 32 + 16 - Number(c.dataset.top)) * z };
      },
      pick,
    );
    await page.mouse.click(at.x, at.y);
    await page.waitForFunction((slot) => document.body.dataset.highlight === String(slot) && document.getElementById('highlight-count').textContent !== '', { timeout: 30000 }, pick.slot);
    const got = await page.evaluate((slot) => {
      const tile = document.querySelector(`#tileset [data-tile="${slot}"]`);
      const list = document.getElementById('tileset').getBoundingClientRect();
      const r = tile.getBoundingClientRect();
      return {
        count: document.getElementById('highlight-count').textContent,
        selected: tile.getAttribute('aria-selected'),
        inSight: r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5,
      };
    }, pick.slot);
    assert.deepEqual(got, { count: String(counts.get(pick.slot)), selected: 'true', inSight: true }, `tile ${pick.slot}`);
  }
  // Escape leaves the mode, the tile still chosen.
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('body', (b) => b.dataset.pick ?? null), null);
  assert.equal(await page.$eval('body', (b) => b.dataset.highlight), String(picks[1].slot));
  await page.close();
});

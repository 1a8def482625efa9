// The page audited by axe-core (web/package-lock.json pins it) in the
// states a player meets: empty, one level, a pack, a render running and
// done. No serious or critical violation in any.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import * as h from './harness.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

// The serious and critical violations that axe finds in the page as it
// is: each as "rule: the elements".
async function violations(page) {
  // Evaluated by the driver, which the page's policy does not bind.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(`${axeSource};undefined`);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${v.id}: ${v.nodes.join(', ')}`);
}

const until = (page, fn) => page.waitForFunction(fn, { timeout: 120000 });

test('no serious or critical violation: empty, one level, a pack, running, done', async () => {
  const { page } = await h.newPage(site);
  await page.setViewport({ width: 1366, height: 768 });
  assert.deepEqual(await violations(page), [], 'empty');

  await h.choose(page, h.sample());
  await h.viewReady(page);
  assert.deepEqual(await violations(page), [], 'one level');

  const s = h.sample();
  const packed = { 'pack/sample.tst': s['sample.tst'] };
  for (let i = 1; i <= 4; ++i) packed[`pack/level${i}.tvl`] = s['sample.tvl'];
  const disk = h.filesOnDisk({ 'pack.zip': h.infoZip(packed) });
  try {
    await (await page.$('input#files')).uploadFile(...disk.paths);
    await until(page, () => document.body.dataset.state === 'ready' && document.querySelectorAll('#levels > li[data-thumbnail="drawn"]').length === 4);
  } finally {
    disk.remove();
  }
  assert.deepEqual(await violations(page), [], 'a pack');

  await h.choose(page, h.benchLevel(256, 256));
  await page.click('button#render');
  await until(page, () => document.body.dataset.state === 'running' && document.getElementById('progress').value > 0);
  assert.deepEqual(await violations(page), [], 'a render running');
  await until(page, () => document.body.dataset.state === 'done');
  assert.deepEqual(await violations(page), [], 'done');
  await page.close();
});

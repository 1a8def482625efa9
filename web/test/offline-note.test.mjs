// The page says that it works offline once its service worker keeps the
// site, on the first visit already, and again on the next; Install where
// the browser offers it.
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

const note = (page) =>
  page.$eval('#offline-note', (e) => ({
    shown: !e.hidden && e.getBoundingClientRect().height > 0,
    text: document.getElementById('offline-text').hidden ? '' : document.getElementById('offline-text').textContent,
  }));

test('the offline note shows after the first visit, once the site is kept', async () => {
  const { page } = await h.newPage(site);
  // The first visit: the service worker keeps the site, then the note.
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.waitForFunction(() => !document.getElementById('offline-note').hidden, { timeout: 60000 });
  assert.deepEqual(await note(page), { shown: true, text: 'Works offline: this page is kept on this device.' });
  // Chromium offers to install the page (its manifest, icons and service
  // worker make it installable): the Install button, once it has; Firefox
  // offers nothing of the kind: none.
  if (h.firefox) assert.equal(await page.$eval('#install', (b) => b.hidden), true);
  else await page.waitForFunction(() => !document.getElementById('install').hidden && document.getElementById('install').textContent === 'Install');
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => !document.getElementById('offline-note').hidden, { timeout: 60000 });
  assert.deepEqual(await note(page), { shown: true, text: 'Works offline: this page is kept on this device.' });
  await page.close();
});

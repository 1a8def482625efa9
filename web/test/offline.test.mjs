// The page installable and offline: its manifest, and its service worker,
// which keeps the site so that a later visit works with the network off.
import assert from 'node:assert/strict';
import { after, before, test } from './harness.mjs';

import * as h from './harness.mjs';

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

test('the manifest: the page, its icon, and .tvl and .tst files opened with it', async () => {
  const page = await (await fetch(site.url)).text();
  assert.match(page, /<link rel="manifest" href="manifest.webmanifest">/);
  const manifest = await (await fetch(new URL('manifest.webmanifest', site.url))).json();
  assert.equal(manifest.start_url, './');
  assert.equal(manifest.display, 'standalone');
  for (const icon of manifest.icons) assert.equal((await fetch(new URL(icon.src, site.url))).status, 200, icon.src);
  assert.deepEqual(manifest.file_handlers, [
    { action: './', accept: { 'application/x-tolvan-level': ['.tvl'], 'application/x-tolvan-tileset': ['.tst'] } },
  ]);
});

test('a second visit with the network off: a level viewed and rendered', async () => {
  const { page, errors } = await h.newPage(site);
  // The first visit: the service worker keeps the site and takes the page.
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r, { once: true }));
    }
  });
  // The network off: the site's server gone, and the browser offline.
  await new Promise((r) => site.server.close(r));
  site.server.closeAllConnections?.();
  await page.setOfflineMode(true);
  await page.reload({ waitUntil: 'load' });
  const files = h.sample();
  await h.choose(page, files);
  await h.viewReady(page);
  const shown = await h.render(page, 1);
  const native = h.runNative(files, ['1', 'sample.tvl', 'sample-layer1.png']);
  assert.equal(shown.state, 'done');
  assert.equal(shown.picture, h.base64(native.written['sample-layer1.png']));
  assert.deepEqual(errors, []);
  await page.close();
});

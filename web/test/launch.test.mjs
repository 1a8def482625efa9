// Files opened with the installed page from the file manager: the browser
// hands them to the page through window.launchQueue. Headless Chromium
// cannot launch an installed application, so the page's side is driven
// here: a launchQueue of the test's, in place before the page's scripts
// run, whose consumer is handed file handles as the browser hands them.
import assert from 'node:assert/strict';
import { after, before, test } from './harness.mjs';

import * as h from './harness.mjs';

// Firefox has no launchQueue: nothing there would call the page's consumer.
const skip = h.firefox && 'launchQueue is only in Chromium';

let site;
before(async () => {
  site = await h.openSite();
});
after(async () => {
  await site?.close();
});

const s = h.sample();

// A page whose launchQueue keeps the consumer the page sets.
async function launchPage() {
  const { page, errors } = await h.newPage(site);
  // Chromium's own launchQueue is a property of Window's prototype: the
  // page's own property hides it.
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(window, 'launchQueue', {
      value: {
        setConsumer(consumer) {
          window.launchConsumer = consumer;
        },
      },
    });
  });
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.launchConsumer === 'function');
  return { page, errors };
}

// Launches the page with |files| ({name: bytes}, or {name: null} for a file
// gone from the disk): each a handle, its File made in the page.
function launch(page, files) {
  return page.evaluate(
    (named) => {
      const files = Object.entries(named).map(([name, base64]) => ({
        kind: 'file',
        name,
        getFile: async () => {
          if (base64 === null) throw new DOMException('A requested file or directory could not be found.', 'NotFoundError');
          return new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name);
        },
      }));
      window.launchConsumer({ files });
    },
    Object.fromEntries(Object.entries(files).map(([n, b]) => [n, b === null ? null : h.base64(b)])),
  );
}

// The page's render of layer 1 of the sample against the native tool's.
async function assertRendersAsNative(page) {
  await h.viewReady(page);
  const shown = await h.render(page, 1);
  const native = h.runNative(s, ['1', 'sample.tvl', 'sample-layer1.png']);
  assert.equal(shown.state, 'done');
  assert.equal(shown.picture, h.base64(native.written['sample-layer1.png']));
}

test('a level launched with its tileset is shown, and renders as the tool does', { skip }, async () => {
  const { page, errors } = await launchPage();
  await launch(page, s);
  await page.waitForFunction(() => ['ready', 'failed'].includes(document.body.dataset.state));
  assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'sample.tvl');
  assert.equal(await page.$eval('#tileset-name', (e) => e.textContent), 'sample.tst');
  await assertRendersAsNative(page);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a level launched alone, then its tileset: the tileset completes it', { skip }, async () => {
  const { page, errors } = await launchPage();
  await launch(page, { 'sample.tvl': s['sample.tvl'] });
  await page.waitForFunction(() => document.getElementById('tileset-name').textContent === 'missing: sample.tst');
  await launch(page, { 'sample.tst': s['sample.tst'] });
  await page.waitForFunction(() => document.getElementById('tileset-name').textContent === 'sample.tst');
  assert.equal(await page.$eval('#level-name', (e) => e.textContent), 'sample.tvl');
  await assertRendersAsNative(page);
  assert.deepEqual(errors, []);
  await page.close();
});

test('many levels launched: a pack, listed as when chosen', { skip }, async () => {
  const files = { 'one.tvl': s['sample.tvl'], 'two.tvl': s['sample.tvl'], 'three.tvl': s['sample.tvl'], 'sample.tst': s['sample.tst'] };
  const rows = (page) =>
    page.evaluate(async () => {
      const all = () => [...document.querySelectorAll('#levels > li')];
      while (document.body.dataset.state !== 'ready' || all().length === 0 || !all().every((li) => li.dataset.state)) {
        await new Promise((r) => setTimeout(r, 20));
      }
      return { pack: !document.getElementById('pack').hidden, rows: all().map((li) => [li.dataset.path, li.dataset.state, li.querySelector('.state').textContent]) };
    });
  const { page, errors } = await launchPage();
  await launch(page, files);
  const launched = await rows(page);
  await h.choose(page, files);
  assert.deepEqual(launched, await rows(page));
  assert.deepEqual(launched.rows.map(([path, state]) => [path, state]), [
    ['one.tvl', 'ready'],
    ['three.tvl', 'ready'],
    ['two.tvl', 'ready'],
  ]);
  assert.equal(launched.pack, true);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a launched file that cannot be had: failed, saying why', { skip }, async () => {
  const { page, errors } = await launchPage();
  await launch(page, { 'sample.tvl': null, 'sample.tst': s['sample.tst'] });
  await page.waitForFunction(() => document.body.dataset.state === 'failed');
  assert.equal(await page.$eval('#status', (e) => e.textContent), 'The files cannot be read: A requested file or directory could not be found.');
  // The next launch is taken.
  await launch(page, s);
  await assertRendersAsNative(page);
  assert.deepEqual(errors, []);
  await page.close();
});

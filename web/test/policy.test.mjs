// The page's security policy: every file of the site comes with it as a
// header, and neither the page nor any of its workers can reach another
// origin, whether the host sends that header or none (the workers start
// from blob: URLs and so inherit the page's <meta> policy).
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import * as h from './harness.mjs';
import { POLICY } from './serve.mjs';

let site;
let bare; // the same site served without the header
let other; // another origin: a server on another port that counts what reaches it
const reached = [];
before(async () => {
  site = await h.openSite();
  bare = await h.openSite({ policy: false });
  other = createServer((request, response) => {
    reached.push(request.url);
    response.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/javascript' }).end('export default 1;');
  });
  await new Promise((done) => other.listen(0, '127.0.0.1', done));
});
after(async () => {
  await site?.close();
  await bare?.close();
  other?.close();
});

test('every file of the site carries the policy of the page', async () => {
  const page = await (await fetch(site.url)).text();
  const meta = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(page)?.[1];
  assert.equal(meta, POLICY, "index.html's policy is the one served");
  for (const file of ['', 'index.html', 'page/app.js', 'workers/worker.js', 'workers/rpc.js', 'page/view.js', 'workers/tolvan-core.js', 'workers/tolvan-core.wasm', 'style.css', 'no-such-file']) {
    const response = await fetch(new URL(file, site.url));
    assert.equal(response.headers.get('content-security-policy'), POLICY, file || '/');
  }
});

test('every worker of the site is started through workers.js, from a blob: URL', () => {
  const dir = process.env.TOLVAN_SITE;
  for (const name of readdirSync(dir, { recursive: true }).filter((n) => n.endsWith('.js') && !['workers/workers.js', 'zip/fflate.js', 'workers/tolvan-core.js'].includes(n))) {
    const text = readFileSync(join(dir, name), 'utf8');
    assert.doesNotMatch(text, /new (Shared)?Worker\s*\(/, `${name} starts a worker of its own`);
  }
});

for (const [served, open] of [
  ['with the policy header', () => site],
  ['without any header', () => bare],
]) {
  describe(`served ${served}`, () => {
    test('neither the page nor its workers can reach another origin', { skip: h.firefox && "over WebDriver BiDi puppeteer cannot evaluate in the page's workers" }, () =>
      unreachable(open()),
    );
  });
}

async function unreachable(site) {
  reached.length = 0;
  const elsewhere = `http://127.0.0.1:${other.address().port}`;
  const { page } = await h.newPage(site);
  await h.choose(page, h.sample());
  await h.viewReady(page);
  // Everything a script could try, run where the page's own code runs.
  const attempts = async (url, where, own) => {
    const tries = {
      fetch: () => fetch(`${url}/${where}-fetch`, { mode: 'no-cors' }),
      import: () => import(`${url}/${where}-import.js`),
      xhr: () =>
        new Promise((done, fail) => {
          const r = new XMLHttpRequest();
          r.onload = done;
          r.onerror = fail;
          r.open('GET', `${url}/${where}-xhr`);
          r.send();
        }),
      socket: () =>
        new Promise((done, fail) => {
          try {
            const s = new WebSocket(`${url.replace('http', 'ws')}/${where}-socket`);
            s.onopen = done;
            s.onerror = fail;
          } catch (error) {
            fail(error);
          }
        }),
    };
    if (typeof document !== 'undefined') {
      tries.image = () =>
        new Promise((done, fail) => {
          const i = new Image();
          i.onload = done;
          i.onerror = fail;
          i.src = `${url}/${where}-image`;
        });
    }
    const result = {};
    for (const [name, attempt] of Object.entries(tries)) {
      result[name] = await attempt().then(
        () => 'reached',
        () => 'refused',
      );
    }
    // Its own files it reaches: the refusals are the policy's.
    result.own = await fetch(new URL('index.html', own)).then((r) => (r.ok ? 'reached' : 'refused'), () => 'refused');
    return result;
  };
  const fromPage = await page.evaluate(attempts, elsewhere, 'page', site.url);
  // A worker that ends while it is asked (one of a pack's, whose task is
  // over) has nothing left to reach anything with; every other answers.
  const asked = await Promise.all(
    page.workers().map((w, i) =>
      w.evaluate(attempts, elsewhere, `worker${i}`, site.url).catch((error) => {
        // (Over WebDriver BiDi an ended worker's realm may still be listed.)
        if (page.workers().includes(w) && !/Realm with id .* not found/.test(error.message)) throw error;
        return null;
      }),
    ),
  );
  const fromWorkers = asked.filter(Boolean);
  assert.ok(fromWorkers.length >= 2, `${fromWorkers.length} workers: the view's and the spare`);
  for (const [where, result] of [['page', fromPage], ...fromWorkers.map((r, i) => [`worker ${i}`, r])]) {
    const { own, ...others } = result;
    assert.equal(own, 'reached', `${where}: its own files`);
    for (const [how, outcome] of Object.entries(others)) assert.equal(outcome, 'refused', `${where}: ${how}`);
  }
  assert.deepEqual(reached, [], 'requests that reached the other origin');
  await page.close();
}

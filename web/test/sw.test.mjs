// The service worker (sw.js): the site kept whole, one version at a time,
// the network's answer given even when it cannot be kept, nothing kept
// under a made-up URL; and its download endpoint's guards, each refusing
// what it is there to refuse.
//
// Each test serves its own copy of the built site (TOLVAN_SITE) on an
// origin of its own, so that each starts with no service worker and no
// cache. Where a test must know what the worker keeps, the copy's sw.js
// begins with a few lines of the test's (HOOK) that note each
// Cache.prototype.put the worker makes, and can make each fail as a full
// storage does; the site itself carries no such hook.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { appendFileSync, cpSync, readFileSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import * as h from './harness.mjs';
import { POLICY } from './serve.mjs';

// The rule that writes sw.js, and its template, as the build runs them.
const TEMPLATE = fileURLToPath(new URL('../sw/sw.js', import.meta.url));
const RULE = fileURLToPath(new URL('../sw/site-version.cmake', import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
  '.txt': 'text/plain; charset=utf-8',
};

// Put first in the copy's sw.js: every put noted ({url, status}) and told
// on a message {type: 'test:puts'} through its port; with |fail|, every
// put fails as on a full storage. (The worker's install keeps its files
// through Cache.addAll, which this does not touch.)
const HOOK = (fail) => `{
  const seen = [];
  const put = Cache.prototype.put;
  Cache.prototype.put = function (request, response) {
    seen.push({ url: new Request(request).url, status: response.status });
    return ${fail} ? Promise.reject(new DOMException('The quota is full.', 'QuotaExceededError')) : put.call(this, request, response);
  };
  self.addEventListener('message', (event) => {
    if (event.data?.type === 'test:puts') event.ports[0].postMessage(seen);
  });
}
`;

// A copy of the site served on 127.0.0.1 with the page's policy, as
// serve.mjs serves it; |faults| maps a path to the status it is answered
// with instead. {dir, url, faults, close()}.
async function hosted({ hook, fail = false } = {}) {
  const copy = h.scratch();
  const dir = copy.dir;
  cpSync(process.env.TOLVAN_SITE, dir, { recursive: true });
  if (hook) writeFileSync(join(dir, 'sw.js'), HOOK(fail) + readFileSync(join(dir, 'sw.js'), 'utf8'));
  const faults = new Map();
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const file = resolve(dir, `.${path.endsWith('/') ? `${path}index.html` : path}`);
    const header = { 'Content-Security-Policy': POLICY, 'Cache-Control': 'no-store' };
    if (faults.has(path)) return response.writeHead(faults.get(path), header).end();
    if (request.method !== 'GET' || !file.startsWith(dir + sep)) return response.writeHead(404, header).end();
    try {
      const bytes = await readFile(file);
      response.writeHead(200, { ...header, 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      response.end(bytes);
    } catch {
      response.writeHead(404, header).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    dir,
    url: `http://127.0.0.1:${server.address().port}/`,
    faults,
    server,
    close() {
      server.closeAllConnections?.();
      server.close();
      copy.remove();
    },
  };
}

// The files sw.js keeps, as listed in it, and its version.
function listedIn(dir) {
  const text = readFileSync(join(dir, 'sw.js'), 'utf8');
  const files = [...text.match(/^const FILES = \[(.*)\];$/m)[1].matchAll(/'([^']*)'/g)].map((m) => m[1]);
  return { files: ['./', ...files], version: text.match(/^const VERSION = '([0-9a-f]+)';$/m)[1] };
}

// sw.js written again for the files in |dir|, by the build's own rule.
function rewriteWorker(dir) {
  const files = listedIn(dir).files.slice(1);
  const r = spawnSync('cmake', [`-DSITE=${dir}`, `-DFILES=${files.join(',')}`, `-DTEMPLATE=${TEMPLATE}`, '-P', RULE], {
    encoding: 'utf8',
  });
  assert.equal(r.status, 0, r.stderr);
  return listedIn(dir).version;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const fileOf = (dir, file) => join(dir, file === './' ? 'index.html' : file);

// The browser (the site harness.mjs serves beside it is not used).
let opened;
before(async () => {
  opened = await h.openSite();
});
after(async () => {
  await opened?.close();
});

// A visit of |url| in a page of its own, offline when |offline|: {page,
// errors}. A test visits again in a new page rather than taking the page
// elsewhere: Firefox reports each request that a page going elsewhere
// gives up while its service worker answers it as an error of that page.
async function visit(url, { offline = false } = {}) {
  const page = await opened.browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (offline) await page.setOfflineMode(true);
  await page.goto(url, { waitUntil: 'load' });
  return { page, errors };
}

// A page on |site|, once its service worker has installed and controls it.
async function controlled(site) {
  const { page, errors } = await visit(site.url);
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r, { once: true }));
    }
  });
  return { page, errors };
}

// Waits until the service worker has made more than |before| puts of
// |file|, then returns every put it has made ({url, status}).
async function putsUntil(page, file, before = 0) {
  const handle = await page.waitForFunction(
    async (url, n) => {
      const channel = new MessageChannel();
      const seen = new Promise((r) => (channel.port1.onmessage = ({ data }) => r(data)));
      navigator.serviceWorker.controller.postMessage({ type: 'test:puts' }, [channel.port2]);
      const puts = await seen;
      return puts.filter((p) => p.url === url).length > n && puts;
    },
    { timeout: 60000, polling: 100 },
    new URL(file, page.url()).href,
    before,
  );
  return handle.jsonValue();
}

// The SHA-256 of each of |files| as the page gets them.
const hashesInPage = (page, files) =>
  page.evaluate(async (names) => {
    const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const out = {};
    for (const name of names) out[name] = hex(await crypto.subtle.digest('SHA-256', await (await fetch(name)).arrayBuffer()));
    return out;
  }, files);

// The URLs of everything kept, in every cache of the origin, by cache.
const keptInPage = (page) =>
  page.evaluate(async () => {
    const out = {};
    for (const name of await caches.keys()) out[name] = (await (await caches.open(name)).keys()).map((r) => r.url).sort();
    return out;
  });

// The SHA-256 of each copy of |file| kept, in every cache of the origin,
// whatever query string it was kept under.
const copiesInPage = (page, file) =>
  page.evaluate(async (url) => {
    const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const out = [];
    for (const name of await caches.keys()) {
      for (const kept of await (await caches.open(name)).matchAll(url, { ignoreSearch: true })) {
        out.push(hex(await crypto.subtle.digest('SHA-256', await kept.arrayBuffer())));
      }
    }
    return out;
  }, new URL(file, page.url()).href);

describe('the site kept', () => {
  test('a new version, visited once online, is kept whole: offline every file is the new one', async () => {
    const site = await hosted();
    const pages = [];
    try {
      // The build's sw.js is what its rule makes of the files.
      const built = readFileSync(join(site.dir, 'sw.js'));
      const v1 = rewriteWorker(site.dir);
      assert.deepEqual(readFileSync(join(site.dir, 'sw.js')), built);
      const first = await controlled(site);
      pages.push(first.page);
      // The one cache of the releases before versions, and one of another
      // application of the origin.
      await first.page.evaluate(async () => {
        await (await caches.open('tolvan2png-site')).put('index.html', new Response('before versions'));
        await (await caches.open('another application')).put('index.html', new Response('its own'));
      });

      // The next release: one file changed, which the page does not load
      // until an archive is opened.
      appendFileSync(join(site.dir, 'zip/unzip-worker.js'), '// the next release\n');
      const v2 = rewriteWorker(site.dir);
      assert.notEqual(v2, v1);
      const { files } = listedIn(site.dir);

      // One visit online: the new version installs, and the caches of the
      // site's other versions go.
      const online = await visit(site.url);
      pages.push(online.page);
      await online.page.waitForFunction(
        async (name) => {
          const registration = await navigator.serviceWorker.getRegistration();
          return (
            registration?.active?.state === 'activated' &&
            !registration.installing &&
            !registration.waiting &&
            (await caches.keys()).sort().join('\n') === ['another application', name].join('\n')
          );
        },
        { timeout: 60000, polling: 100 },
        `tolvan2png-site ${v2}`,
      );

      // Offline: every file is the new version's.
      site.server.closeAllConnections?.();
      await new Promise((r) => site.server.close(r));
      const { page, errors } = await visit(site.url, { offline: true });
      pages.push(page);
      const expected = Object.fromEntries(files.map((f) => [f, sha256(readFileSync(fileOf(site.dir, f)))]));
      assert.deepEqual(await hashesInPage(page, files), expected);
      assert.deepEqual(Object.keys(await keptInPage(page)).sort(), ['another application', `tolvan2png-site ${v2}`]);
      assert.deepEqual(errors, []);
    } finally {
      for (const page of pages) await page.close();
      site.close();
    }
  });

  test("storage full: the network's answer is given, not the kept copy", async () => {
    const site = await hosted({ hook: true, fail: true });
    try {
      const { page, errors } = await controlled(site);
      writeFileSync(join(site.dir, 'zip/fflate-LICENSE.txt'), 'a newer licence\n');
      assert.equal(await page.evaluate(async () => (await fetch('zip/fflate-LICENSE.txt')).text()), 'a newer licence\n');
      // It was tried, and failed.
      const puts = await putsUntil(page, 'zip/fflate-LICENSE.txt');
      assert.ok(puts.some((p) => p.url.endsWith('/zip/fflate-LICENSE.txt') && p.status === 200));
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      site.close();
    }
  });

  test('a URL with a query string is answered, offline too, but never kept', async () => {
    const site = await hosted({ hook: true });
    const pages = [];
    try {
      const { page, errors } = await controlled(site);
      pages.push(page);
      const { files, version } = listedIn(site.dir);
      for (const query of ['index.html?x=%3Cscript%3Ealert(1)%3C/script%3E', '?poison=1']) {
        pages.push((await visit(site.url + query)).page);
      }
      // A newer app.js asked for with a query: answered, and the copy kept
      // of page/app.js is still the one and only copy, the one before.
      const keptBefore = await copiesInPage(page, 'page/app.js');
      assert.deepEqual(keptBefore, [sha256(readFileSync(join(site.dir, 'page/app.js')))]);
      writeFileSync(join(site.dir, 'page/app.js'), '// a newer app.js\n');
      const status = await page.evaluate(async () => (await fetch('page/app.js?v=2')).status);
      assert.equal(status, 200);
      // Then a plain one, which the page itself never asks for, kept:
      // every put before it has been made.
      await page.evaluate(async () => (await fetch('zip/fflate-LICENSE.txt')).status);
      const puts = await putsUntil(page, 'zip/fflate-LICENSE.txt');
      assert.deepEqual(puts.filter((p) => new URL(p.url).search !== ''), []);
      const listed = files.map((f) => new URL(f, site.url).href).sort();
      assert.deepEqual(await keptInPage(page), { [`tolvan2png-site ${version}`]: listed });
      assert.deepEqual(await copiesInPage(page, 'page/app.js'), keptBefore);
      assert.deepEqual(errors, []);

      // Offline, such a URL is answered by the file's kept copy.
      site.server.closeAllConnections?.();
      await new Promise((r) => site.server.close(r));
      const offline = await visit(`${site.url}index.html?poison=2`, { offline: true });
      pages.push(offline.page);
      assert.equal(await offline.page.$eval('input#files', (i) => i.type), 'file');
      assert.deepEqual(offline.errors, []);
    } finally {
      for (const page of pages) await page.close();
      site.close();
    }
  });
});

// The download endpoint (download/<id>/<name>) and the copies the worker
// keeps, each guard with what it refuses. Each row runs in a page that the
// worker controls, with helpers (window.sw):
//   sw.id()                a new random id, as the page makes one
//   sw.tell(id, name)      the worker told of a download, through a new
//                          port that answers each pull with a piece:
//                          {port, heard (the types of its messages from
//                          the worker), registered (a promise)}
//   sw.settled()           once the worker has handled every message
//                          before (a new download told and answered)
//   sw.end(response, ...told)  the downloads ended, the body read
describe("the download endpoint's guards", () => {
  const rows = [
    {
      why: 'a second GET of an id whose download is under way is not found',
      run: async () => {
        const id = sw.id();
        const d = sw.tell(id, 'a.zip');
        await d.registered;
        const first = await fetch(`download/${id}/a.zip`);
        const second = await fetch(`download/${id}/a.zip`);
        await sw.end(first, d);
        return { first: first.status, second: second.status };
      },
      expected: { first: 200, second: 404 },
    },
    {
      why: 'a POST to a registered id is not found, and leaves it to its GET',
      run: async () => {
        const id = sw.id();
        const d = sw.tell(id, 'a.zip');
        await d.registered;
        const post = await fetch(`download/${id}/a.zip`, { method: 'POST', body: 'x' });
        const get = await fetch(`download/${id}/a.zip`);
        await sw.end(get, d);
        return { post: post.status, get: get.status };
      },
      expected: { post: 404, get: 200 },
    },
    {
      why: 'an id of 31 characters is not registered',
      run: async () => {
        const id = sw.id().slice(1);
        const d = sw.tell(id, 'a.zip');
        await sw.settled();
        const get = await fetch(`download/${id}/a.zip`);
        return { heard: d.heard, get: get.status };
      },
      expected: { heard: [], get: 404 },
    },
    {
      why: 'a second registration of an id is not registered: the first stands',
      run: async () => {
        const id = sw.id();
        const first = sw.tell(id, 'first.zip');
        await first.registered;
        const second = sw.tell(id, 'second.zip');
        await sw.settled();
        const get = await fetch(`download/${id}/x.zip`);
        const disposition = get.headers.get('Content-Disposition');
        await sw.end(get, first, second);
        return { heard: second.heard, get: get.status, disposition };
      },
      expected: { heard: [], get: 200, disposition: "attachment; filename*=UTF-8''first.zip" },
    },
    {
      why: 'a 500 answer while online is given, but not kept as the offline copy',
      fault: ['/zip/fflate-LICENSE.txt', 500],
      run: async () => {
        const online = await fetch('zip/fflate-LICENSE.txt');
        // Then a plain one, kept: its put comes after any of the first.
        await fetch('icon.svg');
        return { online: online.status };
      },
      expected: { online: 500 },
      after: async (page, site, { icons }) => {
        const puts = await putsUntil(page, 'icon.svg', icons);
        assert.deepEqual(puts.filter((p) => p.status !== 200), []);
        const kept = await page.evaluate(async () => {
          const copy = await caches.match(new URL('zip/fflate-LICENSE.txt', location.href).href);
          return { status: copy?.status, text: await copy?.text() };
        });
        assert.deepEqual(kept, { status: 200, text: readFileSync(join(site.dir, 'zip/fflate-LICENSE.txt'), 'utf8') });
      },
    },
  ];

  let site;
  let page;
  let errors;
  before(async () => {
    site = await hosted({ hook: true });
    ({ page, errors } = await controlled(site));
    await page.evaluate(() => {
      const id = () => [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
      const tell = (id, name) => {
        const channel = new MessageChannel();
        const heard = [];
        let registered;
        const told = new Promise((r) => (registered = r));
        channel.port1.onmessage = ({ data }) => {
          heard.push(data?.type);
          if (data?.type === 'registered') registered();
          // A piece for each asked for, as the page sends them: Firefox
          // answers the request only once the first has come.
          if (data?.type === 'pull') channel.port1.postMessage({ type: 'piece', piece: new Uint8Array([0x50]) });
        };
        navigator.serviceWorker.controller.postMessage({ type: 'download', id, name }, [channel.port2]);
        return { port: channel.port1, heard, registered: told };
      };
      const settled = async () => {
        const d = tell(id(), 'settled.zip');
        await d.registered;
        d.port.postMessage({ type: 'abort' });
      };
      // The downloads of |told| ended by the page, and |response|'s body
      // read to its end.
      const end = async (response, ...told) => {
        for (const d of told) d.port.postMessage({ type: 'end' });
        await response.arrayBuffer();
      };
      window.sw = { id, tell, settled, end };
    });
  });
  after(async () => {
    await page?.close();
    site?.close();
  });

  for (const row of rows) {
    test(row.why, async () => {
      if (row.fault) site.faults.set(...row.fault);
      try {
        // The puts of icon.svg so far (the browser may ask for it itself).
        const icons = row.after ? (await putsUntil(page, 'icon.svg', -1)).filter((p) => p.url.endsWith('/icon.svg')).length : 0;
        assert.deepEqual(await page.evaluate(row.run), row.expected);
        await row.after?.(page, site, { icons });
      } finally {
        site.faults.clear();
      }
      assert.deepEqual(errors, []);
    });
  }
});

// The service worker that keeps the site, so that a later visit works with
// the network off. It answers only requests for the site's own files (GET,
// of the files the build lists), network first: whenever the site can be
// reached its files come fresh; when it cannot, the kept copy answers. It
// never makes a request of its own but for the site's files, and holds
// nothing of the files a person chooses.
//
// The site is kept whole, one version at a time. Each version has a cache
// of its own, named by a hash of the site's files that the build writes
// into this file, so that a release that changes any file changes this
// one too and the browser installs it afresh: installing fetches every
// file of the version into its cache, and activating deletes the other
// versions' caches. Offline, then, every file comes from one version.
// Only the listed files are kept, each under its own URL: a request with
// a query string is answered (offline, by the file's kept copy) but never
// kept, so that no URL a link makes up fills the cache.
//
// It also streams the page's downloads (zip/zip-write.js, downloadSink): a
// page tells it of a download by a random id and a MessageChannel's port,
// and a request for download/<id>/<name> is answered, once, with the
// pieces the page sends through that port, as an attachment, never kept.
// Any other path under download/ is not found.
//
// The site's files, as the build lists them (web/CMakeLists.txt), and its
// version.
const FILES = [@TOLVAN_SW_FILES@];
const VERSION = '@TOLVAN_SITE_VERSION@';
// Each version's cache is named SITE and the version; the one cache of
// earlier releases, SITE alone.
const SITE = 'tolvan2png-site';
const KEPT = `${SITE} ${VERSION}`;
const LISTED = new Set(['./', ...FILES].map((file) => new URL(file, self.registration.scope).href));

self.addEventListener('install', (event) => {
  // Past the browser's HTTP cache, which may still hold another version's
  // files.
  const requests = [...LISTED].map((url) => new Request(url, { cache: 'reload' }));
  event.waitUntil(
    caches
      .open(KEPT)
      .then((cache) => cache.addAll(requests))
      .then(() => self.skipWaiting()),
  );
});

const ours = (name) => name === SITE || name.startsWith(`${SITE} `);

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => ours(name) && name !== KEPT).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()),
  );
});

const DOWNLOADS = new URL('download/', self.registration.scope).href;
const ID = /^[0-9a-f]{32}$/;
// The downloads told of and not yet asked for, or under way, by id:
// {name, port, controller (the stream's, once asked for), wake (its pull)}.
const downloads = new Map();

self.addEventListener('message', (event) => {
  const { data } = event;
  const [port] = event.ports;
  if (data?.type !== 'download' || !port || typeof data.name !== 'string' || !ID.test(data.id) || downloads.has(data.id)) return;
  const download = { name: data.name, port, controller: null, wake: () => {} };
  downloads.set(data.id, download);
  port.onmessage = ({ data: message }) => {
    const { controller } = download;
    if (message?.type === 'piece' && controller) {
      controller.enqueue(message.piece);
    } else if (message?.type === 'end' || message?.type === 'abort') {
      downloads.delete(data.id);
      port.close();
      if (controller && message.type === 'end') controller.close();
      else controller?.error(new Error('The download was ended by the page.'));
    }
    download.wake();
  };
  port.postMessage({ type: 'registered' });
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  const url = new URL(request.url);
  if (url.href.startsWith(DOWNLOADS)) {
    event.respondWith(request.method === 'GET' ? streamed(url) : notFound());
    return;
  }
  const file = url.origin + url.pathname;
  if (request.method !== 'GET' || !LISTED.has(file)) return;
  const answer = fresh(request, file, url.search === '');
  event.respondWith(answer.then(({ response }) => response));
  // The copy is made after the answer has gone, and may fail (storage
  // full, say): the answer is the network's all the same.
  event.waitUntil(answer.then(({ kept }) => kept));
});

// The network's answer to |request| for the site's |file|, and the
// promise of its copy kept when |keep|; the kept copy when the network
// gives none.
async function fresh(request, file, keep) {
  let response;
  try {
    response = await fetch(request);
  } catch (error) {
    const copy = await caches.match(file, { cacheName: KEPT });
    if (copy) return { response: copy, kept: undefined };
    throw error;
  }
  if (!keep || !response.ok) return { response, kept: undefined };
  const copy = response.clone();
  const kept = caches
    .open(KEPT)
    .then((cache) => cache.put(file, copy))
    .catch(() => {});
  return { response, kept };
}

const notFound = () => new Response('', { status: 404, headers: { 'Cache-Control': 'no-store' } });

// RFC 8187's attr-chars stand as they are, every other byte of the name's
// UTF-8 escaped.
const encoded = (name) =>
  encodeURIComponent(name.toWellFormed()).replace(/['()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);

function streamed(url) {
  const id = url.pathname.slice(new URL(DOWNLOADS).pathname.length).split('/')[0];
  const download = ID.test(id) ? downloads.get(id) : undefined;
  if (!download || download.controller) return notFound();
  const { port } = download;
  const body = new ReadableStream(
    {
      start(controller) {
        download.controller = controller;
      },
      // The page's next piece, asked for once the browser has taken the
      // last.
      pull() {
        return new Promise((resolve) => {
          download.wake = resolve;
          port.postMessage({ type: 'pull' });
        });
      },
      // The download cancelled in the browser.
      cancel() {
        downloads.delete(id);
        port.postMessage({ type: 'cancelled' });
        port.close();
      },
    },
    { highWaterMark: 1 },
  );
  return new Response(body, {
    headers: {
      'Content-Type': 'application/zip',
      'Content-Disposition': `attachment; filename*=UTF-8''${encoded(download.name)}`,
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    },
  });
}

// The service worker that keeps the site, so that a later visit works with
// the network off. It answers only the site's own requests (GET, same
// origin, within its scope), network first: whenever the site can be
// reached its files come fresh and the kept copy is renewed; when it
// cannot, the kept copy answers. It never makes a request of its own but
// for the site's files, and holds nothing of the files a person chooses.
//
// It also streams the page's downloads (zip-write.js, downloadSink): a
// page tells it of a download by a random id and a MessageChannel's port,
// and a request for download/<id>/<name> is answered, once, with the
// pieces the page sends through that port, as an attachment, never kept.
// Any other path under download/ is not found.
//
// The site's files, as the build lists them (web/CMakeLists.txt).
const FILES = [@TOLVAN_SW_FILES@];
const KEPT = 'tolvan2png-site';

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(KEPT)
      .then((cache) => cache.addAll(['./', ...FILES]))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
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
  if (request.method !== 'GET' || url.origin !== self.location.origin || !url.href.startsWith(self.registration.scope)) return;
  event.respondWith(fresh(request));
});

async function fresh(request) {
  const cache = await caches.open(KEPT);
  try {
    const response = await fetch(request);
    if (response.ok) await cache.put(request, response.clone());
    return response;
  } catch (error) {
    const kept = await cache.match(request, { ignoreSearch: true });
    if (kept) return kept;
    throw error;
  }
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

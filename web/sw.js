// The service worker that keeps the site, so that a later visit works with
// the network off. It answers only the site's own requests (GET, same
// origin, within its scope), network first: whenever the site can be
// reached its files come fresh and the kept copy is renewed; when it
// cannot, the kept copy answers. It never makes a request of its own but
// for the site's files, and holds nothing of the files a person chooses.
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

self.addEventListener('fetch', (event) => {
  const { request } = event;
  const url = new URL(request.url);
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

// Starting the page's workers. Every worker is started from a blob: URL
// whose few lines import the worker's module: a worker of a blob: URL
// inherits the page's security policy (its <meta> element included), so
// that the workers, which hold the files' bytes, are bound by it wherever
// the site is served, also by a host that sends no policy header. (A
// worker started from its own script's URL is bound only by the header
// that script comes with.) The policy allows it with worker-src 'self'
// blob:; the module itself, and all it imports, still has to be the site's
// own (script-src 'self').
//
// The module is imported by import(), not by an import statement: Firefox
// fetches the modules a blob: worker's own script imports past the page's
// service worker, which then cannot answer them from its copy when the
// network is off, but lets it answer those imported later. Messages that
// come before the module has set its handler are held and then handed to
// it in order.

// One blob: URL per worker module, kept for the page's life.
const starters = new Map();

// The starter of |module| (a URL).
const starter = (module) => `const held = [];
const hold = (event) => held.push(event);
addEventListener('message', hold);
await import(${JSON.stringify(module)});
removeEventListener('message', hold);
for (const { data, ports } of held) dispatchEvent(new MessageEvent('message', { data, ports: [...ports] }));
`;

// A new module worker running |name| (a file of the site beside this one).
export function startWorker(name) {
  let url = starters.get(name);
  if (!url) {
    url = URL.createObjectURL(new Blob([starter(new URL(name, import.meta.url).href)], { type: 'text/javascript' }));
    starters.set(name, url);
  }
  return new Worker(url, { type: 'module' });
}

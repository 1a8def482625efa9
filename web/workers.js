// Starting the page's workers. Every worker is started from a blob: URL
// whose one line imports the worker's module: a worker of a blob: URL
// inherits the page's security policy (its <meta> element included), so
// that the workers, which hold the files' bytes, are bound by it wherever
// the site is served, also by a host that sends no policy header. (A
// worker started from its own script's URL is bound only by the header
// that script comes with.) The policy allows it with worker-src 'self'
// blob:; the module itself, and all it imports, still has to be the site's
// own (script-src 'self').

// One blob: URL per worker module, kept for the page's life (a line each).
const starters = new Map();

// A new module worker running |name| (a file of the site beside this one).
export function startWorker(name) {
  let starter = starters.get(name);
  if (!starter) {
    const module = new URL(name, import.meta.url).href;
    starter = URL.createObjectURL(new Blob([`import ${JSON.stringify(module)};\n`], { type: 'text/javascript' }));
    starters.set(name, starter);
  }
  return new Worker(starter, { type: 'module' });
}

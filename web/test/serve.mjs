// A static file server for the site on 127.0.0.1, for the tests and for
// looking at the page by hand:
//
//   node web/test/serve.mjs DIR [PORT]    (PORT 0 or none: any free one)
//
// It serves DIR's files and nothing else: GET and HEAD only, no listing,
// no path outside DIR. Every file goes out with the page's security policy
// as a Content-Security-Policy header, as a careful host sends it; the
// tests also serve the site without it, as a host that sends no headers
// does, where the page's <meta> policy alone binds the page and (started
// from blob: URLs) its workers (web/README.md).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { resolve, extname, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
  '.txt': 'text/plain; charset=utf-8',
};

// The policy of index.html's <meta>: nothing but the site's own files, and
// WebAssembly compiled from them.
export const POLICY =
  "default-src 'self'; img-src 'self' blob: data:; script-src 'self' 'wasm-unsafe-eval'; " +
  "worker-src 'self' blob:; connect-src 'self' blob:; style-src 'self'";

// Starts serving |dir|, with the policy header unless |policy| is false;
// resolves to {server, url}.
export function serve(dir, port = 0, { policy = true } = {}) {
  const header = policy ? { 'Content-Security-Policy': POLICY } : {};
  const root = resolve(dir);
  const server = createServer(async (request, response) => {
    let path = null;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    } catch {
      // a malformed escape: no such file
    }
    const file = path === null ? '' : resolve(root, `.${path.endsWith('/') ? `${path}index.html` : path}`);
    if ((request.method !== 'GET' && request.method !== 'HEAD') || !file.startsWith(root + sep)) {
      response.writeHead(404, header).end();
      return;
    }
    try {
      const bytes = await readFile(file);
      response.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Content-Length': bytes.length,
        'Cache-Control': 'no-store',
        ...header,
      });
      response.end(request.method === 'HEAD' ? undefined : bytes);
    } catch {
      response.writeHead(404, header).end();
    }
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () =>
      done({ server, url: `http://127.0.0.1:${server.address().port}/` }),
    );
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [dir, port] = process.argv.slice(2);
  if (!dir) {
    console.error('usage: node serve.mjs DIR [PORT]');
    process.exit(2);
  }
  const { url } = await serve(dir, Number(port ?? 0));
  console.log(`Serving ${resolve(dir)} at ${url}`);
}

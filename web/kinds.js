// The kinds of a pack's files, told apart on the page's thread from each
// file's head read as a stream (pack.js's readHead), several at once, each
// handed on as soon as it is known, so that the levels are listed and read
// while the rest of a folder of thousands of files is still being told
// apart. Neither a worker nor a file's size is asked for: in Chromium
// handing a chosen file to a worker, or asking its size, costs the page's
// thread about half a millisecond a file, a stream's read next to nothing.
import { readHead } from './pack.js';

// Reads at once. The browser reads the files one after another in its own
// process, about a quarter of a millisecond each: more only wait there.
export const LANES = 16;

// Whether a file's name says it may be a level or a tileset. An order
// only: its kind is its bytes', and a level of any name is still found.
export const likely = (path) => /\.(tvl|tst)$/i.test(path);

// Reads the kind of each of |files| ({path, blob, kind}), those likely
// ones first, then the rest in their order; sets its |kind| and calls
// |found| (file, bytes) with what readHead read whole under |whole|. Stops
// starting reads once |signal| is aborted, and calls |found| no more.
// Rejects when a file cannot be read, and then too hands on no more.
export async function readKindsAsFound(files, found, { whole = () => 0, signal = null } = {}) {
  const order = [...files.filter((f) => likely(f.path)), ...files.filter((f) => !likely(f.path))];
  let next = 0;
  let failed = false;
  const over = () => failed || signal?.aborted;
  await Promise.all(
    Array.from({ length: Math.min(LANES, order.length) }, async () => {
      while (next < order.length && !over()) {
        const file = order[next++];
        let read;
        try {
          read = await readHead(file.blob, whole);
        } catch (error) {
          failed = true;
          throw error;
        }
        if (over()) return;
        file.kind = read.kind;
        found(file, read.bytes);
      }
    }),
  );
}

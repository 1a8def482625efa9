// The kinds of a pack's files, told apart on the page's thread from each
// file's head read as a stream (pack.js's readHead), several at once, each
// handed on as soon as it is known, so that the levels are listed and read
// while the rest of a folder of thousands of files is still being told
// apart. Neither a worker nor a file's size is asked for: in Chromium
// handing a chosen file to a worker, or asking its size, costs the page's
// thread about half a millisecond a file, a stream's read next to nothing.
import { readHead } from './pack.js';

// Reads at once, of the files whose names say they may be levels or
// tilesets, and of the rest. The browser reads the files one after
// another in its own process, a quarter of a millisecond or so each, and
// each read waits on the page's thread too: many at once find the levels
// soonest, fewer for the rest leave the browser room to start the
// workers that read the levels found.
export const LANES = 32;
export const OTHER_LANES = 16;

// Whether a file's name says it may be a level or a tileset. An order
// only: its kind is its bytes', and a level of any name is still found.
export const likely = (path) => /\.(tvl|tst)$/i.test(path);

// Reads the kind of each of |files| ({path, blob, kind}), those likely
// ones first, then the rest in their order; sets its |kind| and calls
// |found| (file, bytes) with what readHead read whole under |whole|. A
// file that cannot be read (gone since it was chosen, or held by another
// program) gets the kind null and goes to |unreadable| (file, error); the
// others are read on, so that one such file in a game's folder does not
// lose the rest. Stops starting reads once |signal| is aborted, and then
// hands on no more.
export async function readKindsAsFound(files, found, { whole = () => 0, signal = null, unreadable = () => {} } = {}) {
  const over = () => signal?.aborted;
  const read = async (group, lanes) => {
    let next = 0;
    await Promise.all(
      Array.from({ length: Math.min(lanes, group.length) }, async () => {
        while (next < group.length && !over()) {
          const file = group[next++];
          let head;
          try {
            head = await readHead(file.blob, whole);
          } catch (error) {
            if (over()) return;
            file.kind = null;
            unreadable(file, error);
            continue;
          }
          if (over()) return;
          file.kind = head.kind;
          found(file, head.bytes);
        }
      }),
    );
  };
  await read(files.filter((f) => likely(f.path)), LANES);
  await read(files.filter((f) => !likely(f.path)), OTHER_LANES);
}

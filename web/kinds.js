// The kinds of a pack's files, read off the page's thread: in a worker of
// their own (kinds-worker.js), a batch at a time, so that the page only
// posts the files and takes their kinds back, and a folder of thousands of
// files never holds it up.
import { startWorker } from './workers.js';

// Files per message to a worker, and workers at once. The browser reads
// each file apart, at a cost of its own (about a millisecond); handing a
// chosen file to a worker costs the page's thread most of a millisecond
// too, so that a batch is small enough to leave every frame its time.
export const BATCH = 32;
export const WORKERS = 4;

// [kind] of |blobs|, in their order; rejects when one cannot be read.
export async function kindsInWorker(blobs) {
  const kinds = new Array(blobs.length).fill(null);
  const batches = Math.ceil(blobs.length / BATCH);
  const workers = Array.from({ length: Math.min(WORKERS, batches) }, () => startWorker('kinds-worker.js'));
  try {
    let next = 0;
    await Promise.all(
      workers.map(async (worker) => {
        while (next < batches) {
          const first = BATCH * next++;
          const found = await ask(worker, first, blobs.slice(first, first + BATCH));
          found.forEach((kind, k) => {
            kinds[first + k] = kind;
          });
        }
      }),
    );
    return kinds;
  } finally {
    for (const worker of workers) worker.terminate();
  }
}

function ask(worker, id, blobs) {
  return new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => {
      if (data.id !== id) return;
      if (data.failed) reject(new Error(data.failed));
      else resolve(data.kinds);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      reject(new Error(event.message || 'the worker could not be started'));
    };
    worker.postMessage({ id, blobs });
  });
}

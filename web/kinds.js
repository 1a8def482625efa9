// The kinds of a pack's files, read off the page's thread: in a worker of
// their own (kinds-worker.js), a batch at a time, so that the page only
// posts the files and takes their kinds back, and a folder of thousands of
// files never holds it up.
import { startWorker } from './workers.js';

// Files per message to the worker.
export const BATCH = 512;

// [kind] of |blobs|, in their order; rejects when one cannot be read.
export async function kindsInWorker(blobs) {
  if (blobs.length === 0) return [];
  const worker = startWorker('kinds-worker.js');
  try {
    const kinds = [];
    for (let first = 0; first < blobs.length; first += BATCH) {
      kinds.push(...(await ask(worker, first, blobs.slice(first, first + BATCH))));
    }
    return kinds;
  } finally {
    worker.terminate();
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

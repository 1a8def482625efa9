// Reads the kinds of a pack's files off the page's thread, a batch at a
// time: a folder of thousands of files is told apart without holding the
// page up.
//
// Message in:   {id, blobs: [Blob]}
// Message out:  {id, kinds: ['level' | 'tileset' | null]}, or {id, failed}
//               when a file cannot be read
import { readKinds } from './pack.js';

onmessage = async (event) => {
  const { id, blobs } = event.data;
  try {
    postMessage({ id, kinds: await readKinds(blobs) });
  } catch (error) {
    postMessage({ id, failed: String(error?.message ?? error) });
  }
};

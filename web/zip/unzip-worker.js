// Unpacks the ZIP archives of a pack off the page's thread, so that a large
// or hostile archive never holds the page up: the page stays responsive
// however long the unpacking takes, and the worker can be ended.
//
// Message in:   {id, path, file}              the archive, as a Blob
// Messages out: {id, entries: [{path, kind, blob}], notes}
//               {id, refused: message}
import { readZip } from './zip-read.js';
import { Refusal } from '../pack/pack.js';

onmessage = async (event) => {
  const { id, path, file } = event.data;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const entries = [];
    // Each entry becomes a Blob as soon as it is unpacked: the browser may
    // keep Blobs out of the page's memory, and a batch's bytes can go. An
    // entry of neither kind is its head alone (readZip).
    const notes = readZip(bytes, path, ({ path: inner, kind, bytes: data }) => {
      entries.push({ path: inner, kind, blob: new Blob([data]) });
    });
    postMessage({ id, entries, notes });
  } catch (error) {
    const message = error instanceof Refusal ? error.message : `${path}: cannot be read (${error.message}); refused.`;
    postMessage({ id, refused: message });
  }
};

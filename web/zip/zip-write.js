// The page's ZIP files, written through fflate's streaming writer: each
// entry stored (pictures are PNG files, already compressed; dumps are
// small), dated at the time of the run, with ZIP64 records once an archive
// passes 4 GiB. storedZip() makes a render's dumps into one Blob at once;
// PackZip writes the pack's file as its entries come, to a sink as it is
// made:
//
//   blobSink()          parts kept as Blobs (which the browser may hold
//                       out of the page's memory), one Blob at the end
//   writableSink(w)     a WritableStream's writer, such as a file that
//                       showSaveFilePicker gave: nothing is kept
//   downloadSink(name, signal)
//                       a download of the browser's, streamed through the
//                       page's service worker (sw.js): a piece or two kept
import { Zip, ZipPassThrough } from './fflate.js';

export function blobSink() {
  const parts = [];
  return {
    write(chunks) {
      parts.push(new Blob(chunks));
    },
    close() {
      return new Blob(parts, { type: 'application/zip' });
    },
    abort() {
      parts.length = 0;
    },
  };
}

export function writableSink(writable) {
  const writer = writable.getWriter();
  return {
    async write(chunks) {
      for (const chunk of chunks) {
        await writer.ready;
        await writer.write(chunk);
      }
    },
    async close() {
      await writer.close();
      return null;
    },
    async abort() {
      await writer.abort().catch(() => {});
    },
  };
}

// A download named |name| that the browser saves as it comes, fed piece by
// piece through the service worker that controls the page; null where
// none does (a first visit before it is active, a page opened from a
// file, a browser without one), or where it does not take the download.
// The service worker answers the one random URL it is told of with a
// stream that asks for each piece when the browser has taken the last
// (its pull), so that only a piece or two is ever on its way. Once
// |signal| is aborted a write waiting for its turn fails with its reason;
// abort() makes the browser's download fail, so that no half-written file
// passes for a whole one.
const PIECE = 1 << 20;
// Waking a stopped service worker can take seconds on a busy machine; one
// that has not answered by then is taken as not there.
const REGISTERED_WITHIN = 10000; // ms
const KEEP_ALIVE = 10000; // ms; an idle service worker is stopped after 30 s
let frame = null; // the hidden frame of the last download

export async function downloadSink(name, signal) {
  const worker = navigator.serviceWorker?.controller;
  if (!worker) return null;
  const id = [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
  const { port1: port, port2 } = new MessageChannel();
  let credits = 0;
  let failure = null;
  let wake = () => {};
  let registered;
  const answered = new Promise((resolve) => {
    registered = resolve;
  });
  port.onmessage = ({ data }) => {
    if (data?.type === 'registered') registered(true);
    else if (data?.type === 'pull') ++credits;
    else if (data?.type === 'cancelled') failure ??= new DOMException('The download was cancelled.', 'AbortError');
    wake();
  };
  const stopped = () => {
    failure ??= signal.reason;
    wake();
  };
  signal?.addEventListener('abort', stopped, { once: true });
  worker.postMessage({ type: 'download', id, name }, [port2]);
  const timer = setTimeout(() => registered(false), REGISTERED_WITHIN);
  const ok = await answered;
  clearTimeout(timer);
  if (!ok || signal?.aborted) {
    port.close();
    signal?.removeEventListener('abort', stopped);
    return null;
  }
  // Messages from the page keep the service worker running; those through
  // the channel do not.
  const alive = setInterval(() => worker.postMessage({ type: 'keep' }), KEEP_ALIVE);
  const end = (type) => {
    clearInterval(alive);
    signal?.removeEventListener('abort', stopped);
    port.postMessage({ type });
    port.close();
  };
  frame?.remove();
  frame = document.createElement('iframe');
  frame.hidden = true;
  frame.src = new URL(`../download/${id}/${encodeURIComponent(name.toWellFormed())}`, import.meta.url).href;
  document.body.append(frame);

  async function turn() {
    while (credits === 0 && !failure) await new Promise((resolve) => (wake = resolve));
    if (failure) throw failure;
    --credits;
  }
  return {
    async write(chunks) {
      for (const chunk of chunks) {
        for (let at = 0; at < chunk.length; at += PIECE) {
          await turn();
          // A copy of its own, handed over: a view would carry its whole
          // buffer.
          const piece = chunk.slice(at, at + PIECE);
          port.postMessage({ type: 'piece', piece }, [piece.buffer]);
        }
      }
    },
    close() {
      if (failure) throw failure;
      end('end');
      return null;
    },
    abort() {
      end('abort');
    },
  };
}

// A stored entry whose CRC-32 is known already (computed where its bytes
// were made): fflate's pass-through stream, but for the CRC-32, which it
// would compute again over every byte on this thread.
class KnownCrc extends ZipPassThrough {
  constructor(name, crc) {
    super(name);
    this.known = crc;
  }

  push(chunk, final) {
    this.size += chunk.length;
    if (final) this.crc = this.known;
    this.process(chunk, final || false);
  }
}

// Adds the stored entry |name| holding |bytes| (a Uint8Array) to |zip|,
// with its CRC-32 |crc| when it is known (else computed here): fflate
// hands over its chunks within this call.
function addStored(zip, name, bytes, date, crc = null) {
  const file = crc === null ? new ZipPassThrough(name) : new KnownCrc(name, crc);
  file.mtime = date;
  zip.add(file);
  file.push(bytes, true);
}

// |files| ({name, bytes: an ArrayBuffer or a Uint8Array}) as one ZIP file,
// a Blob, each entry dated |date| (a Date).
export function storedZip(files, date) {
  const chunks = [];
  let failure = null;
  const zip = new Zip((error, chunk) => {
    if (error) failure = error;
    else if (chunk) chunks.push(chunk);
  });
  for (const { name, bytes } of files) addStored(zip, name, new Uint8Array(bytes), date);
  zip.end();
  if (failure) throw failure;
  return new Blob(chunks, { type: 'application/zip' });
}

export class PackZip {
  // |date| is given to every entry (the time of the run).
  constructor(sink, date) {
    this.sink = sink;
    this.date = date;
    this.chunks = [];
    this.failure = null;
    this.zip = new Zip((error, chunk) => {
      if (error) this.failure = error;
      else if (chunk) this.chunks.push(chunk);
    });
  }

  // fflate's writer hands over each chunk as soon as it is made, within the
  // call that made it; they go to the sink together.
  async flush() {
    if (this.failure) throw this.failure;
    const chunks = this.chunks;
    this.chunks = [];
    if (chunks.length > 0) await this.sink.write(chunks);
  }

  // Adds the file |name| holding |bytes| (a Uint8Array), whose CRC-32 is
  // |crc| when it is known.
  async add(name, bytes, crc = null) {
    addStored(this.zip, name, bytes, this.date, crc);
    await this.flush();
  }

  // Writes the central directory; the sink's result (the Blob, or null).
  async finish() {
    this.zip.end();
    await this.flush();
    return this.sink.close();
  }

  async abort() {
    this.zip.terminate();
    await this.sink.abort();
  }
}

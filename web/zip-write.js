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

// Adds the stored entry |name| holding |bytes| (a Uint8Array) to |zip|:
// fflate hands over its chunks within this call.
function addStored(zip, name, bytes, date) {
  const file = new ZipPassThrough(name);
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

  // Adds the file |name| holding |bytes| (a Uint8Array).
  async add(name, bytes) {
    addStored(this.zip, name, bytes, this.date);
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

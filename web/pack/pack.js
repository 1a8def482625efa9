// A pack: everything given to the page at once (files, folders with their
// subfolders, ZIP archives), laid out as one tree of paths, '/'-separated,
// as it would be on a disk once each archive is unpacked where it lies.
// Nothing here writes anywhere: a path is only a name, used to find a
// level's tileset beside it and to name its pictures.
//
// A file's kind is told by the magic at offset 180 of the container, LEVL
// or TILE, never by its name (files.js's kindOf); a ZIP archive by its
// name ending in ".zip".
import { HEAD, kindOf } from '../page/files.js';

export { HEAD, kindOf };

// At most this many files in a pack (in all, after unpacking), and in one
// archive's directory: beyond it the pack is refused rather than read.
export const MAX_FILES = 10000;
// Folders nested deeper than this are not walked (a link loop, or a tree
// that is no pack).
export const MAX_DEPTH = 64;

export class Refusal extends Error {}

// The parts of a stored path (an archive entry's name, a folder's relative
// path) and whether it is one that names a place outside the pack: an
// absolute path (a leading separator, a drive "C:"), or a ".." part. Both
// separators count (archives made on Windows may use '\'); empty and "."
// parts are dropped.
export function splitPath(name) {
  const absolute = /^[/\\]/.test(name) || /^[A-Za-z]:/.test(name);
  const raw = name.split(/[/\\]/);
  const parts = raw.filter((p) => p !== '' && p !== '.');
  const outside = absolute || parts.includes('..');
  return { parts, outside };
}

export const joinPath = (...parts) => parts.filter((p) => p !== '').join('/');

export function folderOf(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

export function fileNameOf(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

// The name without its extension: what the pictures are named after.
export function withoutExtension(path) {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? path.slice(0, path.length - name.length + dot) : path;
}

export const isZipName = (path) => /\.zip$/i.test(path);

// A name's letters in one case, for matching a name that a level written
// on Windows gives in another case than the file's: character by character,
// so that no letter turns into two (as the German sharp s would).
export function foldCase(name) {
  let folded = '';
  for (const c of name) {
    const upper = c.toUpperCase();
    folded += upper.length === c.length ? upper : c;
  }
  return folded;
}

// Paths in the order the list shows them: numbers inside names by value
// (level2 before level10), ties by their characters.
const collator = new Intl.Collator('en', { numeric: true });
export function comparePaths(a, b) {
  return collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

// The picture of layer |layer| of the level at |levelPath|, in the pack's
// ZIP file: <path in the pack without extension>-layer<N>.png.
export function pictureName(levelPath, layer) {
  return `${withoutExtension(levelPath)}-layer${layer}.png`;
}

// ---------------------------------------------------------------------------
// Gathering a pack.

// The files given, as {path, file} with '/'-separated paths: those of a
// file chooser (a folder chooser's carry webkitRelativePath), or those of a
// drop (folders walked through their FileSystemDirectoryEntry). ZIP
// archives come out as files; unpack() opens them.
export function fromFileList(files) {
  return [...files].map((file) => ({ path: file.webkitRelativePath || file.name, file }));
}

// |entries| are the dropped items' webkitGetAsEntry() (taken during the
// drop event, when alone they can be), or File objects where an item gave
// no entry. Refuses (Refusal) more than MAX_FILES files.
export async function fromDropped(entries) {
  const out = [];
  const notes = [];
  const add = (path, file) => {
    if (out.length >= MAX_FILES) {
      throw new Refusal(`More than ${MAX_FILES} files dropped; nothing was read. Drop a smaller folder.`);
    }
    out.push({ path, file });
  };
  const walk = async (entry, depth) => {
    const path = entry.fullPath.replace(/^\/+/, '');
    if (entry.isFile) {
      add(path, await new Promise((resolve, reject) => entry.file(resolve, reject)));
    } else if (entry.isDirectory) {
      if (depth >= MAX_DEPTH) {
        notes.push(`${path}: folders nested more than ${MAX_DEPTH} deep; not read.`);
        return;
      }
      const reader = entry.createReader();
      // A directory reader gives its entries a batch at a time, until an
      // empty batch.
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0) break;
        for (const child of batch) await walk(child, depth + 1);
      }
    }
  };
  for (const entry of entries) {
    if (entry instanceof Blob) add(entry.name, entry);
    else if (entry) await walk(entry, 0);
  }
  return { files: out, notes };
}

// The kind of |blob| ({kind, bytes}) from its first HEAD bytes, read as a
// stream: neither its size nor more than the chunks that hold its head are
// asked for (in Chromium a chosen file's size, or a slice of it, is a round
// trip of the page's thread to the browser's process of its own, about
// half a millisecond; a stream's read costs the thread next to nothing). A
// file shorter than that is neither. |whole| (kind) says up to how many
// bytes a file of that kind is read to its end, so that a level's bytes,
// wanted next, are read once: |bytes| is then the whole file (a
// Uint8Array of its own), else null.
export async function readHead(blob, whole = () => 0) {
  const reader = blob.stream().getReader();
  const chunks = [];
  let got = 0;
  let done = false;
  const more = async () => {
    const next = await reader.read();
    if (next.done) done = true;
    else {
      chunks.push(next.value);
      got += next.value.length;
    }
  };
  try {
    while (!done && got < HEAD) await more();
    const kind = kindOf(chunks.length === 1 ? chunks[0] : joined(chunks, Math.min(got, HEAD)));
    const limit = kind === null ? -1 : whole(kind);
    if (limit < got) return { kind, bytes: null };
    while (!done && got <= limit) await more();
    return { kind, bytes: done && got <= limit ? joined(chunks, got) : null };
  } finally {
    if (!done) reader.cancel().catch(() => {});
  }
}

// The first |length| bytes of |chunks|, in one new array.
function joined(chunks, length) {
  const out = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    if (at >= length) break;
    const part = chunk.subarray(0, length - at);
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// The pack of |given| ({path, file} as above) laid out, archives unpacked
// where they lie by |unzip| (path, file) -> {entries: [{path (inside it),
// kind, blob}], notes} or a Refusal:
//   {files: Map(path -> {path, blob, kind}), notes: [message],
//    unread: [file]: those of files whose kind (undefined) is still to be
//    read, in the order given}
// A path given twice (two files of one name chosen from two folders, say)
// keeps its first file there, and the next under "<name> (2)<.ext>", with
// a note giving both sizes. An archive inside an archive is not opened.
export async function layOut(given, unzip) {
  const files = new Map();
  const notes = [];
  const unread = [];
  const put = (path, blob, from, kind) => {
    if (files.size >= MAX_FILES) throw new Refusal(`More than ${MAX_FILES} files in the pack; nothing was read.`);
    let kept = path;
    if (files.has(path)) {
      const base = withoutExtension(path);
      const extension = path.slice(base.length);
      for (let n = 2; files.has(kept); ++n) kept = `${base} (${n})${extension}`;
      notes.push(
        `${path}: a second file of this path${from ? ` (in ${from})` : ''}, of ${blob.size} bytes ` +
          `(the first has ${files.get(path).blob.size}); listed as ${kept}.`,
      );
    }
    const file = { path: kept, blob, kind };
    files.set(kept, file);
    if (kind === undefined) unread.push(file);
  };
  for (const { path: stored, file } of given) {
    const { parts } = splitPath(stored);
    const path = parts.join('/');
    if (!isZipName(path)) {
      put(path, file, '');
      continue;
    }
    let unpacked;
    try {
      unpacked = await unzip(path, file);
    } catch (error) {
      if (!(error instanceof Refusal)) throw error;
      notes.push(error.message);
      continue;
    }
    notes.push(...unpacked.notes);
    const folder = folderOf(path);
    for (const entry of unpacked.entries) {
      const inner = joinPath(folder, entry.path);
      if (isZipName(inner)) notes.push(`${inner}: an archive inside ${path}; not opened.`);
      else put(inner, entry.blob, path, entry.kind);
    }
  }
  return { files, notes, unread };
}

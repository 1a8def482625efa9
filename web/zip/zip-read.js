// Reading a ZIP archive of a pack, through fflate's reader (stored and
// deflated entries). An archive is untrusted like every file: it is
// refused whole, with a message, when it is no ZIP archive, when it has
// more than MAX_FILES entries, when its entries overlap (two records of one
// entry's data, a header inside another entry's data or the directory:
// no plain ZIP archive has them, and they make a small file unpack to any
// size), when an entry's name leaves the archive
// (".." or an absolute path: only a name, since nothing is written
// anywhere, but no name a pack's picture may be given), when an entry
// declares more than 2 GiB or the entries more than MAX_TOTAL together, or
// when an entry cannot be unpacked. Nothing is unpacked before the whole
// directory has been judged, and an entry is unpacked only once its first
// bytes say it is a level or a tileset: of any other, however large it
// says it is, no more than its head is ever made (HEAD_KEPT bytes).
import { Inflate, unzipSync } from './fflate.js';
import { MAX_FILES, Refusal, kindOf, splitPath } from '../pack/pack.js';

// What is kept of an entry that is neither a level nor a tileset: as much
// as the tool reads of a file before it refuses it as either (its header,
// up to offset 230), so that a level that names such an entry as its
// tileset gets the tool's own words about it.
export const HEAD_KEPT = 230;

export const MAX_ENTRY = 2 ** 31; // bytes an entry may declare, unpacked
export const MAX_TOTAL = 2 ** 32; // and all of them together
// Entries are unpacked a batch of at most this many declared bytes at a
// time, each batch handed on before the next is made.
const BATCH = 2 ** 28;

const STORED = 0;
const DEFLATED = 8;

const le16 = (b, at) => b[at] | (b[at + 1] << 8);
const le32 = (b, at) => (le16(b, at) | (le16(b, at + 2) << 16)) >>> 0;
const le64 = (b, at) => le32(b, at) + le32(b, at + 4) * 2 ** 32;

// Where each entry lies, in directory order, and where the directory and
// its end records lie: what fflate's reader finds and does not hand out.
// The directory is found as fflate finds it (it has read it whole before
// this is asked, so every offset read here is within |bytes|), the local
// header's offset from the entry's record or its ZIP64 field. An entry
// lies from its local header to the end of its data (|size| bytes as
// stored, from fflate's listing).
//   {entries: [{local, data, end}], directory: {start, end}, ends: start}
function layout(bytes, listed) {
  let end = bytes.length - 22;
  while (le32(bytes, end) !== 0x06054b50) --end;
  let count = le16(bytes, end + 8);
  let at = le32(bytes, end + 16);
  let ends = end;
  if (end >= 20 && le32(bytes, end - 20) === 0x07064b50) {
    ends = end - 20;
    const z = le64(bytes, end - 12);
    if (le32(bytes, z) === 0x06064b50) {
      count = le32(bytes, z + 32);
      at = le64(bytes, z + 48);
      ends = Math.min(ends, z);
    }
  }
  const directory = { start: at, end: at };
  const entries = [];
  for (let i = 0; i < count; ++i) {
    const nameLength = le16(bytes, at + 28);
    const extraLength = le16(bytes, at + 30);
    let local = le32(bytes, at + 42);
    if (local === 0xffffffff) {
      // The ZIP64 field holds, in order, the sizes that do not fit, then
      // the offset.
      const skip = (le32(bytes, at + 24) === 0xffffffff ? 8 : 0) + (le32(bytes, at + 20) === 0xffffffff ? 8 : 0);
      for (let e = at + 46 + nameLength; e + 4 <= at + 46 + nameLength + extraLength; e += 4 + le16(bytes, e + 2)) {
        if (le16(bytes, e) === 1) local = le64(bytes, e + 4 + skip);
      }
    }
    const data = local + 30 + le16(bytes, local + 26) + le16(bytes, local + 28);
    entries.push({ local, data, end: data + listed[i].size });
    at += 46 + nameLength + extraLength + le16(bytes, at + 32);
  }
  directory.end = at;
  return { entries, directory, ends };
}

// Whether any two of the archive's parts share a byte: two entries (two
// records pointing at one entry's data, or one entry's header inside
// another's data), or an entry and the directory or its end records. A
// plain ZIP archive has each entry once, then the directory, then its end;
// one whose parts overlap can make every record unpack the same bytes, so
// that a small file unpacks to many times its entries' worth.
function overlaps({ entries, directory, ends }) {
  const parts = [...entries.map((e) => [e.local, e.end]), [directory.start, directory.end], [ends, Infinity]]
    .filter(([start, end]) => start < end)
    .sort((a, b) => a[0] - b[0]);
  // Sorted by where they start, any overlap is one of neighbours.
  return parts.some(([start], i) => i > 0 && start < parts[i - 1][1]);
}

// The first HEAD_KEPT bytes (fewer if it holds fewer) of the entry whose
// data, |size| bytes as stored, begins at |at|: inflated a little at a
// time, so that however much the entry would unpack to, no more than a
// step of it is ever made.
function headOf(bytes, at, size, compression) {
  const data = bytes.subarray(at, at + size);
  if (compression === STORED) return data.slice(0, HEAD_KEPT);
  const pieces = [];
  let got = 0;
  const inflate = new Inflate((piece) => {
    pieces.push(piece);
    got += piece.length;
  });
  for (let from = 0; from < data.length && got < HEAD_KEPT; from += 1024) {
    inflate.push(data.subarray(from, from + 1024), from + 1024 >= data.length);
  }
  const head = new Uint8Array(got);
  let k = 0;
  for (const piece of pieces) head.set(piece, (k += piece.length) - piece.length);
  return head.subarray(0, HEAD_KEPT);
}

// The entries of the archive |bytes| (a Uint8Array) named |archive| in
// messages, handed to |take| ({path, kind, bytes}) batch by batch;
// directories are left out. An entry's kind ('level', 'tileset' or null)
// is told from its head before it is unpacked: the bytes of a level or a
// tileset are the whole entry, those of any other only its head, at most
// HEAD_KEPT bytes. Returns the notes: entries left out, and why.
export function readZip(bytes, archive, take) {
  const listed = [];
  try {
    // The directory alone: the filter sees each entry's declared sizes and
    // chooses none, so nothing is unpacked.
    unzipSync(bytes, {
      filter(entry) {
        if (listed.length >= MAX_FILES) {
          throw new Refusal(`${archive}: more than ${MAX_FILES} entries; refused.`);
        }
        listed.push(entry);
        return false;
      },
    });
  } catch (error) {
    if (error instanceof Refusal) throw error;
    throw new Refusal(`${archive}: not a ZIP archive, or a damaged one (${error.message}); refused.`);
  }
  // Judged before anything else of the entries: nothing of an archive
  // whose parts overlap is unpacked.
  const placed = layout(bytes, listed);
  if (overlaps(placed)) throw new Refusal(`${archive}: the archive's entries overlap: it is not a plain ZIP; refused.`);

  const notes = [];
  const wanted = [];
  const names = new Set();
  let total = 0;
  listed.forEach((entry, index) => {
    const { parts, outside } = splitPath(entry.name);
    if (outside) {
      throw new Refusal(
        `${archive}: the entry "${entry.name}" names a place outside the archive (".." or an absolute path); refused.`,
      );
    }
    if (entry.originalSize > MAX_ENTRY) {
      throw new Refusal(
        `${archive}: the entry "${entry.name}" declares ${entry.originalSize} bytes, more than 2 GiB; refused.`,
      );
    }
    if (/[/\\]$/.test(entry.name) || parts.length === 0) return; // a folder
    if (entry.compression !== STORED && entry.compression !== DEFLATED) {
      notes.push(
        `${archive}: the entry "${entry.name}" is compressed by method ${entry.compression}, which the page does not read; left out.`,
      );
      return;
    }
    // fflate hands back the entries it unpacks by name: of a name that
    // repeats, the first is kept.
    if (names.has(entry.name)) {
      notes.push(`${archive}: a second entry "${entry.name}"; left out.`);
      return;
    }
    names.add(entry.name);
    total += entry.originalSize;
    if (total > MAX_TOTAL) {
      throw new Refusal(`${archive}: its entries declare more than ${MAX_TOTAL / 2 ** 30} GiB together; refused.`);
    }
    wanted.push({ index, name: entry.name, size: entry.originalSize, path: parts.join('/') });
  });

  // Each wanted entry's head, which tells its kind: of an entry that is
  // neither a level nor a tileset the head is all there is to take.
  const whole = [];
  for (const w of wanted) {
    const entry = listed[w.index];
    let head;
    try {
      head = headOf(bytes, placed.entries[w.index].data, entry.size, entry.compression);
    } catch (error) {
      throw new Refusal(`${archive}: the entry "${w.name}" cannot be unpacked (${error.message}); refused.`);
    }
    // No more than the entry declares: one that holds more is cut there.
    const kept = head.subarray(0, Math.min(head.length, w.size));
    const kind = kindOf(kept);
    if (kind) whole.push({ ...w, kind });
    else take({ path: w.path, kind: null, bytes: kept.slice() });
  }

  // Then the levels and tilesets, a batch at a time, each told by its
  // position in the directory.
  for (let first = 0; first < whole.length; ) {
    let last = first;
    let size = whole[first].size;
    while (last + 1 < whole.length && size + whole[last + 1].size <= BATCH) size += whole[++last].size;
    const batch = new Set(whole.slice(first, last + 1).map((w) => w.index));
    let index = 0;
    let current = '';
    let files;
    try {
      files = unzipSync(bytes, {
        filter(entry) {
          const mine = batch.has(index++);
          if (mine) current = entry.name;
          return mine;
        },
      });
    } catch (error) {
      throw new Refusal(`${archive}: the entry "${current}" cannot be unpacked (${error.message}); refused.`);
    }
    for (const w of whole.slice(first, last + 1)) take({ path: w.path, kind: w.kind, bytes: files[w.name] });
    first = last + 1;
  }
  return notes;
}

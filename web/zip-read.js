// Reading a ZIP archive of a pack, through fflate's reader (stored and
// deflated entries). An archive is untrusted like every file: it is
// refused whole, with a message, when it is no ZIP archive, when it has
// more than MAX_FILES entries, when an entry's name leaves the archive
// (".." or an absolute path: only a name, since nothing is written
// anywhere, but no name a pack's picture may be given), when an entry
// declares more than 2 GiB or the entries more than MAX_TOTAL together, or
// when an entry cannot be unpacked. Nothing is unpacked before the whole
// directory has been judged.
import { unzipSync } from './fflate.js';
import { MAX_FILES, Refusal, splitPath } from './pack.js';

export const MAX_ENTRY = 2 ** 31; // bytes an entry may declare, unpacked
export const MAX_TOTAL = 2 ** 32; // and all of them together
// Entries are unpacked a batch of at most this many declared bytes at a
// time, each batch handed on before the next is made.
const BATCH = 2 ** 28;

const STORED = 0;
const DEFLATED = 8;

// The entries of the archive |bytes| (a Uint8Array) named |archive| in
// messages, handed to |take| ({path, bytes}) batch by batch; directories
// are left out. Returns the notes: entries left out, and why.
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

  // Then the wanted entries, a batch at a time, each told by its position
  // in the directory.
  for (let first = 0; first < wanted.length; ) {
    let last = first;
    let size = wanted[first].size;
    while (last + 1 < wanted.length && size + wanted[last + 1].size <= BATCH) size += wanted[++last].size;
    const batch = new Set(wanted.slice(first, last + 1).map((w) => w.index));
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
    for (const w of wanted.slice(first, last + 1)) take({ path: w.path, bytes: files[w.name] });
    first = last + 1;
  }
  return notes;
}

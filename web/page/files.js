// The files a person chose: which is a level and which a tileset. Which
// tileset goes with a level is the core's to say (the worker's open).

// What a file is, by the four bytes at offset 180 of the container:
// 'level' (LEVL), 'tileset' (TILE) or null. |head| (an ArrayBuffer or a
// Uint8Array) holds the file, or at least its first HEAD bytes: a file
// shorter than that is neither. The one such check of the page, its pack
// and its workers.
export const HEAD = 184;
export function kindOf(head) {
  const bytes = head instanceof Uint8Array ? head : new Uint8Array(head);
  if (bytes.length < HEAD) return null;
  const magic = String.fromCharCode(...bytes.subarray(HEAD - 4, HEAD));
  return magic === 'LEVL' ? 'level' : magic === 'TILE' ? 'tileset' : null;
}

// The one line that says which files were left out as neither a level nor
// a tileset (|names| their names or paths, in the order given): the file
// by name when it is one, else how many, with the first few named.
export function leftOut(names) {
  const why = 'neither a level nor a tileset (no LEVL or TILE at offset 180)';
  if (names.length === 1) return `${names[0]}: ${why}; left out.`;
  return `${count(names)} other files left out: ${why}, such as ${firstFew(names)}.`;
}

// The browser's reason for |error|, a file that could not be read or
// written: its message, else its name.
export const reasonOf = (error) => error?.message || error?.name || String(error);

// The one line that says which files were left out because they could
// not be read (|lost|: {name, error}, in the order given), gone since they
// were chosen or held by another program, each with the browser's reason:
// the file when it is one, else how many, with the first few named.
export function unreadableLeftOut(lost) {
  if (lost.length === 1) return `${lost[0].name}: cannot be read (${reasonOf(lost[0].error)}); left out.`;
  const named = lost.slice(0, 3).map((l) => `${l.name} (${reasonOf(l.error)})`);
  return `${count(lost)} files left out that cannot be read: ${lost.length > 3 ? 'such as ' : ''}${firstFew(named)}.`;
}

const count = (items) => items.length.toLocaleString('en-US');

// "a, b and c": the first three of |names| (two: "a and b").
function firstFew(names) {
  const some = names.slice(0, 3);
  return some.length === 2 ? some.join(' and ') : `${some.slice(0, -1).join(', ')} and ${some.at(-1)}`;
}

// The file name without its extension.
export function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// |files| ({name, bytes}) sorted by kind: {levels, tilesets, others}, each
// {name, bytes}.
export function sortFiles(files) {
  const sorted = { levels: [], tilesets: [], others: [] };
  for (const file of files) {
    const kind = kindOf(file.bytes);
    (kind === 'level' ? sorted.levels : kind === 'tileset' ? sorted.tilesets : sorted.others).push(file);
  }
  return sorted;
}

// Names of |files| for a message: by name, and where two share a name,
// with their sizes, so that they can be told apart.
export function describeFiles(files) {
  const count = new Map();
  for (const f of files) count.set(f.name, (count.get(f.name) ?? 0) + 1);
  return files
    .map((f) => (count.get(f.name) > 1 ? `${f.name} of ${f.bytes.byteLength} bytes` : f.name))
    .join(', ');
}

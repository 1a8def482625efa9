// The files a person chose: which is a level and which a tileset, and which
// tileset goes with the level. Used by the page and by its worker alike.

// What a file is, by the four bytes at offset 180 of the container:
// 'level' (LEVL), 'tileset' (TILE) or null. |head| (an ArrayBuffer or a
// Uint8Array) holds the file, or at least its first 184 bytes, or exactly
// those four. The one such check of the page, its pack and its workers.
export const HEAD = 184;
export function kindOf(head) {
  const bytes = head instanceof Uint8Array ? head : new Uint8Array(head);
  const at = bytes.length === 4 ? 0 : HEAD - 4;
  if (bytes.length < at + 4) return null;
  const magic = String.fromCharCode(...bytes.subarray(at, at + 4));
  return magic === 'LEVL' ? 'level' : magic === 'TILE' ? 'tileset' : null;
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

// The tileset to use for a level that names |name|: the one of that file
// name; else, when there is only one, that one whatever it is called; else
// none. {tileset, note}: the note says why none was taken.
export function pickTileset(tilesets, name) {
  const named = tilesets.find((t) => t.name === name);
  if (named) return { tileset: named, note: '' };
  if (tilesets.length === 1) return { tileset: tilesets[0], note: '' };
  if (tilesets.length > 1) return { tileset: null, note: `${tilesets.length} tilesets chosen and none named ${name}; none used.` };
  return { tileset: null, note: '' };
}

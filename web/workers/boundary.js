// The worker's side of the boundary between JavaScript and the core, as
// plain functions that Node's test runner drives without a browser or the
// core: what the core says about its kinds of message, and how a folder's
// names cross into it.

// The core's kinds of message by number (tolvan_message_kinds: a JSON
// array of {name, fd}), each with the standard stream that the command
// line writes it to: 2 for an error, 1 for every other kind. The page
// learns them from the core, so that a kind the core adds anywhere in its
// list cannot send an error to standard output.
export function messageKinds(table) {
  return JSON.parse(table).map(({ name, fd }) => ({ name: String(name), fd: fd === 2 ? 2 : 1 }));
}

// The stream and name of a message of kind |kind| (a number) by |kinds|
// (messageKinds); a number that the core does not name goes to standard
// error, where it is seen, as an 'unknown' message.
export function kindOf(kinds, kind) {
  return kinds[kind] ?? { name: 'unknown', fd: 2 };
}

// The names of a folder as tolvan_choose_tileset takes them: each name's
// UTF-8 bytes, one name after another in |bytes|, and its length in
// |lengths|, so that no byte of a name (a line end, a NUL) can part or
// join names.
export function listing(names) {
  const encoder = new TextEncoder();
  const parts = names.map((name) => encoder.encode(name));
  const lengths = Uint32Array.from(parts, (part) => part.length);
  const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return { lengths, bytes };
}

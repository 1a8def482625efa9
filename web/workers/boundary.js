// The worker's side of the boundary between JavaScript and the core, as
// plain functions that Node's test runner drives without a browser or the
// core: what the core says about its kinds of message.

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

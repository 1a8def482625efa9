// What the browser can hold: the core's instance has at most 2 GiB of
// memory, and a level holds its four streams unpacked whole. A level whose
// header declares more than that cannot be read here, whatever the tool
// then says of it (its inflate runs out of room and calls the stream
// damaged).

const MEMORY = 2 ** 31;
// What the instance holds before any level: its code's data and stack.
const OWN = 16 * 2 ** 20;

// The header's size table: eight 32-bit little-endian sizes at offset 230,
// compressed and unpacked for each of the four streams.
const SIZES = 230;

// The bytes |head| (the file's first 262 bytes or more) declares unpacked,
// when more than the instance can hold; else 0.
export function beyondMemory(head) {
  if (head.byteLength < SIZES + 32) return 0;
  const view = new DataView(head instanceof ArrayBuffer ? head : head.buffer, head.byteOffset ?? 0, head.byteLength);
  let total = 0;
  for (let i = 0; i < 4; ++i) total += Math.max(view.getInt32(SIZES + 8 * i + 4, true), 0);
  return total > MEMORY - OWN ? total : 0;
}

export const MEMORY_TEXT = "too large for this browser's memory of 2 GB";

// The status line for a level of |name| that declares |bytes| unpacked.
export function tooLarge(name, bytes) {
  return `${name}: ${MEMORY_TEXT} (its streams hold ${(bytes / 2 ** 30).toFixed(2)} GiB unpacked).`;
}

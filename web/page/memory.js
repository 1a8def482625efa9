// What the browser cannot hold: the core's instance has at most 2 GiB of
// memory. When the core ran out of it (its outcome out_of_memory, as the
// worker answers), the page says so in its own words beside the tool's,
// which would read as a damaged file ("Error uncompressing stream.").

export const MEMORY_TEXT = "too large for this browser's memory of 2 GB";

// Whether the core's outcome |outcome| (its name) is memory run out.
export const outOfMemory = (outcome) => outcome === 'out_of_memory';

// The status line for a level of |name| the core ran out of memory on.
export function tooLarge(name) {
  return `${name}: ${MEMORY_TEXT} (the core ran out of memory reading it).`;
}

// The page's words for a failure, for a player: what is wrong and what to
// do, said above the tool's own words (which stay as the tool wrote them).
// From the core's outcome (its name, as the worker answers it), never from
// the tool's text.

const DAMAGED_LEVEL = 'This level file is damaged or incomplete: download it again.';
const DAMAGED_EITHER = 'This level file or its tileset is damaged or incomplete: download them again.';
const DAMAGED_TILESET = 'This tileset file is damaged or incomplete: download it again.';

// Reading the level: every outcome but memory (memory.js has its own
// words) is the level file's fault.
const LEVEL = {
  read_failed: DAMAGED_LEVEL,
  stream_damaged: DAMAGED_LEVEL,
  stream_short: DAMAGED_LEVEL,
  level_format: DAMAGED_LEVEL,
  layer_dimensions: DAMAGED_LEVEL,
  stream4_size: DAMAGED_LEVEL,
  stream3_size: DAMAGED_LEVEL,
};

// Showing a layer, which reads the tileset and the layer's streams.
const LAYER = {
  read_failed: DAMAGED_EITHER,
  stream_damaged: DAMAGED_EITHER,
  stream_short: DAMAGED_EITHER,
  tileset_format: DAMAGED_TILESET,
  tileset_no_image: DAMAGED_TILESET,
};

// The words for outcome |outcome| of reading a level, or '' for none.
export const levelAdvice = (outcome) => LEVEL[outcome] ?? '';
// The words for outcome |outcome| of showing a layer, or '' for none.
export const layerAdvice = (outcome) => LAYER[outcome] ?? '';

// |names| joined as a sentence says them: "a", "a and b", "a, b and c".
export function listed(names) {
  return names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
}

// The words for tilesets chosen (|names|) of which none is the tileset
// |wanted| that the level names.
export function wrongTileset(names, wanted) {
  const which = names.length === 1 ? 'the file' : 'the right one';
  return `You chose ${listed(names)}; this level uses ${wanted}. Rename ${which} to ${wanted}, or choose the right one.`;
}

// The core's values that the page's drawing needs (tolvan_constants): the
// side of a tile in pixels and the bits of a cell's repairs. The worker's
// open answers them; the viewer takes them from its first answer, before
// anything is drawn or inspected.
export const constants = { tileSide: 0, repairAnimated: 0, repairNumber: 0, repairOffset: 0 };

export function takeConstants(values) {
  if (!values) return;
  constants.tileSide = values.tile_side;
  constants.repairAnimated = values.repair_animated;
  constants.repairNumber = values.repair_number;
  constants.repairOffset = values.repair_offset;
}

// The side of a piece of the view, in pixels of its scale: the view asks
// for the layer in pieces of this size, and the whole layer's overview is
// the core's overview_scale for it (the worker's layer answer, baseScale).
export const PIECE_SIDE = 512;

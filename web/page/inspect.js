// The inspector: what one cell of the layer draws, in words and in data
// attributes, as the tool's core resolves it (the same resolution that the
// picture is drawn with).
//
// The element carries data-column, data-row, data-reference (the tile
// reference as stored), data-tile (the tile number whose image is drawn),
// data-flipped ("true" or "false"), data-record (the animation record used,
// for an animated tile), data-repaired (the repairs, space-separated:
// "animation", "number", "offset") and data-beyond (a tile number at or
// above the tile limit, which the picture cannot draw).
//
// Beside the words, the tile that the cell draws, enlarged: the tileset's
// image of it as the core colours it (mirrored when the cell is), none for
// a tile beyond the limit.

import { constants } from './constants.js';

// TileRepair's bits, as the core gives them (constants.js), each with its
// name and what it means.
const REPAIRS = [
  ['repairAnimated', 'animation', () => 'its animation record lies past the end of level data1, so tile 0 is drawn'],
  ['repairNumber', 'number', (c) => `${c.animated ? 'the tile its record names' : `tile ${c.number}`} has no slot in the tileset, so tile 0 is drawn`],
  ['repairOffset', 'offset', () => `the tileset's image offset of that tile lies outside its images, so the image at offset 0 is drawn`],
];

export class Inspector {
  // |lookup|(column, row) resolves to the cell's fields (null outside the
  // layer), or to undefined when a newer lookup superseded it; |image|(tile)
  // to that tile's RGBA pixels (a tile's side square), or to null.
  constructor(element, lookup, image = async () => null) {
    this.element = element;
    this.text = element.querySelector('#inspect-text');
    this.tile = element.querySelector('#inspect-tile');
    this.lookup = lookup;
    this.image = image;
    this.named = null; // the cell last asked for
    this.pending = null; // that cell while its lookup is on its way
    this.shown = null; // the cell whose fields are shown
    this.clear();
  }

  clear() {
    this.named = null;
    this.shown = null;
    this.forget();
  }

  // No cell named: the words say how to name one, by a finger on a touch
  // screen without hover.
  forget() {
    const e = this.element;
    for (const name of ['column', 'row', 'reference', 'tile', 'flipped', 'record', 'repaired', 'beyond']) delete e.dataset[name];
    this.text.textContent = matchMedia('(hover: none) and (pointer: coarse)').matches
      ? 'Tap a tile to see what it is.'
      : 'Point at a tile, or use the arrow keys in the view, to see what it is.';
    this.tile.hidden = true;
  }

  // The image of the tile |cell| draws, enlarged, once it comes; nothing
  // for a tile that the picture cannot draw.
  async showTile(column, row, cell) {
    if (cell.beyond_limit) {
      this.tile.hidden = true;
      return;
    }
    const rgba = await this.image(cell.drawn);
    if (!this.named || this.named.column !== column || this.named.row !== row) return;
    if (!rgba) {
      this.tile.hidden = true;
      return;
    }
    const ctx = this.tile.getContext('2d');
    const side = constants.tileSide;
    ctx.putImageData(new ImageData(new Uint8ClampedArray(rgba), side, side), 0, 0);
    if (cell.flipped) {
      // Mirrored as the picture mirrors it: the canvas drawn onto itself.
      ctx.save();
      ctx.setTransform(-1, 0, 0, 1, side, 0);
      ctx.drawImage(this.tile, 0, 0);
      ctx.restore();
    }
    this.tile.dataset.tile = String(cell.drawn);
    this.tile.dataset.flipped = String(cell.flipped === 1);
    this.tile.hidden = false;
  }

  // Names cell (column, row): the latest asked for is the one that
  // stands. A reply for an older one is dropped, and the same cell asked
  // for again after another is looked up again (the other's lookup may
  // have superseded its own); a failed lookup of the latest names none.
  async name(column, row) {
    const same = (c) => c && c.column === column && c.row === row;
    if (same(this.named) && (this.pending === this.named || same(this.shown))) return;
    const asked = { column, row };
    this.named = asked;
    this.pending = asked;
    const cell = await this.lookup(column, row).catch(() => undefined);
    if (this.named !== asked) return;
    this.pending = null;
    if (!cell) {
      this.shown = null;
      return this.forget();
    }
    this.shown = asked;
    this.show(column, row, cell);
    this.showTile(column, row, cell);
  }

  show(column, row, cell) {
    const e = this.element;
    const d = e.dataset;
    d.column = String(column);
    d.row = String(row);
    d.reference = String(cell.reference);
    d.flipped = String(cell.flipped === 1);
    const hex = `0x${cell.reference.toString(16).toUpperCase().padStart(4, '0')}`;
    const words = [`Column ${column}, row ${row}: reference ${cell.reference} (${hex})`];
    delete d.record;
    delete d.repaired;
    delete d.beyond;
    if (cell.beyond_limit) {
      d.tile = String(cell.number);
      d.beyond = 'true';
      words.push(`tile number ${cell.number}, not below the level's tile limit: the picture ends at this tile`);
      this.text.textContent = words.join(', ');
      return;
    }
    d.tile = String(cell.drawn);
    if (cell.animated) {
      d.record = String(cell.record);
      words.push(`animated tile ${cell.number}, record ${cell.record}: tile ${cell.drawn}`);
    } else {
      words.push(`tile ${cell.drawn}`);
    }
    words.push(cell.flipped ? 'mirrored' : 'not mirrored');
    const repaired = REPAIRS.filter(([bit]) => cell.repairs & constants[bit]);
    if (repaired.length) {
      d.repaired = repaired.map(([, name]) => name).join(' ');
      words.push(`repaired: ${repaired.map(([, , say]) => say(cell)).join('; ')}`);
    }
    this.text.textContent = words.join(', ') + '.';
  }
}

// The tileset as a view of its own: every tile slot of the tileset that
// the layer shown is drawn with, in a grid, each with its number and its
// image as the core colours it for the picture. Only the tiles in sight
// are drawn, asked for in batches of neighbouring slots, so that a tileset
// of 4096 slots is never one image.
//
// Choosing a tile (a click, or Enter or Space on the keyboard's tile)
// highlights it: body[data-highlight] is its number, #highlight-count the
// number of cells of the layer that draw it, and |onChoose| tells the view,
// which outlines them. Choosing it again clears it (so does Escape, which
// the page's controller gives setChosen(null)).
//
// The grid is a listbox with a roving tabindex: the arrow keys move by a
// tile and by a row, Home and End go to the first and the last tile,
// Page Up and Page Down by a screen of rows.
import { constants } from './constants.js';

const BATCH = 128; // slots asked for at once, at most: 512 KiB of pixels

export class TilesetView {
  // |panel| is shown while a tileset is; |list| holds the tiles; |summary|
  // says how many; |line| and |count| say what the highlight is.
  // |tiles|(first, count) resolves to {first, count, rgba} or null,
  // |drawing|(slot) to the number of cells drawing it (null when unknown),
  // |onChoose|(slot or null) is told each change of the highlight.
  constructor({ panel, list, summary, line, count, tiles, drawing, onChoose = () => {} }) {
    Object.assign(this, { panel, list, summary, line, countElement: count, tiles, drawing, onChoose });
    this.slots = 0;
    this.cells = [];
    this.generation = 0;
    this.active = 0; // the keyboard's tile
    this.chosen = null;
    this.wanted = new Set(); // slots in sight, not yet asked for
    this.asking = false;
    this.seen = new IntersectionObserver((changes) => this.sighted(changes), { root: list, rootMargin: '64px' });
    list.addEventListener('click', (event) => {
      const cell = event.target.closest('[data-tile]');
      if (!cell) return;
      this.moveTo(Number(cell.dataset.tile));
      this.choose(this.active);
    });
    list.addEventListener('keydown', (event) => this.key(event));
    this.clear();
  }

  // Shows no tileset, and no highlight.
  clear() {
    this.generation += 1;
    this.seen.disconnect();
    this.wanted.clear();
    this.asking = false;
    this.list.textContent = '';
    this.cells = [];
    this.slots = 0;
    this.active = 0;
    this.summary.textContent = '';
    this.panel.hidden = true;
    this.setChosen(null);
  }

  // Shows a tileset of |slots| tile slots; the same number again keeps
  // the grid as it is (another layer of the same level) and counts the
  // highlight again, on the layer now shown.
  show(slots) {
    if (slots === this.slots && slots > 0) {
      if (this.chosen !== null) this.count(this.chosen);
      return;
    }
    this.clear();
    if (slots <= 0) return;
    this.slots = slots;
    this.summary.textContent = `${slots} tile${slots === 1 ? '' : 's'}`;
    const made = document.createDocumentFragment();
    for (let slot = 0; slot < slots; ++slot) {
      const cell = document.createElement('div');
      cell.className = 'tile';
      cell.setAttribute('role', 'option');
      cell.setAttribute('aria-selected', 'false');
      cell.setAttribute('aria-label', `Tile ${slot}`);
      cell.tabIndex = slot === 0 ? 0 : -1;
      cell.dataset.tile = String(slot);
      const canvas = document.createElement('canvas');
      canvas.width = constants.tileSide;
      canvas.height = constants.tileSide;
      const number = document.createElement('span');
      number.textContent = String(slot);
      cell.append(canvas, number);
      made.append(cell);
      this.cells.push(cell);
    }
    this.list.append(made);
    this.panel.hidden = false;
    for (const cell of this.cells) this.seen.observe(cell);
  }

  // -------------------------------------------------------------------------
  // Drawing the tiles in sight.

  sighted(changes) {
    for (const change of changes) {
      const slot = Number(change.target.dataset.tile);
      if (change.isIntersecting && !change.target.dataset.drawn) this.wanted.add(slot);
      else this.wanted.delete(slot);
    }
    this.ask();
  }

  // Asks for the wanted tiles, a batch of neighbouring slots at a time.
  async ask() {
    if (this.asking) return;
    this.asking = true;
    const generation = this.generation;
    try {
      while (this.wanted.size > 0 && generation === this.generation) {
        const first = Math.min(...this.wanted);
        let n = 1;
        while (n < BATCH && this.wanted.has(first + n)) ++n;
        for (let k = 0; k < n; ++k) this.wanted.delete(first + k);
        const got = await this.tiles(first, n);
        if (generation !== this.generation) return;
        if (!got?.rgba) continue;
        const rgba = new Uint8ClampedArray(got.rgba);
        for (let k = 0; k < got.count; ++k) {
          const cell = this.cells[got.first + k];
          if (!cell) continue;
          const image = new ImageData(rgba.subarray(k * constants.tileSide * constants.tileSide * 4, (k + 1) * constants.tileSide * constants.tileSide * 4), constants.tileSide, constants.tileSide);
          cell.firstChild.getContext('2d').putImageData(image, 0, 0);
          cell.dataset.drawn = 'true';
          this.seen.unobserve(cell);
        }
      }
    } finally {
      if (generation === this.generation) this.asking = false;
    }
  }

  // -------------------------------------------------------------------------
  // Choosing.

  // Highlights |slot|, or clears the highlight when it is the one chosen.
  choose(slot) {
    this.setChosen(slot === this.chosen ? null : slot);
  }

  setChosen(slot) {
    if (this.chosen !== null) this.cells[this.chosen]?.setAttribute('aria-selected', 'false');
    this.chosen = slot;
    this.countElement.textContent = '';
    if (slot === null) {
      delete document.body.dataset.highlight;
      this.line.hidden = true;
    } else {
      this.cells[slot]?.setAttribute('aria-selected', 'true');
      document.body.dataset.highlight = String(slot);
      this.count(slot);
    }
    this.onChoose(slot);
  }

  // Counts the cells of the layer shown that draw |slot|, and says so.
  async count(slot) {
    const generation = this.generation;
    this.countElement.textContent = '';
    const n = await this.drawing(slot);
    if (generation !== this.generation || this.chosen !== slot || n === null || n === undefined) return;
    this.countElement.textContent = String(n);
    this.line.querySelector('.tile-number').textContent = String(slot);
    this.line.querySelector('.cells').textContent = n === 1 ? 'cell of the layer draws' : 'cells of the layer draw';
    this.line.hidden = false;
  }

  // -------------------------------------------------------------------------
  // The keyboard.

  // Tiles a row of the grid holds, as it is laid out.
  columns() {
    const top = this.cells[0]?.offsetTop;
    let n = 1;
    while (n < this.cells.length && this.cells[n].offsetTop === top) ++n;
    return n;
  }

  moveTo(slot) {
    const next = Math.min(Math.max(slot, 0), this.slots - 1);
    if (next < 0) return;
    this.cells[this.active].tabIndex = -1;
    this.active = next;
    const cell = this.cells[next];
    cell.tabIndex = 0;
    if (this.list.contains(document.activeElement)) cell.focus({ preventScroll: true });
    cell.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  key(event) {
    if (this.slots === 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    const columns = this.columns();
    const page = Math.max(1, Math.floor(this.list.clientHeight / Math.max(this.cells[0].offsetHeight, 1))) * columns;
    const moves = {
      ArrowLeft: -1,
      ArrowRight: 1,
      ArrowUp: -columns,
      ArrowDown: columns,
      PageUp: -page,
      PageDown: page,
    };
    if (event.key in moves) this.moveTo(this.active + moves[event.key]);
    else if (event.key === 'Home') this.moveTo(0);
    else if (event.key === 'End') this.moveTo(this.slots - 1);
    else if (event.key === 'Enter' || event.key === ' ') this.choose(this.active);
    else return;
    event.preventDefault();
  }
}

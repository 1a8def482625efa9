// Pick mode: the key i in the view, or the Pick button, turns it on
// (body[data-pick]); a click on a cell of the view then takes the tile it
// draws, as if chosen in the tileset: the tileset view scrolls to it,
// selects it and the cells that draw it are highlighted. Escape, i again
// or the button leave it. A drag still pans.
const STILL = 4; // CSS pixels a click may move and still be one

// |view| the LayerView of |canvas|; |button| the Pick button; |cellOf|
// (column, row) resolves to the core's cell (its fields drawn and
// beyond_limit) or to null; |choose|(slot) takes the tile.
export function pickMode({ view, canvas, button, cellOf, choose }) {
  let on = false;
  const set = (value) => {
    on = value;
    if (on) document.body.dataset.pick = 'on';
    else delete document.body.dataset.pick;
    button.setAttribute('aria-pressed', String(on));
    canvas.classList.toggle('picking', on);
  };
  button.addEventListener('click', () => set(!on));
  canvas.addEventListener('keydown', (event) => {
    if (event.key !== 'i' || event.ctrlKey || event.metaKey || event.altKey) return;
    event.preventDefault();
    set(!on);
  });
  // Before the page's own Escape (which clears the tile highlighted).
  document.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Escape' || !on) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      set(false);
    },
    true,
  );
  let down = null;
  canvas.addEventListener('pointerdown', (event) => {
    down = [event.clientX, event.clientY];
  });
  canvas.addEventListener('click', async (event) => {
    if (!on || !down || Math.hypot(event.clientX - down[0], event.clientY - down[1]) > STILL) return;
    const r = canvas.getBoundingClientRect();
    const at = view.cellAt(event.clientX - r.left, event.clientY - r.top);
    if (!at) return;
    const cell = await cellOf(at.column, at.row);
    if (!cell || cell.beyond_limit || !on) return;
    choose(cell.drawn);
  });
  return { set, get on() {
    return on;
  } };
}

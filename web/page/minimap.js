// The minimap: where the layer is larger than the view, the whole layer
// (the view's own overview, its coarsest piece once drawn) with the part
// in view outlined. A click or a drag on it centres the view there; its
// arrow keys move the view by half a screen. It hides while the layer
// fits the view, and while it is switched off (#minimap-on, kept for the
// next visit).
const SIDE = 160; // its longer side, in CSS pixels
const KEY = 'tolvan2png.minimap';

export class Minimap {
  // |canvas| is the minimap; |view| the LayerView; |toggle| the checkbox
  // that switches it on and off.
  constructor({ canvas, view, toggle }) {
    this.box = canvas;
    this.canvas = canvas;
    this.view = view;
    this.toggle = toggle;
    this.ctx = canvas.getContext('2d');
    this.bitmap = null; // the overview drawn, until another is
    try {
      toggle.checked = localStorage.getItem(KEY) !== 'off';
    } catch {
      toggle.checked = true;
    }
    toggle.addEventListener('change', () => {
      try {
        localStorage.setItem(KEY, toggle.checked ? 'on' : 'off');
      } catch {
        // Storage refused: the choice holds for this visit.
      }
      this.update();
    });
    this.listen();
  }

  // The layer's place in the minimap: its size in CSS pixels.
  size() {
    const { width, height } = this.view.layer;
    const k = SIDE / Math.max(width, height);
    return { width: Math.max(1, Math.round(width * k)), height: Math.max(1, Math.round(height * k)), k };
  }

  // After each frame of the view.
  update() {
    const v = this.view;
    const layer = v.layer;
    const fits = !layer || !layer.width || !layer.height || (layer.width * v.z <= v.width + 0.5 && layer.height * v.z <= v.height + 0.5);
    this.box.hidden = fits || !this.toggle.checked;
    if (this.box.hidden) return;
    const { width, height, k } = this.size();
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
      this.canvas.style.width = `${width}px`;
      this.canvas.style.height = `${height}px`;
    }
    let base = null;
    for (const p of v.pieces.values()) {
      if (p.scale === v.baseScale && p.cx === 0 && p.cy === 0) base = p;
    }
    const g = this.ctx;
    g.clearRect(0, 0, width, height);
    if (base) {
      g.imageSmoothingEnabled = true;
      g.drawImage(base.bitmap, 0, 0, base.bitmap.width * base.scale * k, base.bitmap.height * base.scale * k);
    }
    // The part in view.
    const x = v.x * k;
    const y = v.y * k;
    const w = (v.width / v.z) * k;
    const h = (v.height / v.z) * k;
    g.lineWidth = 2;
    g.strokeStyle = '#ffffff';
    g.strokeRect(x, y, w, h);
    g.lineWidth = 1;
    g.strokeStyle = '#3a5bd9';
    g.strokeRect(x + 0.5, y + 0.5, Math.max(1, w - 1), Math.max(1, h - 1));
    this.canvas.dataset.left = String(v.x);
    this.canvas.dataset.top = String(v.y);
  }

  // Centres the view on the layer point under minimap point (px, py).
  centreAt(px, py) {
    const v = this.view;
    if (!v.layer) return;
    const { k } = this.size();
    v.moveTo(px / k - v.width / (2 * v.z), py / k - v.height / (2 * v.z));
  }

  listen() {
    const canvas = this.canvas;
    const at = (event) => {
      const r = canvas.getBoundingClientRect();
      this.centreAt(event.clientX - r.left - canvas.clientLeft, event.clientY - r.top - canvas.clientTop);
    };
    canvas.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      canvas.setPointerCapture(event.pointerId);
      at(event);
      const move = (e) => at(e);
      const up = () => {
        canvas.removeEventListener('pointermove', move);
        canvas.removeEventListener('pointerup', up);
        canvas.removeEventListener('pointercancel', up);
      };
      canvas.addEventListener('pointermove', move);
      canvas.addEventListener('pointerup', up);
      canvas.addEventListener('pointercancel', up);
    });
    const STEPS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    canvas.addEventListener('keydown', (event) => {
      const step = STEPS[event.key];
      const v = this.view;
      if (!step || !v.layer) return;
      event.preventDefault();
      v.panBy((step[0] * v.width) / (2 * v.z), (step[1] * v.height) / (2 * v.z));
    });
  }
}

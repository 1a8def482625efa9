// One render of the viewer's layer: the tool run in a worker of its own,
// its progress counted from its output. The tool prints "Cycling for N
// tiles." before it draws, then a dot after each row of tiles; the bar
// counts those dots.
export class RenderJob {
  // |worker| a Client (rpc.js) of its own, ended with the job; |rows| the
  // layer's height in tiles; |onOutput|(fd, text) and |onProgress|(rows
  // drawn) as the run goes.
  constructor(worker, rows, { onOutput, onProgress }) {
    this.worker = worker;
    this.rows = Math.max(rows, 0);
    this.onOutput = onOutput;
    this.onProgress = onProgress;
    this.cancelled = false;
    this.dots = 0;
    this.drawing = false; // "Cycling for" is printed: the dots that follow are rows
    this.line = ''; // standard output's line so far, until the rows begin
  }

  // The worker's answer to the render (rpc.js's kinds); the worker ends
  // whatever the outcome.
  async run(request) {
    const reply = await this.worker.request('render', request, { onOutput: (fd, text) => this.output(fd, text) });
    this.worker.end();
    return reply;
  }

  cancel() {
    this.cancelled = true;
    this.worker.end();
  }

  output(fd, text) {
    this.onOutput(fd, text);
    if (fd !== 1) return;
    for (const c of text) {
      if (this.drawing) {
        if (c === '.') ++this.dots;
      } else if (c === '\n') {
        this.drawing = /^Cycling for \d+ tiles\.$/.test(this.line);
        this.line = '';
      } else {
        this.line += c;
      }
    }
    this.onProgress(Math.min(this.dots, this.rows));
  }
}

// One render of the viewer's layer: the tool run in a worker of its own,
// its messages and its progress (the rows of tiles drawn, as the core
// counts them) passed on as they come.
export class RenderJob {
  // |worker| a Client (rpc.js) of its own, ended with the job;
  // |onOutput|(fd, text) and |onProgress|(rows drawn, rows in all) as the
  // run goes.
  constructor(worker, { onOutput, onProgress }) {
    this.worker = worker;
    this.onOutput = onOutput;
    this.onProgress = onProgress;
    this.cancelled = false;
  }

  // The worker's answer to the render (rpc.js's kinds); the worker ends
  // whatever the outcome.
  async run(request) {
    const reply = await this.worker.request('render', request, { onOutput: this.onOutput, onProgress: this.onProgress });
    this.worker.end();
    return reply;
  }

  cancel() {
    this.cancelled = true;
    this.worker.end();
  }
}

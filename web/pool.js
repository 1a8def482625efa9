// Several workers running the core's jobs at once, for a pack: each worker
// takes one job at a time from a common queue. A job's output messages go
// to its own listener; its one other message is its reply. Cancel ends
// every worker at once (a run in the core cannot be stopped otherwise) and
// answers every job not yet answered with {type: 'cancelled'}; the pool
// starts new workers for the jobs that come after.

// As many workers as the machine has cores, at most 8.
export function poolSize(cores = globalThis.navigator?.hardwareConcurrency) {
  return Math.max(1, Math.min(8, Math.floor(cores) || 4));
}

export class Pool {
  // |create| makes a worker (an object with postMessage, terminate and the
  // onmessage and onerror properties).
  constructor(create, size = poolSize()) {
    this.create = create;
    this.size = size;
    this.idle = [];
    this.all = new Set();
    this.queue = [];
    this.next = 1;
  }

  // Queues |message| (given an id of its own); resolves to its reply.
  // |onOutput| gets each {type: 'output', fd, text} it sends before that.
  run(message, { transfer = [], onOutput = () => {} } = {}) {
    return new Promise((resolve) => {
      this.queue.push({ message: { ...message, id: this.next++ }, transfer, onOutput, resolve });
      this.dispatch();
    });
  }

  // Jobs queued or running.
  get pending() {
    return this.queue.length + [...this.all].filter((w) => w.job).length;
  }

  dispatch() {
    while (this.queue.length > 0) {
      let worker = this.idle.pop();
      if (!worker) {
        if (this.all.size >= this.size) return;
        worker = this.spawn();
      }
      const job = this.queue.shift();
      worker.job = job;
      worker.postMessage(job.message, job.transfer);
    }
  }

  spawn() {
    const worker = this.create();
    worker.job = null;
    this.all.add(worker);
    worker.onmessage = (event) => {
      const m = event.data;
      const job = worker.job;
      if (!job || (m.id !== undefined && m.id !== job.message.id)) return;
      if (m.type === 'output') {
        job.onOutput(m);
        return;
      }
      worker.job = null;
      this.idle.push(worker);
      job.resolve(m);
      this.dispatch();
    };
    worker.onerror = (event) => {
      // The worker itself failed: its job is answered so, and it is
      // replaced by a new one for the jobs after.
      event.preventDefault?.();
      const job = worker.job;
      this.retire(worker);
      if (job) job.resolve({ type: 'crashed', message: event.message ?? String(event) });
      this.dispatch();
    };
    return worker;
  }

  retire(worker) {
    worker.job = null;
    worker.terminate();
    this.all.delete(worker);
    this.idle = this.idle.filter((w) => w !== worker);
  }

  // Ends every worker and answers every job not yet answered.
  cancel() {
    const answered = [];
    for (const worker of [...this.all]) {
      if (worker.job) answered.push(worker.job);
      this.retire(worker);
    }
    answered.push(...this.queue);
    this.queue = [];
    for (const job of answered) job.resolve({ type: 'cancelled' });
  }
}

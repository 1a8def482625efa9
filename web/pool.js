// Several workers running the core's jobs at once, for a pack. Each task
// has a worker of its own, fresh, ended as soon as the task is over (its
// core instance and every byte of it go with it, as for the page's own
// render); while tasks wait, as many are kept started ahead, so that a task
// does not wait for one to load, and none once all are done. Cancel ends every worker that runs a task at once (a run in
// the core cannot be stopped otherwise) and answers every task not yet
// done, running or waiting, with {cancelled: true}.

// As many workers as the machine has cores, at most 8.
export function poolSize(cores = globalThis.navigator?.hardwareConcurrency) {
  return Math.max(1, Math.min(8, Math.floor(cores) || 4));
}

export class Pool {
  // |start| starts a worker: an object with end() (rpc.js's Client).
  constructor(start, size = poolSize()) {
    this.start = start;
    this.size = size;
    this.spares = [];
    this.running = new Set();
    this.queue = [];
  }

  // Runs |task| (worker) => Promise of its result, on a worker of its own,
  // at most |size| at once, in the order given. A task whose |signal| is
  // aborted before it starts does not run. Resolves to {value}, {error}
  // (what the task threw) or {cancelled: true}.
  run(task, { signal = null } = {}) {
    return new Promise((resolve) => {
      this.queue.push({ task, signal, resolve });
      this.dispatch();
    });
  }

  get pending() {
    return this.queue.length + this.running.size;
  }

  dispatch() {
    while (this.running.size < this.size && this.queue.length > 0) {
      const job = this.queue.shift();
      if (job.signal?.aborted) {
        job.resolve({ cancelled: true });
        continue;
      }
      const worker = this.spares.pop() ?? this.start();
      const entry = { job, worker, cancelled: false };
      this.running.add(entry);
      Promise.resolve()
        .then(() => job.task(worker))
        .then(
          (value) => ({ value }),
          (error) => ({ error }),
        )
        .then((outcome) => {
          worker.end();
          if (entry.cancelled) return; // answered when it was cancelled
          this.running.delete(entry);
          job.resolve(outcome);
          this.dispatch();
          // Idle, no worker is kept: each holds an instance of the core.
          if (this.pending === 0) for (const spare of this.spares.splice(0)) spare.end();
        });
      this.topUp();
    }
  }

  // Workers started ahead: as many as could start next.
  topUp() {
    const wanted = Math.min(this.size, this.queue.length);
    while (this.spares.length < wanted) this.spares.push(this.start());
  }

  cancel() {
    for (const entry of this.running) {
      entry.cancelled = true;
      entry.worker.end();
      entry.job.resolve({ cancelled: true });
    }
    this.running.clear();
    for (const job of this.queue) job.resolve({ cancelled: true });
    this.queue = [];
    for (const spare of this.spares.splice(0)) spare.end();
  }
}

// Several workers running the core's jobs at once, for a pack. By default
// a task has a fresh worker, ended as soon as the task is over (its core
// instance and every byte of it go with it, as for the page's own render);
// a task run with |reuse| (the reads of a level's facts and of its
// thumbnail, All layers' runs) hands its worker, when it went well, to the
// next such task instead, so that a pack of hundreds of levels loads the
// core a few times, not once per level. While tasks wait for a fresh
// worker, as many are started ahead, as soon as the tasks are given, so
// that a worker loads the core while the one before it still runs and a
// task does not wait for it; tasks announced ahead (prepare) have theirs
// loading too; none once all are done. Never more workers than the pool's
// size take part in tasks that reuse theirs. Cancel ends every worker that
// runs a task at once (a run in the core cannot be stopped otherwise) and
// answers every task not yet done, running or waiting, with
// {cancelled: true}.

// As many workers as the machine has cores, at most 8.
export function poolSize(cores = globalThis.navigator?.hardwareConcurrency) {
  return Math.max(1, Math.min(8, Math.floor(cores) || 4));
}

export class Pool {
  // |start| starts a worker: an object with end() (rpc.js's Client, whose
  // |ended| says whether it has ended).
  constructor(start, size = poolSize()) {
    this.start = start;
    this.size = size;
    this.fresh = []; // started ahead, never used
    this.handed = []; // handed on by a task run with reuse
    this.expected = 0; // tasks announced by prepare(), not yet given
    this.running = new Set();
    this.queue = [];
  }

  // Runs |task| (worker) => Promise of its result, at most |size| at once,
  // in the order given. A task whose |signal| is aborted before it starts
  // does not run. With |reuse|, its worker, if the task resolved and the
  // worker has not ended, goes on to the next task; else it ends. Resolves
  // to {value}, {error} (what the task threw) or {cancelled: true}.
  run(task, { signal = null, reuse = false } = {}) {
    this.expected = Math.max(0, this.expected - 1);
    return new Promise((resolve) => {
      this.queue.push({ task, signal, reuse, resolve });
      this.dispatch();
    });
  }

  // Announces |count| tasks that reuse their workers, about to be given:
  // as many workers as they could run on (up to the pool's size, those
  // running or handed on included) start loading now, and are kept until
  // the tasks come, prepare(0) or Cancel.
  prepare(count) {
    this.expected = Math.max(0, count);
    this.topUp();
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
      const worker = (job.reuse ? this.handed.pop() : undefined) ?? this.fresh.shift() ?? this.start();
      const entry = { job, worker, cancelled: false };
      this.running.add(entry);
      Promise.resolve()
        .then(() => job.task(worker))
        .then(
          (value) => ({ value }),
          (error) => ({ error }),
        )
        .then((outcome) => {
          if (entry.cancelled) return; // ended and answered when it was cancelled
          if (job.reuse && 'value' in outcome && !worker.ended) this.handed.push(worker);
          else worker.end();
          this.running.delete(entry);
          job.resolve(outcome);
          this.dispatch();
        });
    }
    this.topUp();
  }

  // Fresh workers started ahead: one for each task waiting for one, up to
  // the pool's size, also while every worker is busy; and for the tasks
  // announced, those the workers running and handed on cannot take. A
  // worker handed on is kept only while a task that could take it waits,
  // runs or is announced; idle, no worker is kept: each holds an instance
  // of the core.
  topUp() {
    const ending = this.queue.filter((job) => !job.reuse).length;
    const announced = Math.min(this.size, this.running.size + this.expected) - this.running.size - this.handed.length;
    const wanted = Math.min(this.size, Math.max(ending, announced));
    while (this.fresh.length < wanted) this.fresh.push(this.start());
    const reusing =
      this.expected > 0 || this.queue.some((job) => job.reuse) || [...this.running].some((entry) => entry.job.reuse);
    if (!reusing) for (const worker of this.handed.splice(0)) worker.end();
    if (this.pending === 0 && this.expected === 0) for (const worker of this.fresh.splice(0)) worker.end();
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
    this.expected = 0;
    for (const worker of [...this.fresh.splice(0), ...this.handed.splice(0)]) worker.end();
  }
}

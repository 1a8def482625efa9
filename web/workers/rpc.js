// Requests to a worker and their replies.
//
// Every request carries an id, and everything the worker sends about it
// (its output as it comes, then exactly one answer) carries the id back, so
// that an answer can only settle its own request: two requests in flight
// can never be confused, whatever order the worker answers them in.
//
// A request may name a |key|. A newer request with the same key supersedes
// an older one: in the page the older one settles at once as superseded
// and its answer, should it still come, is dropped; in the worker a
// superseded request that has not begun is not run at all.
//
// To the worker:  {id, type, key, ...data}
// From it:        {id, kind: 'output', fd, text, message}  a message of the
//                                                  tool while the request runs
//                 {id, kind: 'progress', done, total}  rows of tiles drawn
//                 {id, kind: 'reply', ...result}    the answer
//                 {id, kind: 'failed', message}     the handler threw
//                 {id, kind: 'superseded'}
// Settled in the page also as {kind: 'ended'} when the worker is ended
// (end(), or it failed to start) before it answered.

export class Client {
  constructor(worker) {
    this.worker = worker;
    this.next = 1;
    this.pending = new Map(); // id -> {resolve, onOutput, key}
    this.latest = new Map(); // key -> id of the newest request of that key
    this.ended = false;
    worker.onmessage = (event) => this.receive(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      this.end(event.message || 'the worker could not be started');
    };
  }

  // Sends request |type| with |data|; resolves to its answer. |onOutput|
  // (fd, text, message) receives the tool's messages the request causes,
  // in order (|message| the kind of message, |fd| 2 for an error, else 1);
  // |onProgress|(done, total) the rows of tiles drawn.
  request(type, data = {}, { transfer = [], onOutput = null, onProgress = null, key = null } = {}) {
    if (this.ended) return Promise.resolve({ kind: 'ended', message: this.endMessage });
    const id = this.next++;
    return new Promise((resolve) => {
      if (key !== null) {
        const older = this.latest.get(key);
        if (older !== undefined) this.settle(older, { kind: 'superseded' });
        this.latest.set(key, id);
      }
      this.pending.set(id, { resolve, onOutput, onProgress, key });
      this.worker.postMessage({ ...data, id, type, key }, transfer);
    });
  }

  receive(message) {
    const request = this.pending.get(message.id);
    if (!request) return; // superseded or ended: nobody waits for it
    if (message.kind === 'output') request.onOutput?.(message.fd, message.text, message.message);
    else if (message.kind === 'progress') request.onProgress?.(message.done, message.total);
    else this.settle(message.id, message);
  }

  settle(id, answer) {
    const request = this.pending.get(id);
    if (!request) return;
    this.pending.delete(id);
    if (request.key !== null && this.latest.get(request.key) === id) this.latest.delete(request.key);
    request.resolve(answer);
  }

  // Ends the worker at once (whatever it is doing, its memory goes with
  // it); every request still waiting settles as ended.
  end(message = 'ended') {
    if (this.ended) return;
    this.ended = true;
    this.endMessage = message;
    this.worker.terminate();
    for (const id of [...this.pending.keys()]) this.settle(id, { kind: 'ended', message });
  }
}

// In the worker: answers requests with |handlers|[type](data, events),
// one at a time in the order they came, where events.output(fd, text,
// message) and events.progress(done, total) pass on what the request
// causes, and the handler returns the answer's fields (with |transfer|, the
// buffers to hand over rather than copy).
export function serve(handlers, describe = (error) => String(error?.message ?? error)) {
  const queue = [];
  let busy = false;
  // A turn of the event loop between requests, so that requests that
  // arrived meanwhile are seen (and may supersede waiting ones) before the
  // next one starts; a message port, unlike a timer, adds no delay.
  const turn = new MessageChannel();
  turn.port1.onmessage = runNext;

  self.onmessage = (event) => {
    const message = event.data;
    if (message.key !== null && message.key !== undefined) {
      for (const waiting of queue) {
        if (waiting.key === message.key && !waiting.dropped) {
          waiting.dropped = true;
          postMessage({ id: waiting.id, kind: 'superseded' });
        }
      }
    }
    queue.push(message);
    schedule();
  };

  function schedule() {
    if (busy || queue.length === 0) return;
    busy = true;
    turn.port2.postMessage(null);
  }

  async function runNext() {
    const message = queue.shift();
    if (!message.dropped) {
      const id = message.id;
      const events = {
        output: (fd, text, kind) => postMessage({ id, kind: 'output', fd, text, message: kind }),
        progress: (done, total) => postMessage({ id, kind: 'progress', done, total }),
      };
      try {
        const handler = handlers[message.type];
        if (!handler) throw new Error(`no such request: ${message.type}`);
        const { transfer = [], ...result } = (await handler(message, events)) ?? {};
        postMessage({ ...result, id: message.id, kind: 'reply' }, transfer);
      } catch (error) {
        postMessage({ id: message.id, kind: 'failed', message: describe(error) });
      }
    }
    busy = false;
    schedule();
  }
}

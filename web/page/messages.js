// The page's words: the log (#log: the tool's standard output and error as
// they come, and the page's own notes) and the status line (#status, the
// page's polite live region: the state in words, a failure in the tool's
// words, the summary).
export class Messages {
  constructor(log, status) {
    this.log = log;
    this.status = status;
    this.queue = [];
    this.queued = false;
    this.errors = ''; // standard error of the job that counts, up to its first line's end
  }

  // Appends |text| from descriptor |fd| (0: the page's own note).
  say(text, fd = 0) {
    this.queue.push({ text, fd });
    if (!this.queued) {
      this.queued = true;
      requestAnimationFrame(() => this.flush());
    }
  }

  // Output is appended once a frame, so that many small pieces (a dot per
  // row) cost one layout, not one each; a piece joins the last one of its
  // descriptor as a text node of its own, so the log is never rewritten.
  flush() {
    this.queued = false;
    for (const { text, fd } of this.queue) {
      const last = this.log.lastChild;
      if (last && Number(last.dataset.fd) === fd) {
        last.append(text);
      } else {
        const span = document.createElement('span');
        span.dataset.fd = String(fd);
        span.className = fd === 2 ? 'stderr' : fd === 1 ? 'stdout' : 'page';
        if (fd === 2) span.title = 'standard error';
        span.textContent = text;
        this.log.append(span);
      }
    }
    this.queue = [];
    this.log.scrollTop = this.log.scrollHeight;
  }

  clear() {
    this.queue = [];
    this.log.textContent = '';
    this.errors = '';
  }

  // The status line.
  tell(text, failure = false) {
    this.status.textContent = text;
    this.status.classList.toggle('failure', failure);
  }

  told() {
    return { text: this.status.textContent, failure: this.status.classList.contains('failure') };
  }

  // Standard error, kept up to its first line's end: the failure in the
  // tool's words.
  noteError(text) {
    if (!this.errors.includes('\n')) this.errors += text;
  }
  forgetErrors() {
    this.errors = '';
  }
  firstError() {
    return this.errors.split('\n')[0];
  }
}

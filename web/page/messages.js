// The page's words: the log (#log: the tool's standard output and error as
// they come, and the page's own notes) and the status line (#status, the
// page's polite live region: the state in words, a failure in the tool's
// words, the summary).
export class Messages {
  // |advice|, shown above the status line for a failure: the page's words
  // for a player (advice.js), the tool's words staying on the status line.
  constructor(log, status, advice = null) {
    this.log = log;
    this.status = status;
    this.advice = advice;
    this.ended = true; // whether the log's text ends a line
    this.queue = [];
    this.queued = false;
    this.errors = ''; // standard error of the job that counts, up to its first line's end
  }

  // Appends |text| from descriptor |fd| (0: the page's own note).
  say(text, fd = 0) {
    if (text === '') return;
    this.queue.push({ text, fd });
    this.ended = text.endsWith('\n');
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

  // Appends |text| (a whole line) on a line of its own, after a line the
  // tool left open (its progress dots).
  sayLine(text, fd = 0) {
    this.say(this.ended ? text : `\n${text}`, fd);
  }

  clear() {
    this.queue = [];
    this.log.textContent = '';
    this.errors = '';
    this.ended = true;
  }

  // The status line, and above it the player's words for a failure (none
  // unless given).
  tell(text, failure = false, advice = '') {
    this.status.textContent = text;
    this.status.classList.toggle('failure', failure);
    if (this.advice) {
      this.advice.textContent = advice;
      this.advice.hidden = advice === '';
    }
  }

  told() {
    return { text: this.status.textContent, failure: this.status.classList.contains('failure'), advice: this.advice?.textContent ?? '' };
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

// The page as an installed application: the service worker that keeps
// the site for offline visits (sw.js), and, once the page is installed,
// the .tvl and .tst files opened with it from the file manager (the
// manifest's file_handlers), handed to the page as if chosen.

// |open| (files: File objects) takes files opened with the application;
// |failed| (error) is told when they cannot be had (gone from the disk
// meanwhile, say).
export function installed(open, failed) {
  // Not on a page the browser will not let a service worker keep (one
  // opened from a file, say): the page works as it is.
  navigator.serviceWorker?.register(new URL('../sw.js', import.meta.url)).catch(() => {});
  offlineNote();
  window.launchQueue?.setConsumer((params) => {
    const handles = (params.files ?? []).filter((handle) => handle.kind === 'file');
    if (handles.length === 0) return;
    Promise.all(handles.map((handle) => handle.getFile())).then(open, failed);
  });
}

// Once the service worker keeps the site (it is active only after it has
// kept every file), a note says that the page works offline; where the
// browser offers to install the page, an Install button does it. Neither
// shows in the installed window itself.
function offlineNote() {
  const note = document.getElementById('offline-note');
  const text = document.getElementById('offline-text');
  const button = document.getElementById('install');
  if (!note || window.matchMedia?.('(display-mode: standalone)').matches) return;
  const shown = () => {
    note.hidden = text.hidden && button.hidden;
  };
  navigator.serviceWorker?.ready.then(() => {
    text.hidden = false;
    shown();
  });
  let offer = null;
  window.addEventListener('beforeinstallprompt', (event) => {
    event.preventDefault();
    offer = event;
    button.hidden = false;
    shown();
  });
  button.addEventListener('click', async () => {
    if (!offer) return;
    const asked = offer;
    offer = null;
    await asked.prompt();
    button.hidden = true;
    shown();
  });
  window.addEventListener('appinstalled', () => {
    button.hidden = true;
    shown();
  });
}

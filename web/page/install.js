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
  window.launchQueue?.setConsumer((params) => {
    const handles = (params.files ?? []).filter((handle) => handle.kind === 'file');
    if (handles.length === 0) return;
    Promise.all(handles.map((handle) => handle.getFile())).then(open, failed);
  });
}

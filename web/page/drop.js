// Files dropped anywhere on the page: the whole window is the drop zone,
// outlined while something is dragged over it.
// |source| hears the drag events (the document), |outlined| shows it.
export function takeDrops(source, outlined, onDrop) {
  let depth = 0; // dragenter and dragleave come for each element crossed
  const carriesFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
  const done = () => {
    depth = 0;
    outlined.classList.remove('over');
  };
  source.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    ++depth;
    outlined.classList.add('over');
  });
  source.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    outlined.classList.add('over');
  });
  source.addEventListener('dragleave', () => {
    if (--depth <= 0) done();
  });
  source.addEventListener('drop', (event) => {
    event.preventDefault();
    done();
    onDrop(event.dataTransfer);
  });
}

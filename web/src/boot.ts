// The document's entry: lets the boot frame of index.html paint, then loads
// the application. Loaded and run right after the document is parsed, the
// bundle would otherwise hold the window's first paint until it has run.
const load = () => { void import('./main'); };
// A task queued from an animation frame runs after that frame's paint.
if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(load, 0));
else load();

// Work that should follow what the user was just shown (a toast, the fields
// they asked for) rather than hold back its first paint.

// A hidden window draws no frames: a timer stands in for the paint.
const HIDDEN_MS = 100;

/** Runs `fn` once, in a task after the next frame is painted; returns a cancel. */
export function afterNextPaint(fn: () => void): () => void {
  let done = false;
  let task: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(task);
    clearTimeout(hidden);
  };
  const run = () => {
    if (done) return;
    stop();
    fn();
  };
  // The frame's callback runs before that frame's paint; a task posted from it runs after.
  const frame = requestAnimationFrame(() => { task = setTimeout(run, 0); });
  const hidden = setTimeout(run, HIDDEN_MS);
  return stop;
}

/** Resolves in a task after the next frame is painted. */
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => { afterNextPaint(resolve); });
}

// The per-image countdown: each animation frame takes the time since the last
// one off the remaining time; at zero the study moves on.
import type { StoreApi } from 'zustand';
import type { TimedStudyStore } from './store';

/** Runs while the slideshow plays and is not paused; returns the stop. */
export function startCountdown(store: Pick<StoreApi<TimedStudyStore>, 'getState'>): () => void {
  let last = performance.now();
  let frame = 0;
  let live = true;
  const tick = () => {
    if (!live) return;
    const s = store.getState();
    if (s.phase !== 'session' || s.isPaused) return;
    const now = performance.now();
    const left = s.timeRemaining - (now - last);
    last = now;
    if (left <= 0) s.advanceToNext();
    else s.setTimeRemaining(left);
    frame = requestAnimationFrame(tick);
  };
  frame = requestAnimationFrame(tick);
  return () => { live = false; cancelAnimationFrame(frame); };
}

// A page with unsaved edits may hold back a move to another location: the
// router asks it first and moves only when it agrees. Without a guard (the
// usual case) navigation runs exactly as before.
import { startTransition, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Router, UNSAFE_createBrowserHistory, type Navigator, type To } from 'react-router';

/** Resolves true to let the move happen. */
export type LeaveGuard = () => boolean | Promise<boolean>;

let active: LeaveGuard | null = null;
let asking: Promise<boolean> | null = null;

/** Installs `guard` until the returned function is called. One guard at a time: the newest wins. */
export function setLeaveGuard(guard: LeaveGuard): () => void {
  active = guard;
  return () => {
    if (active === guard) active = null;
  };
}

/** Asks the guard (once, however many moves arrive while it asks); true when there is none. */
export function mayLeave(): Promise<boolean> {
  const guard = active;
  if (!guard) return Promise.resolve(true);
  if (!asking) {
    asking = Promise.resolve()
      .then(guard)
      .catch(() => false)
      .finally(() => {
        asking = null;
      });
  }
  return asking;
}

/** While `when` holds, leaving the page asks `ask` first. */
export function useLeaveGuard(when: boolean, ask: LeaveGuard): void {
  const latest = useRef(ask);
  latest.current = ask;
  useEffect(() => (when ? setLeaveGuard(() => latest.current()) : undefined), [when]);
}

function keyOf(to: To): string {
  if (typeof to === 'string') return new URL(to, window.location.href).pathname + new URL(to, window.location.href).search;
  return (to.pathname ?? window.location.pathname) + (to.search ?? '');
}

/** Wraps a navigator so moves to another location wait for the guard; a move to the same place never asks. */
export function guardedNavigator(inner: Navigator): Navigator {
  const here = () => window.location.pathname + window.location.search;
  const held = (to: To, run: () => void) => {
    if (!active || keyOf(to) === here()) {
      run();
      return;
    }
    void mayLeave().then((ok) => ok && run());
  };
  return {
    ...inner,
    createHref: inner.createHref.bind(inner),
    encodeLocation: inner.encodeLocation?.bind(inner),
    push: (to, state, options) => held(to, () => inner.push(to, state, options)),
    replace: (to, state, options) => held(to, () => inner.replace(to, state, options)),
    go: (delta) => {
      if (!active || delta === 0) {
        inner.go(delta);
        return;
      }
      void mayLeave().then((ok) => ok && inner.go(delta));
    },
  };
}

/** The browser router of the main window, its navigator guarded. */
export function GuardedBrowserRouter({ children }: { children: ReactNode }) {
  const [history] = useState(() => UNSAFE_createBrowserHistory({ v5Compat: true }));
  const [navigator] = useState(() => guardedNavigator(history));
  const [state, setState] = useState({ action: history.action, location: history.location });
  useLayoutEffect(() => {
    // The browser's own Back and Forward have already moved when we hear of
    // them: step back to the shown page, ask, and redo the step if allowed.
    let undoing = false;
    let passing = false;
    return history.listen((next) => {
      if (undoing) {
        undoing = false;
        return;
      }
      if (next.action === 'POP' && next.delta && active && !passing) {
        const delta = next.delta;
        undoing = true;
        window.history.go(-delta);
        void mayLeave().then((ok) => {
          if (!ok) return;
          passing = true;
          window.history.go(delta);
        });
        return;
      }
      passing = false;
      startTransition(() => setState({ action: next.action, location: next.location }));
    });
  }, [history]);
  return (
    <Router location={state.location} navigationType={state.action} navigator={navigator}>
      {children}
    </Router>
  );
}

// Navigation for code outside components (the workspace open); the router
// registers its navigate function once mounted.
type Navigate = (to: string, options?: { replace?: boolean }) => void;
let current: Navigate | null = null;

export function setAppNavigate(next: Navigate | null): void {
  current = next;
}

export function appNavigate(to: string, options?: { replace?: boolean }): void {
  if (current) current(to, options);
  else if (options?.replace) window.history.replaceState(null, '', to);
  else window.history.pushState(null, '', to);
}

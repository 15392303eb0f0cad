// Keys the webview would act on itself (find, reload, caret browsing, print,
// save, source, downloads) never reach it; Ctrl with =, +, - and 0 zoom.
import { zoomIn, zoomOut, zoomReset } from '../libs/zoom';

const SWALLOWED_F = new Set(['F3', 'F5', 'F7']);
const SWALLOWED_CTRL = new Set(['f', 'g', 'p', 's', 'u', 'j']);

export function swallowWebviewKeys(e: KeyboardEvent): void {
  if (SWALLOWED_F.has(e.key)) {
    e.preventDefault();
    return;
  }
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
  const key = e.key.toLowerCase();
  if (SWALLOWED_CTRL.has(key)) e.preventDefault();
  else if (key === '=' || key === '+') { e.preventDefault(); zoomIn(); }
  else if (key === '-') { e.preventDefault(); zoomOut(); }
  else if (key === '0') { e.preventDefault(); zoomReset(); }
}

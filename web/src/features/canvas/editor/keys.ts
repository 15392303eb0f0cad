// The editor's keyboard table, resolved to an action name. Pure so the table
// can be tested without a browser.
export type KeyAction =
  | 'undo' | 'redo' | 'delete' | 'selectAll' | 'deselect' | 'copy' | 'paste' | 'newGroup' | 'group' | 'ungroup'
  | 'toggleGrid' | 'toggleSnap' | 'similar' | 'rectangle' | 'ellipse' | 'line' | 'arrow' | 'swatch' | 'pen' | 'eraser'
  | 'crop' | 'thinner' | 'thicker' | 'escape';

export function keyAction(e: { key: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }, mac = false): KeyAction | null {
  const mod = mac ? e.metaKey : e.ctrlKey;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod) {
    if (k === 'z') return e.shiftKey ? 'redo' : 'undo';
    if (k === 'y') return 'redo';
    if (e.shiftKey && k === 'n') return 'newGroup';
    if (e.shiftKey && k === 's') return 'toggleSnap';
    if (k === 'g') return e.shiftKey ? 'ungroup' : 'group';
    if (e.shiftKey) return null;
    return ({ a: 'selectAll', d: 'deselect', c: 'copy', v: 'paste', f: 'similar', "'": 'toggleGrid' } as Record<string, KeyAction>)[k] ?? null;
  }
  if (e.altKey || e.ctrlKey || e.metaKey) return null;
  if (k === 'Delete' || k === 'Backspace') return 'delete';
  if (k === 'Escape') return 'escape';
  if (e.shiftKey) return null;
  return ({ r: 'rectangle', o: 'ellipse', l: 'line', a: 'arrow', s: 'swatch', p: 'pen', e: 'eraser', c: 'crop', '[': 'thinner', ']': 'thicker' } as Record<string, KeyAction>)[k] ?? null;
}

export { isTypingTarget } from '../../../ui/typingTarget';

// Whether a key event's target takes typed text: window-level key bindings
// leave such keys to the field (Space, arrows, Home, End, letters).
export function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (el.isContentEditable) return true;
  // Editable boxes and their children; jsdom has no isContentEditable.
  if (el.closest?.('[contenteditable]:not([contenteditable="false"])')) return true;
  return el.getAttribute?.('role') === 'textbox';
}

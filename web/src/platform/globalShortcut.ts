import { listen, type UnlistenFn } from './events';
import { pluginCall } from './plugin';

// Shortcuts that reach this window while another program has the focus. The
// back end grabs the keys (an X11 desktop only) and sends each press to the
// window that registered it as the event "global-shortcut".

export type ShortcutState = 'Pressed' | 'Released';
export interface ShortcutEvent {
  shortcut: string;
  state: ShortcutState;
}
export type ShortcutHandler = (event: ShortcutEvent) => void;

const handlers = new Map<string, ShortcutHandler>();
let listening: Promise<UnlistenFn> | null = null;

function ensureListening(): Promise<UnlistenFn> {
  listening ??= listen<Partial<ShortcutEvent>>('global-shortcut', (e) => {
    const p = e.payload;
    if (!p || typeof p.shortcut !== 'string') return;
    handlers.get(p.shortcut)?.({ shortcut: p.shortcut, state: p.state === 'Released' ? 'Released' : 'Pressed' });
  }).catch((error: unknown) => {
    listening = null;
    throw error;
  });
  return listening;
}

const listOf = (shortcuts: string | string[]) => (Array.isArray(shortcuts) ? shortcuts : [shortcuts]);

/** Registers every shortcut or none; rejects with the back end's reason. */
export async function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void> {
  const list = listOf(shortcuts);
  await ensureListening();
  // Before the call: a press may arrive before its answer.
  const earlier = list.map((s) => handlers.get(s));
  for (const s of list) handlers.set(s, handler);
  try {
    await pluginCall<null>('global_shortcut/register', { shortcuts: list });
  } catch (error) {
    list.forEach((s, i) => (earlier[i] ? handlers.set(s, earlier[i]) : handlers.delete(s)));
    throw error;
  }
}

/** Releases shortcuts one by one (pop-out windows only). */
export async function unregister(shortcuts: string | string[]): Promise<void> {
  const list = listOf(shortcuts);
  await pluginCall<null>('global_shortcut/unregister', { shortcuts: list });
  for (const s of list) handlers.delete(s);
}

/** Releases every shortcut of the application (the main window only). */
export async function unregisterAll(): Promise<void> {
  await pluginCall<null>('global_shortcut/unregister_all', {});
  handlers.clear();
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return pluginCall<boolean>('global_shortcut/is_registered', { shortcut });
}

/** True for the refusal of a run that cannot grab keys (Wayland, a browser tab). */
export function isUnavailable(error: unknown): boolean {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text.includes('global shortcuts are not available here');
}

const NAMED: Record<string, string> = {
  printscreen: 'PrintScreen', printscrn: 'PrintScreen', print: 'PrintScreen', space: 'Space', tab: 'Tab',
  enter: 'Enter', return: 'Enter', escape: 'Escape', esc: 'Escape', backspace: 'Backspace', delete: 'Delete',
  del: 'Delete', insert: 'Insert', home: 'Home', end: 'End', pageup: 'PageUp', pagedown: 'PageDown',
  up: 'ArrowUp', down: 'ArrowDown', left: 'ArrowLeft', right: 'ArrowRight', arrowup: 'ArrowUp',
  arrowdown: 'ArrowDown', arrowleft: 'ArrowLeft', arrowright: 'ArrowRight', plus: 'Equal', '=': 'Equal',
  equal: 'Equal', '-': 'Minus', minus: 'Minus', ',': 'Comma', comma: 'Comma', '.': 'Period', period: 'Period',
  '/': 'Slash', slash: 'Slash', ';': 'Semicolon', semicolon: 'Semicolon', "'": 'Quote', quote: 'Quote',
  '[': 'BracketLeft', bracketleft: 'BracketLeft', ']': 'BracketRight', bracketright: 'BracketRight',
  '\\': 'Backslash', backslash: 'Backslash', '`': 'Backquote', backquote: 'Backquote',
};

interface Chord { ctrl: boolean; alt: boolean; shift: boolean; meta: boolean; code: string }

/** The accelerator as modifier flags and a KeyboardEvent code; null when it names no key. */
export function parseAccelerator(accelerator: string, mac = /Mac/i.test(globalThis.navigator?.platform ?? '')): Chord | null {
  const parts: string[] = [];
  let cur = '';
  for (const ch of accelerator) {
    if (ch === '+' && cur.trim() !== '') {
      parts.push(cur.trim());
      cur = '';
    } else {
      cur += ch;
    }
  }
  if (cur.trim() !== '') parts.push(cur.trim());
  const chord: Chord = { ctrl: false, alt: false, shift: false, meta: false, code: '' };
  for (const [i, raw] of parts.entries()) {
    const p = raw.toLowerCase();
    if (['commandorcontrol', 'cmdorctrl', 'commandorctrl', 'cmdorcontrol'].includes(p)) {
      if (mac) chord.meta = true;
      else chord.ctrl = true;
    } else if (p === 'control' || p === 'ctrl') chord.ctrl = true;
    else if (p === 'alt' || p === 'option') chord.alt = true;
    else if (p === 'shift') chord.shift = true;
    else if (['super', 'meta', 'command', 'cmd'].includes(p)) chord.meta = true;
    else if (i !== parts.length - 1) return null;
    else {
      const k = p.replace(/^key(?=[a-z]$)/, '').replace(/^digit(?=\d$)/, '');
      if (/^[a-z]$/.test(k)) chord.code = 'Key' + k.toUpperCase();
      else if (/^\d$/.test(k)) chord.code = 'Digit' + k;
      else if (/^f([1-9]|1\d|2[0-4])$/.test(k)) chord.code = k.toUpperCase();
      else if (NAMED[k === '+' ? 'plus' : k]) chord.code = NAMED[k === '+' ? 'plus' : k]!;
      else return null;
    }
  }
  return chord.code ? chord : null;
}

/** Whether a key press is the accelerator: the shortcut kept to this window where no grab can be made. */
export function matchesAccelerator(
  accelerator: string,
  e: Pick<KeyboardEvent, 'code' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>,
  mac?: boolean,
): boolean {
  const c = parseAccelerator(accelerator, mac);
  return !!c && e.code === c.code && e.ctrlKey === c.ctrl && e.altKey === c.alt && e.shiftKey === c.shift && e.metaKey === c.meta;
}

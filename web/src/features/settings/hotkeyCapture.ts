// Turning key presses into the screenshot hotkey's text: modifiers in the
// order Ctrl, Shift, Alt, Super, then the key; "Ctrl+Shift+S".

export type CaptureStep =
  | { kind: 'ignore' }
  /** Only modifiers so far: what the field shows meanwhile. */
  | { kind: 'partial'; text: string }
  | { kind: 'done'; combo: string }
  /** Tab, Shift+Tab or Escape alone: the key leaves the field instead of being taken. */
  | { kind: 'leave' };

type KeyPress = Pick<KeyboardEvent, 'key' | 'code' | 'repeat' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>;

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper']);

function keyName(e: KeyPress): string {
  if (e.key === ' ' || e.code === 'Space') return 'Space';
  // The physical letter or digit: Shift+1 is "1", not "!", and Alt+S stays "S" on any layout.
  const letter = /^Key([A-Z])$/.exec(e.code);
  if (letter) return letter[1]!;
  const digit = /^Digit(\d)$/.exec(e.code);
  if (digit) return digit[1]!;
  return e.key.length === 1 ? e.key.toUpperCase() : e.key;
}

export function captureStep(e: KeyPress): CaptureStep {
  if (e.repeat) return { kind: 'ignore' };
  const mods: string[] = [];
  if (e.ctrlKey) mods.push('Ctrl');
  if (e.shiftKey) mods.push('Shift');
  if (e.altKey) mods.push('Alt');
  if (e.metaKey) mods.push('Super');
  if (MODIFIER_KEYS.has(e.key)) {
    // A modifier's own press may not have set its flag yet.
    const own = e.key === 'Control' ? 'Ctrl' : e.key === 'Shift' ? 'Shift' : e.key === 'Alt' || e.key === 'AltGraph' ? 'Alt' : 'Super';
    const held = ['Ctrl', 'Shift', 'Alt', 'Super'].filter((m) => mods.includes(m) || m === own);
    return { kind: 'partial', text: `${held.join('+')} + ...` };
  }
  if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) return { kind: 'leave' };
  if (e.key === 'Escape' && mods.length === 0) return { kind: 'leave' };
  if (!e.key || e.key === 'Unidentified' || e.key === 'Dead') return { kind: 'ignore' };
  return { kind: 'done', combo: [...mods, keyName(e)].join('+') };
}

import { describe, expect, it } from 'vitest';
import { keyAction } from './keys';

const k = (key: string, mods: Partial<{ ctrl: boolean; meta: boolean; shift: boolean; alt: boolean }> = {}) =>
  ({ key, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, shiftKey: !!mods.shift, altKey: !!mods.alt });

describe('key table', () => {
  it.each([
    [k('z', { ctrl: true }), 'undo'], [k('Z', { ctrl: true, shift: true }), 'redo'], [k('y', { ctrl: true }), 'redo'],
    [k('c', { ctrl: true }), 'copy'], [k('v', { ctrl: true }), 'paste'], [k('d', { ctrl: true }), 'deselect'], [k('a', { ctrl: true }), 'selectAll'],
    [k('f', { ctrl: true }), 'similar'], [k('g', { ctrl: true }), 'group'], [k('G', { ctrl: true, shift: true }), 'ungroup'],
    [k("'", { ctrl: true }), 'toggleGrid'], [k('N', { ctrl: true, shift: true }), 'newGroup'], [k('S', { ctrl: true, shift: true }), 'toggleSnap'],
    [k('Delete'), 'delete'], [k('Backspace'), 'delete'], [k('Escape'), 'escape'],
    [k('r'), 'rectangle'], [k('o'), 'ellipse'], [k('l'), 'line'], [k('a'), 'arrow'], [k('s'), 'swatch'], [k('p'), 'pen'], [k('e'), 'eraser'],
    [k('c'), 'crop'], [k('['), 'thinner'], [k(']'), 'thicker'],
    [k('x', { ctrl: true }), null], [k('r', { alt: true }), null], [k('z', { meta: true }), null],
  ])('%o → %s', (e, want) => { expect(keyAction(e)).toBe(want); });
  it('uses Cmd on macOS', () => {
    expect(keyAction(k('z', { meta: true }), true)).toBe('undo');
    expect(keyAction(k('z', { ctrl: true }), true)).toBeNull();
  });
});

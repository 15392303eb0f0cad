import { describe, expect, it, vi } from 'vitest';
import type { CanvasElement, CanvasTextElement } from '../../../libs/canvasFormat';
import { CanvasDocumentController } from './documentController';
import { fitTextHeights, wrappedTextHeight, type MeasureText } from './textFit';
import { setCanvasIo } from '../../../libs/canvasFormat';
import { memoryIo } from '../../../libs/canvasFormat/memoryIo.testkit';

// a monospace stand-in: every character 0.55 of the font size
const mono: MeasureText = (text, font) => text.length * 0.55 * Number(/(\d+(?:\.\d+)?)px/.exec(font)![1]);
const text = (extra: Partial<CanvasTextElement> = {}): CanvasTextElement => ({
  id: 't', type: 'text', layerId: 'default', index: 'a0', x: 0, y: 0, width: 490, height: 116, rotation: 0, locked: false, opacity: 1,
  text: 'New text', fontSize: 96, fontFamily: 'Inter', color: '#1a1a1a', align: 'left', verticalAlign: 'top', bold: false, italic: false, ...extra,
} as CanvasTextElement);

describe('a text and its box', () => {
  it.each([
    ['one line that fits keeps its box', 'New text', 116],
    ['a long line wraps inside the width and the box grows to it', 'Palette: warm greens', 346],
    ['line breaks count, empty lines kept', 'a\n\nb', 346],
  ])('%s', (_n, t, height) => {
    const before = text();
    const [after] = fitTextHeights([before], [{ ...before, text: t }], mono) as CanvasTextElement[];
    expect(after!.height).toBe(height);
    expect(after!.height).toBeGreaterThanOrEqual(wrappedTextHeight(after!, mono));
    // the top edge stays where it was: the box grows downward
    expect(after!.y + after!.height / 2).toBe(before.y + before.height / 2);
  });
  it('a box taller than its text is left as the user made it; untouched texts are not measured', () => {
    const tall = text({ height: 600 });
    expect(fitTextHeights([tall], [{ ...tall, text: 'x' }], mono)[0]!.height).toBe(600);
    const long = text({ text: 'Palette: warm greens' });
    let calls = 0;
    const counting: MeasureText = (t, f) => { calls++; return mono(t, f); };
    const same: CanvasElement[] = [long];
    expect(fitTextHeights(same, same, counting)).toBe(same);
    expect(calls).toBe(0);
  });
  it('the editor stores the grown size, so the saved file and the drawn text agree', () => {
    vi.useFakeTimers();
    setCanvasIo(memoryIo().io);
    const ctl = new CanvasDocumentController({ path: '/r/c.lumora-canvas', canvasId: null, workspaceId: null, measureText: mono });
    ctl.updateElements(() => [text()]);
    ctl.updateElements((els) => els.map((e) => (e.type === 'text' ? { ...e, text: 'Palette: warm greens' } : e)));
    expect(ctl.snapshot.content.elements[0]).toMatchObject({ width: 490, height: 346 });
    vi.useRealTimers();
    setCanvasIo(null);
  });
});

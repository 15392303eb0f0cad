// @vitest-environment jsdom
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TooltipProvider } from '../../../ui/controls';
import { canvasEditorStore, canvasSelectionStore } from '../../../stores/canvasEditor';
import type { CanvasElement, CanvasLayer } from '../../../libs/canvasFormat';
import { SelectionEditor, TextControls } from './SelectionEditor';

globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;

const root: CanvasLayer = { id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false };
const g: CanvasLayer = { ...root, id: 'g', name: 'Moodboard', index: 'a1' };
const base = { layerId: 'default', rotation: 0, locked: false, opacity: 1, x: 0, y: 0, width: 100, height: 50 };
const shape = { ...base, id: 's', type: 'shape', shape: 'rectangle', index: 'a1', style: { fillColor: '#ff0000', strokeColor: 'transparent', strokeWidth: 0 } } as CanvasElement;
const swatch = { ...base, id: 'w', type: 'colorSwatch', index: 'a2', color: '#00ff00', showLabel: true, labelPosition: 'below' } as CanvasElement;

function show(elements: CanvasElement[], layers: CanvasLayer[], ids: string[], commit = vi.fn()) {
  act(() => canvasSelectionStore.getState().selectMany(ids));
  render(<TooltipProvider><SelectionEditor elements={elements} layers={layers} imageMap={new Map()} commit={commit} cropping={false} onCrop={() => undefined} onClose={() => undefined} /></TooltipProvider>);
  return commit;
}

describe('selection editor', () => {
  afterEach(() => { act(() => { canvasSelectionStore.getState().clear(); canvasEditorStore.getState().reset(); }); });

  it.each([
    ['shapes only: the shape section', [shape], ['s'], ['Shape'], ['Color swatch']],
    ['swatches only: the swatch section', [swatch], ['w'], ['Color swatch'], ['Shape']],
    ['shapes and swatches: neither', [shape, swatch], ['s', 'w'], [], ['Shape', 'Color swatch']],
  ])('%s', (_n, elements, ids, shown, hidden) => {
    show(elements, [root], ids);
    for (const t of shown) expect(screen.getByRole('region', { name: t })).toBeTruthy();
    for (const t of hidden) expect(screen.queryByRole('region', { name: t })).toBeNull();
    expect(screen.getByText(`${ids.length} ${ids.length === 1 ? 'element' : 'elements'} selected`)).toBeTruthy();
  });

  it('a whole group selected shows its section; a blank name keeps the old one', () => {
    const inGroup = [{ ...shape, layerId: 'g' }, { ...swatch, layerId: 'g' }] as CanvasElement[];
    const commit = show(inGroup, [root, g], ['s', 'w']);
    const name = screen.getByRole('textbox', { name: 'Group name' }) as HTMLInputElement;
    expect(name.value).toBe('Moodboard');
    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.blur(name);
    expect(commit).not.toHaveBeenCalled();
    expect(name.value).toBe('Moodboard');
    fireEvent.change(name, { target: { value: 'Refs' } });
    fireEvent.blur(name);
    expect(commit).toHaveBeenCalledTimes(1);
    expect(commit.mock.calls[0]![0]({ elements: inGroup, layers: [root, g] }).layers[1].name).toBe('Refs');
  });

  it('the group section opens the group\'s background settings', () => {
    const inGroup = [{ ...shape, layerId: 'g' }] as CanvasElement[];
    act(() => canvasEditorStore.getState().set({ elements: inGroup, layers: [root, g] }));
    show(inGroup, [root, g], ['s']);
    fireEvent.click(screen.getByRole('button', { name: 'Background' }));
    expect(screen.getByRole('dialog', { name: 'Background settings for Moodboard' })).toBeTruthy();
    expect(screen.queryByText('Add content to see the background.')).toBeNull();
  });

  it('a number field records one undo step when focused and applies on Enter', () => {
    const snapshot = vi.fn();
    const update = vi.fn();
    act(() => canvasEditorStore.getState().set({ pushSnapshot: snapshot, updateElements: update }));
    show([shape], [root], ['s']);
    const w = screen.getByRole('spinbutton', { name: 'W' });
    fireEvent.focus(w);
    expect(snapshot).toHaveBeenCalledTimes(1);
    fireEvent.change(w, { target: { value: '5' } });
    fireEvent.blur(w);
    expect(update).toHaveBeenCalledTimes(1);
    // no side below 20
    expect(update.mock.calls[0]![0]([shape])[0].width).toBe(20);
  });

  describe('text controls', () => {
    const text = { ...base, id: 't', type: 'text', index: 'a3', text: 'Hi', fontSize: 40, fontFamily: 'Inter', color: '#e5e5e5', align: 'left', verticalAlign: 'top', bold: false, italic: false, backgroundColor: '#fff3b0' } as CanvasElement;
    const setup = () => {
      const snapshot = vi.fn();
      const update = vi.fn();
      act(() => canvasEditorStore.getState().set({ pushSnapshot: snapshot, updateElements: update }));
      const record = vi.fn();
      render(<TooltipProvider><TextControls texts={[text] as never} record={record} /></TooltipProvider>);
      const applied = () => update.mock.calls.at(-1)![0]([text])[0];
      return { record, update, applied, snapshot };
    };
    it.each([
      ['Align bottom', { verticalAlign: 'bottom' }],
      ['Align middle', { verticalAlign: 'middle' }],
      ['Align right', { align: 'right' }],
      ['Bold', { bold: true }],
      ['Underline', { underline: true }],
      ['Pick #3b82f6', { color: '#3b82f6' }],
    ])('%s', (name, want) => {
      const { record, applied } = setup();
      fireEvent.click(screen.getByRole('button', { name }));
      expect(record).toHaveBeenCalledTimes(1);
      expect(applied()).toMatchObject(want);
    });
    it('None removes the background; a typed colour applies on Enter; fields record through the given step', () => {
      const { record, applied, snapshot } = setup();
      fireEvent.click(screen.getByRole('button', { name: 'None' }));
      expect('backgroundColor' in applied()).toBe(false);
      const hex = screen.getByRole('textbox', { name: 'Text color hex' });
      fireEvent.focus(hex);
      fireEvent.change(hex, { target: { value: '#abc' } });
      fireEvent.keyDown(hex, { key: 'Enter' });
      expect(applied().color).toBe('#aabbcc');
      fireEvent.focus(screen.getByRole('spinbutton', { name: 'SIZE' }));
      expect(record).toHaveBeenCalledTimes(3);
      // the editor's own step is not taken again
      expect(snapshot).not.toHaveBeenCalled();
    });
  });

  describe('shape and swatch controls', () => {
    const line = { ...base, id: 'l', type: 'shape', shape: 'line', index: 'a4', style: { fillColor: 'transparent', strokeColor: '#000000', strokeWidth: 4 } } as CanvasElement;
    const star = { ...shape, id: 'st', shape: 'star' } as CanvasElement;
    const labelled = { ...swatch, labelColor: '#111111', labelText: 'Sky' } as CanvasElement;
    const setup = (el: CanvasElement) => {
      const update = vi.fn();
      act(() => canvasEditorStore.getState().set({ pushSnapshot: vi.fn(), updateElements: update }));
      show([el], [root], [el.id]);
      return () => update.mock.calls.at(-1)![0]([el])[0];
    };
    it('a closed shape: stroke alignment and the shadow with its defaults, off again removes it', () => {
      const applied = setup(shape);
      fireEvent.click(screen.getByRole('button', { name: 'Outside' }));
      expect(applied().style.strokeAlignment).toBe('outside');
      fireEvent.click(screen.getByRole('switch', { name: 'Shadow' }));
      expect(applied().style.shadow).toEqual({ x: 0, y: 4, blur: 8, color: '#00000040' });
      expect(screen.queryByRole('button', { name: 'Arrow' })).toBeNull();
    });
    it('a line: heads and head size, no fill, alignment or shadow', () => {
      const applied = setup(line);
      const heads = screen.getAllByRole('button', { name: 'Circle' });
      expect(heads).toHaveLength(2);
      fireEvent.click(heads[1]!);
      expect(applied().style.arrowEndHead).toBe('circle');
      expect(screen.getByRole('spinbutton', { name: 'HEAD SIZE' })).toBeTruthy();
      for (const name of ['Shadow', 'Pick fill color']) expect(screen.queryByRole('switch', { name }) ?? screen.queryByLabelText(name)).toBeNull();
      expect(screen.queryByRole('button', { name: 'Outside' })).toBeNull();
    });
    it('a star: the inner ratio in percent', () => {
      const applied = setup(star);
      const inner = screen.getByRole('spinbutton', { name: 'INNER' }) as HTMLInputElement;
      expect(inner.value).toBe('50');
      fireEvent.focus(inner);
      fireEvent.change(inner, { target: { value: '99' } });
      fireEvent.blur(inner);
      expect(applied().style.starInnerRatio).toBeCloseTo(0.95);
    });
    it('a swatch: label position, text (blank = the hex) and Same for the label colour', () => {
      const applied = setup(labelled);
      fireEvent.click(screen.getByRole('button', { name: 'Above' }));
      expect(applied().labelPosition).toBe('above');
      const t = screen.getByRole('textbox', { name: 'Label text' });
      fireEvent.change(t, { target: { value: '  ' } });
      fireEvent.blur(t);
      expect('labelText' in applied()).toBe(false);
      fireEvent.click(screen.getByRole('button', { name: 'Same' }));
      expect('labelColor' in applied()).toBe(false);
    });
  });
});

describe('one editor for a text', () => {
  afterEach(() => { act(() => canvasSelectionStore.getState().clear()); });
  const txt = { ...base, id: 't', type: 'text', index: 'a3', text: 'Hi', fontSize: 96, fontFamily: 'Inter', color: '#1a1a1a', align: 'left', verticalAlign: 'top', bold: false, italic: false } as CanvasElement;
  it.each([[false, 1], [true, 0]])('text editor open %s: the panel shows %i text section', (editing, n) => {
    act(() => canvasSelectionStore.getState().selectMany(['t']));
    render(<TooltipProvider><SelectionEditor elements={[txt]} layers={[root]} imageMap={new Map()} commit={vi.fn()} cropping={false} onCrop={() => undefined} onClose={() => undefined} textEditing={editing} /></TooltipProvider>);
    expect(screen.queryAllByRole('region', { name: 'Text' })).toHaveLength(n);
    expect(screen.queryAllByRole('button', { name: 'Bold' })).toHaveLength(n);
  });
});

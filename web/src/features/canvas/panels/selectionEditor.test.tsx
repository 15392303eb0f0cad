// @vitest-environment jsdom
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TooltipProvider } from '../../../ui/controls';
import { canvasEditorStore, canvasSelectionStore } from '../editor/stores';
import type { CanvasElement, CanvasLayer } from '../format';
import { SelectionEditor } from './SelectionEditor';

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
});

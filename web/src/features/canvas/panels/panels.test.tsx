// @vitest-environment jsdom
import { act, fireEvent, render as rtlRender, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { TooltipProvider } from '../../../ui/controls';
import { afterEach, describe, expect, it } from 'vitest';
import { userStore } from '../../../stores/userStore';
import type { User } from '../../../libs/schema';
import { canvasToolStore, drawingSettingsStore, recentColorsStore } from '../../../stores/canvasEditor';
import { CanvasToolbar, toolHint, type CanvasToolbarProps } from './CanvasToolbar';
import { parseHex } from './colors';
import { aspectRatio, frameForAspect } from './CropFrameOverlay';
import { placeAbove, placeInArea, placeInside } from './placement';

// the slider measures its thumb
globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as unknown as typeof ResizeObserver;
const render = (ui: ReactElement) => rtlRender(<TooltipProvider>{ui}</TooltipProvider>);

describe('placement', () => {
  const win = { width: 800, height: 600 };
  it.each([
    ['above a button in the middle', { left: 390, top: 550, width: 20, height: 20 }, { left: 300, top: 342 }],
    ['pushed in from the left edge', { left: 0, top: 550, width: 20, height: 20 }, { left: 8, top: 342 }],
    ['pushed in from the right edge', { left: 790, top: 550, width: 20, height: 20 }, { left: 592, top: 342 }],
    ['under a button at the top', { left: 390, top: 10, width: 20, height: 20 }, { left: 300, top: 38 }],
  ])('%s', (_name, anchor, want) => {
    expect(placeAbove(anchor, { width: 200, height: 200 }, win)).toEqual(want);
  });
  it('inside an area: the canvas stage, clear of the header above it and the panel beside it', () => {
    const stage = { left: 240, top: 48, width: 500, height: 400 };
    // opened at the top of a toolbar button near the header: pushed down and left into the stage
    expect(placeInArea({ x: 700, y: 20 }, { width: 300, height: 360 }, stage)).toEqual({ left: 432, top: 56 });
    expect(placeInArea({ x: 300, y: 100 }, { width: 100, height: 100 }, stage)).toEqual({ left: 300, top: 100 });
  });
  it('a point near the bottom right opens up and left', () => {
    expect(placeInside({ x: 790, y: 590 }, { width: 200, height: 200 }, win)).toEqual({ left: 592, top: 390 });
  });
  it.each([
    ['a point below the window keeps the foot inside', { x: 300, y: 640 }, { left: 300, top: 192 }],
    ['a panel taller than the window starts at the margin', { x: 300, y: 300 }, { left: 300, top: 8 }, 700],
  ])('%s', (_n, at, want, h = 400) => {
    expect(placeInside(at, { width: 200, height: h }, win)).toEqual(want);
  });
});

describe('colour text', () => {
  it.each([
    ['3a8fe0', '#3a8fe0'], ['#3A8FE0', '#3a8fe0'], ['abc', '#aabbcc'], ['#fff', '#ffffff'], [' 123456 ', '#123456'],
    ['12345', null], ['ggg', null], ['', null], ['#1234567', null],
  ])('%j → %j', (input, want) => { expect(parseHex(input)).toBe(want); });
});

describe('toolbar hint and crop presets', () => {
  it.each([
    [{ kind: 'shape', shape: 'polygon' } as const, 'Drag to draw hexagon'],
    [{ kind: 'shape', shape: 'rectangle' } as const, 'Drag to draw rectangle'],
    [{ kind: 'swatch', color: '#fff' } as const, 'Drag to place color swatch'],
    [{ kind: 'text' } as const, 'Drag to place text'],
    [{ kind: 'draw' } as const, null],
  ])('%j', (tool, want) => { expect(toolHint(tool)).toBe(want); });
  it('a preset frame keeps its ratio in image units, centred and inside', () => {
    const f = frameForAspect('16:9', 400, 400);
    expect((f.width * 400) / (f.height * 400)).toBeCloseTo(16 / 9);
    expect(f.x + f.width / 2).toBeCloseTo(0.5);
    expect(f.y + f.height / 2).toBeCloseTo(0.5);
    expect(Math.max(f.width, f.height)).toBeLessThanOrEqual(0.9 + 1e-9);
    expect(aspectRatio('Original', 300, 200)).toBeCloseTo(1.5);
    expect(aspectRatio('Free', 300, 200)).toBe('free');
  });
});

describe('toolbar', () => {
  afterEach(() => { canvasToolStore.getState().disarm(); });
  const props = (over: Partial<CanvasToolbarProps> = {}): CanvasToolbarProps => ({
    mac: false, hovered: true, selectedCount: 0, totalCount: 3, oneTextSelected: false, canUngroup: false, zoom: 1, onZoom: () => undefined,
    grid: { showGrid: false, snapToGrid: false, gridSize: 100, setShowGrid: () => undefined, setSnap: () => undefined, setSize: () => undefined },
    run: () => undefined, onEditText: () => undefined, assetOpen: false, toggleAsset: () => undefined, outlineOpen: false, toggleOutline: () => undefined,
    editorOpen: true, toggleEditor: () => undefined, popout: () => undefined, crop: null, ...over,
  });

  it('names every neutral button; the grid names its own key', () => {
    render(<CanvasToolbar {...props()} />);
    for (const name of ['Add to canvas', 'Text', 'Pen (P)', 'Eraser (E)', 'Shapes & color swatches', 'Select all (Ctrl+A)', "Grid (Ctrl+')", 'Outline', 'Zoom 100%', 'Open in new window']) {
      expect(screen.getByRole('button', { name })).toBeTruthy();
    }
  });

  it('the selection bar counts, and ungroup waits for a grouped element', () => {
    render(<CanvasToolbar {...props({ selectedCount: 2, mac: true, popout: undefined })} />);
    expect(screen.getByText('2 selected')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Ungroup (Cmd+Shift+G)' }).getAttribute('aria-disabled')).toBe('true');
    expect(screen.queryByRole('button', { name: 'Open in new window' })).toBeNull();
    for (const name of ['Deselect all (Cmd+D)', 'Group (Cmd+G)', 'Selection editor', 'Delete (del)']) expect(screen.getByRole('button', { name })).toBeTruthy();
  });

  // The hint says what the wheel does: the canvas's wheel follows the scroll-to-zoom preference.
  it.each([
    ['on by default', undefined, false, 'Scroll to zoom'],
    ['off', false, false, 'Ctrl + scroll to zoom'],
    ['off on macOS', false, true, 'Cmd + scroll to zoom'],
  ])('the zoom hint with scroll-to-zoom %s', (_n, pref, mac, want) => {
    act(() => userStore.getState().setUser({ id: 'u', kind: 'user', name: 'Ann', preferences: pref === undefined ? {} : { canvasScrollToZoom: pref } } as unknown as User));
    render(<CanvasToolbar {...props({ mac })} />);
    fireEvent.click(screen.getByRole('button', { name: /^Zoom / }));
    expect(screen.getByRole('dialog', { name: 'Zoom' }).textContent).toContain(want);
    expect(screen.getByRole('dialog', { name: 'Zoom' }).textContent).not.toMatch(pref === false ? /^Scroll/ : /Ctrl|Cmd/);
    act(() => userStore.getState().setUser(undefined));
  });

  it('the shapes menu arms a shape; the armed shape button disarms it', () => {
    render(<CanvasToolbar {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Shapes & color swatches' }));
    const menu = screen.getByRole('dialog', { name: 'Shapes & color swatches' });
    expect(menu.querySelectorAll('button')).toHaveLength(9);
    fireEvent.click(screen.getByRole('button', { name: 'Add Hexagon' }));
    expect(canvasToolStore.getState().tool).toEqual({ kind: 'shape', shape: 'polygon' });
    expect(screen.getByText('Drag to draw hexagon')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Shapes & color swatches' }));
    expect(canvasToolStore.getState().tool).toBeNull();
  });

  it('the swatch takes the last recent colour', () => {
    act(() => recentColorsStore.getState().addColor('#123456'));
    render(<CanvasToolbar {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Shapes & color swatches' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add color swatch' }));
    expect(canvasToolStore.getState().tool).toEqual({ kind: 'swatch', color: '#123456' });
  });

  it('the pen bar: colour popover applies a typed colour, 3 digits expanded; bad text is refused', () => {
    act(() => canvasToolStore.getState().arm({ kind: 'draw' }));
    render(<CanvasToolbar {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: `Pen color: ${drawingSettingsStore.getState().color}. Click to change` }));
    const field = screen.getByRole('textbox', { name: 'Hex color' });
    fireEvent.change(field, { target: { value: 'zz1' } });
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect((screen.getByRole('button', { name: 'Done' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'f80' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(drawingSettingsStore.getState().color).toBe('#ff8800');
    expect(recentColorsStore.getState().colors[0]).toBe('#ff8800');
    expect(screen.queryByRole('dialog', { name: 'Pen color' })).toBeNull();
  });

  it('a popover closes on Escape and gives the focus back to its button', () => {
    render(<CanvasToolbar {...props()} />);
    const zoom = screen.getByRole('button', { name: 'Zoom 100%' });
    zoom.focus();
    fireEvent.click(zoom);
    const pop = screen.getByRole('dialog', { name: 'Zoom' });
    expect(pop.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(pop, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Zoom' })).toBeNull();
    expect(document.activeElement).toBe(zoom);
  });

  it('the crop bar: Done waits for a frame smaller than the image', () => {
    const crop = { aspect: 'Free' as const, whole: true, setAspect: () => undefined, resetFrame: () => undefined, resetSize: () => undefined, done: () => undefined, cancel: () => undefined };
    render(<CanvasToolbar {...props({ crop })} />);
    expect(screen.getByText('Cropping')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Done' }) as HTMLButtonElement).disabled).toBe(true);
    for (const name of ['Reset crop region', 'Reset to original size', 'Cancel', 'Free', '16:9']) expect(screen.getByRole('button', { name })).toBeTruthy();
  });
});

import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Workspace } from '../libs/schema';
import { useAppStore } from '../stores/appStore';
import { WorkspaceWheel } from './WorkspaceWheel';
import { cardBackground, cardIcon, contrast, idGradient, parseHex, textColorOn } from './workspaceLook';

const wsOf = (i: number) => ({ id: `w${i}`, kind: 'workspace', userId: 'u', name: `Space ${i}`, rootPath: `/r${i}`, dataPath: '/data' }) as Workspace;
const list = Array.from({ length: 8 }, (_, i) => wsOf(i));

function show(focusId = 'w3') {
  const onFocus = vi.fn();
  const onOpen = vi.fn();
  render(<WorkspaceWheel workspaces={list} focusId={focusId} onFocus={onFocus} onOpen={onOpen} actions={() => []} />);
  return { onFocus, onOpen, box: screen.getByRole('listbox') };
}

beforeEach(() => useAppStore.getState().resetStore());

describe('workspace wheel', () => {
  it('a drag moves the focus by the distance and swallows its click', () => {
    const { onFocus, onOpen, box } = show();
    const card = screen.getByText('Space 3');
    fireEvent.pointerDown(box, { button: 0, clientY: 300, pointerId: 1 });
    fireEvent.pointerMove(box, { clientY: 200, pointerId: 1 });
    fireEvent.pointerUp(box, { clientY: 100, pointerId: 1 });
    fireEvent.click(card);
    expect(onFocus).toHaveBeenCalledWith('w5');
    expect(onOpen).not.toHaveBeenCalled();
  });

  it('a press that moves 4 px or less is a click: the focused card opens, another is focused', () => {
    const { onFocus, onOpen, box } = show();
    fireEvent.pointerDown(box, { button: 0, clientY: 300, pointerId: 1 });
    fireEvent.pointerMove(box, { clientY: 304, pointerId: 1 });
    fireEvent.pointerUp(box, { clientY: 304, pointerId: 1 });
    fireEvent.click(screen.getByText('Space 3'));
    expect(onOpen).toHaveBeenCalledWith(list[3]);
    fireEvent.click(screen.getByText('Space 4'));
    expect(onFocus).toHaveBeenCalledWith('w4');
  });

  it('moves with keys and the wheel; names the active option', () => {
    const { onFocus, onOpen, box } = show();
    expect(box).toHaveAttribute('aria-activedescendant', 'wheel-opt-w3');
    fireEvent.keyDown(box, { key: 'End' });
    fireEvent.keyDown(box, { key: 'ArrowUp' });
    fireEvent.wheel(box, { deltaY: 60, deltaMode: 0 });
    fireEvent.wheel(box, { deltaY: 60, deltaMode: 0 });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onFocus.mock.calls.map((c) => c[0])).toEqual(['w7', 'w2', 'w4']);
    expect(onOpen).toHaveBeenCalledWith(list[3]);
  });

  it('draws the chosen background, else a gradient of the workspace id', () => {
    useAppStore.getState().setData('home-background-w3', { mode: 'color', colorHex: '#ef4444' });
    show();
    const kinds = screen.getAllByTestId('card-bg').map((el) => el.dataset.kind);
    expect(kinds).toContain('color');
    expect(kinds.filter((k) => k === 'gradient').length).toBe(kinds.length - 1);
  });
});

describe('card look', () => {
  const w = wsOf(1);
  it.each([
    [undefined, 'gradient'],
    [{ mode: 'none' }, 'gradient'],
    [{ mode: 'color', colorHex: '#10b981' }, 'color'],
    [{ mode: 'color', colorHex: 'red;background:url(x)' }, 'gradient'],
    [{ mode: 'image', imageId: 'abcdef', thumbnailExt: 'jpg' }, 'image'],
    [{ mode: 'image' }, 'gradient'],
  ])('background %j', (config, kind) => {
    expect(cardBackground(w, config).kind).toBe(kind);
  });

  it('takes image thumbnails from the data folder and keeps gradients stable per id', () => {
    const bg = cardBackground(w, { mode: 'image', imageId: 'abcdef', thumbnailExt: '../x' });
    expect(bg.kind === 'image' && decodeURIComponent(bg.url)).toContain('/data/lumora-thumbnails/ab/cd/abcdef.webp');
    expect(idGradient('w1')).toEqual(idGradient('w1'));
    expect(idGradient('w1')).not.toEqual(idGradient('w2'));
  });

  it.each([
    [undefined, { kind: 'letter', letter: 'S' }],
    [{ mode: 'emoji', char: '🎨' }, { kind: 'emoji', char: '🎨' }],
    [{ mode: 'color', colorHex: '#000000' }, { kind: 'letter', letter: 'S', color: '#000000' }],
  ])('icon %j', (config, expected) => {
    expect(cardIcon(w, config)).toMatchObject(expected);
  });
});

describe('card text contrast', () => {
  // Ids as the interface makes them, and a few awkward ones.
  const ids = Array.from({ length: 20 }, (_, i) => (i < 17 ? crypto.randomUUID() : ['', 'a', 'ffffffff-ffff-4fff-bfff-ffffffffffff'][i - 17]!));
  it.each(ids)('text on the generated background of %j reads at 4.5:1 or better', (id) => {
    const { from, to } = idGradient(id);
    const text = textColorOn([from, to]);
    for (const bg of [from, to]) expect(contrast(parseHex(text)!, parseHex(bg)!)).toBeGreaterThanOrEqual(4.5);
  });

  it.each(['#ffffff', '#facc15', '#10b981', '#3b82f6', '#000000', '#777777'])('picks the readable text on a chosen colour %s', (color) => {
    expect(contrast(parseHex(textColorOn([color]))!, parseHex(color)!)).toBeGreaterThanOrEqual(4.5);
  });
});

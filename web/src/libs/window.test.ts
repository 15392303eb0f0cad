import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNative } from '../test/fakeBridge';
import { useHoverIntent } from './hoverIntent';
import { applyTheme, THEME_TOKENS } from './theme';
import { normalizeWheel } from './wheel';

vi.mock('sonner', () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn(), dismiss: vi.fn(), loading: vi.fn(), promise: vi.fn() }), Toaster: () => null }));

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('zoom', () => {
  // Fresh modules per test (the zoom factor is read at load), so bind the fresh bridge.
  let setZoomSpy: ReturnType<typeof vi.fn>;
  beforeEach(async () => {
    vi.resetModules();
    const fresh = await import('./native');
    const fake = fakeNative();
    setZoomSpy = fake.setZoom as ReturnType<typeof vi.fn>;
    fresh.bindNative(fake);
  });

  it.each([
    [3.04, 3], [0.44, 0.5], [1.26, 1.3],
  ])('setZoom(%d) applies %d', async (value, applied) => {
    const zoom = await import('./zoom');
    zoom.setZoom(value);
    expect(zoom.getZoom()).toBe(applied);
    expect(localStorage.getItem('lumora-zoom-level')).toBe(String(applied));
  });

  it('steps by a tenth, stays in range, and resets to 1 with a toast', async () => {
    localStorage.setItem('lumora-zoom-level', '0.5');
    const { toast } = await import('sonner');
    const zoom = await import('./zoom');
    const events: number[] = [];
    window.addEventListener('zoom-changed', (e) => events.push((e as CustomEvent<number>).detail));
    zoom.zoomOut();
    expect(zoom.getZoom()).toBe(0.5);
    zoom.zoomIn();
    expect(zoom.getZoom()).toBe(0.6);
    zoom.zoomReset();
    expect(events).toEqual([0.5, 0.6, 1]);
    expect(vi.mocked(toast)).toHaveBeenLastCalledWith('Zoom: 100%', { id: 'zoom-toast', duration: 1500 });
    expect(setZoomSpy).toHaveBeenLastCalledWith(1);
  });

  it('initZoom applies a stored factor without storing or announcing', async () => {
    localStorage.setItem('lumora-zoom-level', '1.1');
    const zoom = await import('./zoom');
    const listener = vi.fn();
    window.addEventListener('zoom-changed', listener);
    zoom.initZoom();
    expect(setZoomSpy).toHaveBeenCalledWith(1.1);
    expect(listener).not.toHaveBeenCalled();
    localStorage.setItem('lumora-zoom-level', 'garbage');
    zoom.initZoom();
    expect(zoom.getZoom()).toBe(1);
  });
});

describe('wheel', () => {
  it.each([
    [{ deltaX: 0, deltaY: 10, deltaMode: 1 }, 1.5, 180],
    [{ deltaX: 0, deltaY: 1, deltaMode: 2 }, 1, 120],
    [{ deltaX: 0, deltaY: -30, deltaMode: 0 }, 0.5, -15],
  ])('%j with factor %d gives %d', (event, factor, y) => {
    expect(normalizeWheel(event, factor).y).toBe(y);
  });
});

describe('theme', () => {
  it('writes every token and follows the system scheme only for "system"', () => {
    let dark = false;
    const listeners = new Set<() => void>();
    vi.stubGlobal('matchMedia', () => ({
      get matches() { return dark; },
      addEventListener: (_: string, l: () => void) => listeners.add(l),
      removeEventListener: (_: string, l: () => void) => listeners.delete(l),
    }));
    const root = document.documentElement;
    applyTheme('system');
    expect(root.dataset.theme).toBe('light');
    expect(root.style.getPropertyValue('--color-surface-elevated')).toBe(THEME_TOKENS.light.colorSurfaceElevated);
    dark = true;
    listeners.forEach((l) => l());
    expect(root.dataset.theme).toBe('dark');
    expect(root.style.getPropertyValue('--color-background')).toBe('18 18 18');
    expect(root.style.getPropertyValue('color-scheme')).toBe('dark');
    applyTheme('light');
    expect(listeners.size).toBe(0);
    expect(localStorage.getItem('lumora-theme')).toBe('light');
  });
});

describe('hover intent', () => {
  it('hovers at the first move despite an enter delay', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useHoverIntent(500, 0));
    act(() => result.current.onMouseEnter());
    expect(result.current.isHovering).toBe(false);
    act(() => result.current.onMouseMove());
    expect(result.current.isHovering).toBe(true);
  });

  it('waits for the delays and clears when the pointer leaves the document', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useHoverIntent(200, 300));
    act(() => result.current.onMouseEnter());
    act(() => void vi.advanceTimersByTime(200));
    expect(result.current.isHovering).toBe(true);
    act(() => result.current.onMouseLeave({ relatedTarget: document.body, target: document.body } as never));
    act(() => void vi.advanceTimersByTime(299));
    expect(result.current.isHovering).toBe(true);
    act(() => void vi.advanceTimersByTime(1));
    expect(result.current.isHovering).toBe(false);
    act(() => result.current.onMouseEnter());
    act(() => result.current.onMouseLeave({ relatedTarget: null, target: document.body } as never));
    act(() => void vi.advanceTimersByTime(1000));
    expect(result.current.isHovering).toBe(false);
  });
});

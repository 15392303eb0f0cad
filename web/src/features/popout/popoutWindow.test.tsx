import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';

const host = vi.hoisted(() => {
  const handlers = new Map<string, Array<(e: { payload: unknown }) => void>>();
  const order: string[] = [];
  return {
    handlers,
    order,
    emitted: [] as Array<{ event: string; payload: unknown; target?: string }>,
    fire(event: string, payload: unknown = null) { for (const h of handlers.get(event) ?? []) h({ payload }); },
    win: {
      destroy: vi.fn(async () => { order.push('destroy'); }),
      close: vi.fn(async () => { order.push('close'); }),
      setAlwaysOnTop: vi.fn(async (_on: boolean) => undefined),
    },
  };
});
vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../platform/window', () => ({
  getCurrentWindow: () => host.win,
  windowLabel: () => 'viewer-c1',
  viewerLabel: (id: string) => 'viewer-' + id,
}));
vi.mock('../../platform/events', () => ({
  listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
    host.handlers.set(event, [...(host.handlers.get(event) ?? []), handler]);
    return () => host.handlers.set(event, (host.handlers.get(event) ?? []).filter((h) => h !== handler));
  },
  emit: async (event: string, payload: unknown, target?: string) => {
    host.order.push('emit ' + event);
    host.emitted.push({ event, payload, target });
  },
}));
const canvas = vi.hoisted(() => ({ flush: vi.fn(async () => undefined) }));
vi.mock('../canvas/editor/writes', () => ({ flushCanvases: async () => { host.order.push('flush canvas'); await canvas.flush(); } }));

import { closeFlushRegistry } from '../viewer/contentList';
import { pendingCanvasImagesStore } from '../../stores/canvasEditor';
import { CloseCanvasQuestion, useCanvasIntake, useCloseButton, useFirstCloseFlush, usePopoutControls } from './PopoutControls';

beforeEach(() => {
  host.handlers.clear();
  host.order.length = 0;
  host.emitted.length = 0;
  vi.clearAllMocks();
  resetFakeBackend();
  bridge.on('install_window_drop_handler', () => null);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

const listening = (event: string) => waitFor(() => expect(host.handlers.get(event)?.length ?? 0).toBeGreaterThan(0));

describe('pop-out window', () => {
  it('on its first close request saves, says "popout-closed", then destroys itself; later requests do nothing more', async () => {
    const off = closeFlushRegistry.register(async () => { host.order.push('flush adjustments'); });
    renderHook(() => useFirstCloseFlush('c1'));
    await listening('close-requested');
    act(() => host.fire('close-requested'));
    await waitFor(() => expect(host.win.destroy).toHaveBeenCalledTimes(1));
    expect(host.order).toEqual(['flush adjustments', 'flush canvas', 'emit popout-closed', 'destroy']);
    expect(host.emitted.find((e) => e.event === 'popout-closed')).toEqual({ event: 'popout-closed', payload: { id: 'c1' }, target: undefined });
    act(() => host.fire('close-requested'));
    await Promise.resolve();
    expect(host.win.destroy).toHaveBeenCalledTimes(1);
    off();
  });

  it('reports its controls after each change and pins the window only on a change', async () => {
    const { result } = renderHook(() => usePopoutControls('c1'));
    await listening('popout-set-pin');
    await waitFor(() => expect(host.emitted.filter((e) => e.event === 'popout-controls-state')).toHaveLength(1));
    expect(host.win.setAlwaysOnTop).not.toHaveBeenCalled();
    act(() => host.fire('popout-set-pin', { pinned: true }));
    await waitFor(() => expect(host.win.setAlwaysOnTop).toHaveBeenCalledWith(true));
    expect(result.current[0].pinned).toBe(true);
    expect(host.emitted.at(-1)).toEqual({ event: 'popout-controls-state', payload: { id: 'c1', pinned: true, clickThrough: false, opacity: 1 }, target: undefined });
    // Not offered on Linux, where the window is always opaque.
    act(() => host.fire('popout-set-opacity', { value: 0.3 }));
    act(() => host.fire('popout-set-pin', { pinned: 'yes' }));
    expect(result.current[0]).toEqual({ pinned: true, clickThrough: false, opacity: 1 });
  });

  it('an image closes at once; a canvas saves, then asks, and Escape or the backdrop cancel', async () => {
    const image = renderHook(() => useCloseButton('image'));
    act(() => image.result.current.close());
    await waitFor(() => expect(host.win.close).toHaveBeenCalledTimes(1));
    expect(image.result.current.asking).toBe(false);

    const c = renderHook(() => useCloseButton('canvas'));
    act(() => c.result.current.close());
    await waitFor(() => expect(c.result.current.asking).toBe(true));
    expect(canvas.flush).toHaveBeenCalledTimes(1);
    expect(host.win.close).toHaveBeenCalledTimes(1);

    const cancel = vi.fn();
    const { unmount } = render(<CloseCanvasQuestion onCancel={cancel} />);
    expect(screen.getByText('Your changes have been saved. You can reopen it anytime.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByTestId('popout-close-question'));
    expect(cancel).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(host.win.close).toHaveBeenCalledTimes(2));
    unmount();
  });

  it('a canvas takes images sent from the main window and shows the drop layer for drags over it', async () => {
    const { result } = renderHook(() => useCanvasIntake('c1', true));
    await listening('popout-add-canvas-images');
    act(() => host.fire('popout-add-canvas-images', { images: [{ entityId: 'i1', width: 10, height: 20 }, { bogus: 1 }] }));
    expect(pendingCanvasImagesStore.getState().consume('c1')).toEqual([{ canvasId: 'c1', entityId: 'i1', width: 10, height: 20 }]);
    act(() => host.fire('drag-hover', { active: true, window: 'viewer-c1' }));
    expect(result.current).toBe(true);
    act(() => host.fire('drag-hover', { active: false, window: 'viewer-other' }));
    expect(result.current).toBe(true);
    act(() => host.fire('drag-hover', { active: false, window: 'viewer-c1' }));
    expect(result.current).toBe(false);
  });
});

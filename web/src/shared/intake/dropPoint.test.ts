import { afterEach, describe, expect, it, vi } from 'vitest';
import { forgetWindowIdentityForTests } from '../../platform/window';
import { answer } from '../../test/fetch';
import { canvasDropPoint, canvasDropPositionStore, cursorInWindow } from './dropIntake';

afterEach(() => {
  vi.unstubAllGlobals();
  forgetWindowIdentityForTests();
  window.history.replaceState(null, '', '/');
  canvasDropPositionStore.setState({ lastClientPosition: null, canvasElement: null });
});

describe('where a drop lands', () => {
  it('on the canvas: the last pointer place, else the surface centre, else nowhere', () => {
    expect(canvasDropPoint()).toBeUndefined();
    const surface = document.createElement('div');
    surface.getBoundingClientRect = () => ({ left: 100, top: 50, width: 400, height: 300 }) as DOMRect;
    canvasDropPositionStore.getState().setCanvasElement(surface);
    expect(canvasDropPoint()).toEqual({ clientX: 300, clientY: 200 });
    canvasDropPositionStore.getState().setLastClientPosition({ clientX: 7, clientY: 9 });
    expect(canvasDropPoint()).toEqual({ clientX: 7, clientY: 9 });
  });

  it('in the window: the pointer less the page corner, in page pixels; none when a read fails', async () => {
    expect(await cursorInWindow()).toBeUndefined();  // a browser tab: nothing asked
    window.history.replaceState(null, '', '/?label=main&windowToken=t1');
    vi.stubGlobal('devicePixelRatio', 2);
    const fetch = vi.fn(async (url: string) =>
      new Response(JSON.stringify(url.endsWith('cursor_position') ? { x: 900, y: 500 } : { x: 100, y: 60 }), { status: 200 }));
    vi.stubGlobal('fetch', fetch);
    expect(await cursorInWindow()).toEqual({ clientX: 400, clientY: 220 });
    answer(422, '"the cursor position is not available in this run"');
    expect(await cursorInWindow()).toBeUndefined();
  });
});

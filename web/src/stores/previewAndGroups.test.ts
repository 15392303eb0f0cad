import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { containerEntryStore, containerFlashStore, FLASH_MS } from './groupStores';
import { overlayStack } from './overlayStack';
import { bindSearchOverlay, previewStore } from './previewStore';

const p = () => previewStore.getState();
const blockers = () => overlayStack.getState().blockerCount;

beforeEach(() => {
  p().close();
  p().closeCarousel();
  overlayStack.setState({ overlays: [], blockerCount: 0, closeGuard: null });
  bindSearchOverlay(() => false);
});

describe('previewStore', () => {
  it('holds one blocker however many previews open, and gives it back on close', () => {
    p().open('a', '/x', 'a.jpg', 'image');
    p().open('b', '/x', 'b.jpg', 'image');
    expect(p().previewId).toBe('b');
    expect(blockers()).toBe(1);
    p().close();
    expect(p().previewId).toBeNull();
    expect(blockers()).toBe(0);
    p().close();
    expect(blockers()).toBe(0);
  });

  it.each([
    ['an overlay is open', () => overlayStack.getState().push('dialog')],
    ['the search overlay is open', () => bindSearchOverlay(() => true)],
  ])('does nothing while %s', (_name, block) => {
    block();
    p().open('a', '/x', 'a.jpg', 'image');
    p().openCarousel({ ids: ['a', 'b'], index: 0 });
    expect(p().previewId).toBeNull();
    expect(p().carousel).toBeNull();
    expect(blockers()).toBe(0);
  });

  it('updates only the open preview of that id', () => {
    p().open('a', '/x', 'a.jpg', 'image');
    p().updateForEntity('b', '/y', 'b.jpg');
    expect(p().previewName).toBe('a.jpg');
    p().updateForEntity('a', '/y', 'renamed.jpg');
    expect([p().previewPath, p().previewName]).toEqual(['/y', 'renamed.jpg']);
  });

  it('carousel: empty list ignored, index clamped, next and prev wrap, setIndex clamps', () => {
    p().openCarousel({ ids: [], index: 0 });
    expect(p().carousel).toBeNull();
    p().openCarousel({ ids: ['a', 'b', 'c'], index: 9, sourceContainerId: 'g1' });
    expect(p().carousel).toEqual({ ids: ['a', 'b', 'c'], index: 2, sourceContainerId: 'g1' });
    p().next();
    expect(p().carousel!.index).toBe(0);
    p().prev();
    expect(p().carousel!.index).toBe(2);
    p().setIndex(-4);
    expect(p().carousel!.index).toBe(0);
    expect(blockers()).toBe(1);
    p().closeCarousel();
    expect(p().carousel).toBeNull();
    expect(blockers()).toBe(0);
  });

  it('opening the search overlay closes preview and carousel', () => {
    p().open('a', '/x', 'a.jpg', 'image');
    p().openCarousel({ ids: ['a'], index: 0 });
    p().searchOverlayOpened();
    expect([p().previewId, p().carousel, blockers()]).toEqual([null, null, 0]);
  });
});

describe('containerFlashStore', () => {
  afterEach(() => vi.useRealTimers());

  it('a flash lasts 1700 ms; a later flash of the same id restarts the period', () => {
    vi.useFakeTimers();
    const f = () => containerFlashStore.getState();
    f().flash('g');
    expect(f().flashes.g).toBeDefined();
    vi.advanceTimersByTime(1000);
    f().flash('g');
    vi.advanceTimersByTime(FLASH_MS - 1000);
    // The first period's end must not clear the second flash.
    expect(f().flashes.g).toBeDefined();
    vi.advanceTimersByTime(1000);
    expect(f().flashes.g).toBeUndefined();
    f().flash('h');
    f().clear('h');
    expect(f().flashes.h).toBeUndefined();
  });
});

describe('containerEntryStore', () => {
  it('upserts by containerId, clears one, resets all', () => {
    const s = () => containerEntryStore.getState();
    s().upsert([{ containerId: 'a', memberCount: 2 }, { containerId: 'b', memberCount: 1 }]);
    s().upsert([{ containerId: 'a', memberCount: 5 }]);
    expect(s().get('a')).toEqual({ containerId: 'a', memberCount: 5 });
    expect(s().get('b')?.memberCount).toBe(1);
    s().clear('b');
    expect(s().get('b')).toBeUndefined();
    s().reset();
    expect(s().entries).toEqual({});
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { linkBasketStore } from '../../stores/linkBasketStore';
import { ejectingFlight, emptyBasketOnEscape, flightAnimations, flightsForChange, flightsStore, incomingFlight, LinkBasketPanel, pushFlight, type Flight } from './LinkBasketPanel';

const linked = vi.hoisted(() => ({ calls: [] as string[][], fail: false }));
vi.mock('../../shared/items/groupSelection', () => ({
  linkItems: async (ids: string[]) => { linked.calls.push(ids); if (linked.fail) throw new Error('no'); },
}));

const item = (name: string) => ({ name, kind: 'image' as const, thumbUrl: '' });

beforeEach(() => {
  linkBasketStore.getState().clear();
  linked.calls = [];
  linked.fail = false;
});

describe('link basket panel', () => {
  it('is absent while empty; one item gives a disabled singular button', () => {
    const { container } = render(<LinkBasketPanel />);
    expect(container.firstChild).toBeNull();
    act(() => { linkBasketStore.getState().add('a', item('A')); });
    expect(screen.getByRole('button', { name: 'Link 1 item' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '1 items in link basket — click to expand' })).toBeInTheDocument();
  });

  it('links every item, then empties; a failure keeps the basket', async () => {
    render(<LinkBasketPanel />);
    act(() => { for (const id of ['a', 'b', 'c', 'd']) linkBasketStore.getState().add(id, item(id.toUpperCase())); });
    expect(screen.getByText('+1')).toBeInTheDocument();
    linked.fail = true;
    fireEvent.click(screen.getByRole('button', { name: 'Link 4 items' }));
    await vi.waitFor(() => expect(linked.calls).toHaveLength(1));
    expect(linkBasketStore.getState().ids).toHaveLength(4);
    linked.fail = false;
    fireEvent.click(await screen.findByRole('button', { name: 'Link 4 items' }));
    await vi.waitFor(() => expect(linkBasketStore.getState().ids).toEqual([]));
    expect(linked.calls[1]).toEqual(['a', 'b', 'c', 'd']);
  });

  it('the popover removes one item; Escape empties the basket only when it holds some', () => {
    render(<LinkBasketPanel />);
    act(() => { linkBasketStore.getState().add('a', item('A')); });
    act(() => { linkBasketStore.getState().add('b', item('B')); });
    fireEvent.click(screen.getByRole('button', { name: /click to expand/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove A from link basket' }));
    expect(linkBasketStore.getState().ids).toEqual(['b']);
    expect(emptyBasketOnEscape()).toBe(true);
    expect(emptyBasketOnEscape()).toBe(false);
  });
});

describe('basket flights', () => {
  const win = { width: 1280, height: 800 };
  it('incoming flies from the pointer to the stack; ejecting arcs up and falls below the window', () => {
    const f = incomingFlight(1, 'a', item('A'), { x: 100, y: 200 }, win);
    expect([f.startX, f.startY, f.endX, f.endY]).toEqual([100, 200, 1074, 738]);
    const seq = [0.2, 0, 0.5, 1];
    const out = ejectingFlight(2, 'a', item('A'), win, () => seq.shift()!);
    expect(out.endX).toBe(1074 - 160); // left side, shortest throw
    expect(out.endY).toBe(880);
    expect(out.peakY).toBe(738 - 95);
    expect(out.rotation).toBe(1080);
    const a = flightAnimations(out);
    expect(a.options.duration).toBe(550);
    expect(a.inner.map((k) => k.offset)).toEqual([0, 0.18, 1]);
    expect(a.inner.map((k) => k.opacity)).toEqual([1, 1, 0]);
    expect(String(a.inner[1]!.transform)).toContain('rotate(194.4deg) scale(0.92)');
    expect(flightAnimations(f).options).toMatchObject({ duration: 280, easing: 'cubic-bezier(0.4, 0, 0.2, 1)' });
  });

  it('keeps at most eight flights, dropping the oldest', () => {
    let list: Flight[] = [];
    for (let k = 1; k <= 9; k++) list = pushFlight(list, incomingFlight(k, String(k), item('x'), { x: 0, y: 0 }, win));
    expect(list.map((f) => f.key)).toEqual([2, 3, 4, 5, 6, 7, 8, 9]);
  });

  it('adding flies in, removing one ejects, emptying flies nothing; reduced motion flies nothing', () => {
    flightsStore.setState({ flights: [] });
    const items = { a: item('A'), b: item('B') };
    flightsForChange(['a'], ['a', 'b'], items, { a: items.a });
    flightsForChange(['a', 'b'], ['a'], { a: items.a }, items);
    flightsForChange(['a', 'b'], [], {}, items);
    expect(flightsStore.getState().flights.map((f) => [f.id, f.mode])).toEqual([['b', 'incoming'], ['b', 'ejecting']]);
    flightsStore.setState({ flights: [] });
    const original = window.matchMedia;
    window.matchMedia = ((q: string) => ({ matches: q.includes('reduce') })) as unknown as typeof window.matchMedia;
    try {
      flightsForChange([], ['a'], items, {});
      expect(flightsStore.getState().flights).toEqual([]);
    } finally {
      window.matchMedia = original;
    }
  });
});

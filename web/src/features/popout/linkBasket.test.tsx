import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { linkBasketStore } from '../../stores/linkBasketStore';
import { emptyBasketOnEscape, LinkBasketPanel } from './LinkBasketPanel';

const linked = vi.hoisted(() => ({ calls: [] as string[][], fail: false }));
vi.mock('../items/groupSelection', () => ({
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

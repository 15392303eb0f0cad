import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ToastHost } from '../../ui/toast';
import { shellSlots } from '../../frame/slots';
import { addToLinkBasket, linkBasketStore, toggleInLinkBasketOnContextMenu } from './menus';

const item = (name: string) => ({ thumbUrl: '', name, kind: 'image' as const });

function rightClick(): MouseEvent {
  return new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
}

afterEach(() => {
  linkBasketStore.getState().clear();
  shellSlots.setState({ layers: {} });
});

describe('link basket without its panel', () => {
  it('leaves right-click to the menu whatever the basket holds', () => {
    addToLinkBasket({ id: 'a', item: item('a.jpg') });
    const ev = rightClick();
    expect(toggleInLinkBasketOnContextMenu(ev, 'b', item('b.jpg'))).toBe(false);
    expect(ev.defaultPrevented).toBe(false);
    expect(linkBasketStore.getState().ids).toEqual(['a']);
  });

  it('tells the count in a toast whose Clear empties the basket', async () => {
    render(<ToastHost />);
    act(() => { addToLinkBasket({ id: 'a', item: item('a.jpg') }); });
    expect(await screen.findByText('1 item in link basket')).toBeInTheDocument();
    act(() => { addToLinkBasket({ id: 'b', item: item('b.jpg') }); });
    expect(await screen.findByText('2 items in link basket')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(linkBasketStore.getState().ids).toEqual([]);
    await waitFor(() => expect(screen.queryByText(/in link basket/)).not.toBeInTheDocument());
  });
});

describe('link basket with its panel', () => {
  it('takes right-clicks while it holds anything', () => {
    shellSlots.setState({ layers: { 'link-basket': () => null } });
    const ev = rightClick();
    expect(toggleInLinkBasketOnContextMenu(ev, 'a', item('a.jpg'))).toBe(false);
    addToLinkBasket({ id: 'a', item: item('a.jpg') });
    const second = rightClick();
    expect(toggleInLinkBasketOnContextMenu(second, 'b', item('b.jpg'))).toBe(true);
    expect(second.defaultPrevented).toBe(true);
    expect(linkBasketStore.getState().ids).toEqual(['a', 'b']);
  });
});

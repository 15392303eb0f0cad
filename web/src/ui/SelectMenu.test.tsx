import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { overlayStack } from '../stores/overlayStack';
import { OverlayHost } from './OverlayHost';
import { SelectMenu, selectMenuSide } from './SelectMenu';

const ITEMS = [
  { display: 'Small', key: 's', value: 1 },
  { display: 'Large', key: 'l', value: 2 },
];

afterEach(() => overlayStack.getState().dismissAll());

describe('selectMenuSide', () => {
  // viewport 800 high, list 200 high, 4-pixel gap
  it.each([
    ['room below', 100, 130, 'bottom'],
    ['near the bottom, room above', 600, 630, 'top'],
    ['no room on either side', 150, 700, 'bottom'],
    ['more room above but still too little', 190, 650, 'bottom'],
    ['exactly enough below', 500, 596, 'bottom'],
  ] as const)('%s', (_name, top, bottom, side) => {
    expect(selectMenuSide(top, bottom, 200, 800)).toBe(side);
  });
});

// The first render pulls in the floating and animation code: slow on a busy machine.
describe('SelectMenu', { timeout: 15_000 }, () => {
  it('shows the placeholder, then the chosen item, and closes after a choice', () => {
    const onChange = vi.fn();
    const { rerender } = render(<SelectMenu items={ITEMS} value={undefined} onChange={onChange} />);
    const trigger = screen.getByRole('button', { name: /Select an option/ });
    fireEvent.click(trigger);
    fireEvent.click(screen.getByRole('option', { name: 'Large' }));
    expect(onChange).toHaveBeenCalledWith(2);
    rerender(<SelectMenu items={ITEMS} value={2} onChange={onChange} />);
    expect(screen.getByRole('button')).toHaveTextContent('Large');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('closes on a mouse press outside but not on one inside the list', () => {
    render(
      <div>
        <p>elsewhere</p>
        <SelectMenu items={ITEMS} value={1} onChange={() => undefined} />
      </div>,
    );
    fireEvent.click(screen.getByRole('button'));
    fireEvent.mouseDown(screen.getByRole('listbox'));
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByText('elsewhere'));
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('Escape closes the select and removes focus, leaving the overlay beneath open', () => {
    act(() => {
      overlayStack.getState().push(<SelectMenu items={ITEMS} value={1} onChange={() => undefined} />);
    });
    render(<OverlayHost />);
    const trigger = screen.getByRole('button', { name: 'Small' });
    trigger.focus();
    fireEvent.click(trigger);
    fireEvent.keyDown(trigger, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).not.toBe(trigger);
    expect(overlayStack.getState().overlays).toHaveLength(1);
    // With the select closed, Escape reaches the overlay again.
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(overlayStack.getState().overlays).toHaveLength(0);
  });

  it('a custom trigger opens on click and on Enter, and a disabled one does not', () => {
    const renderTrigger = (sel: { display: unknown } | undefined, open: boolean) => <span>{`${String(sel?.display)} ${open ? 'open' : 'shut'}`}</span>;
    const { rerender } = render(<SelectMenu items={ITEMS} value={1} onChange={() => undefined} renderTrigger={renderTrigger} />);
    const trigger = screen.getByRole('button');
    fireEvent.click(trigger);
    expect(trigger).toHaveTextContent('Small open');
    fireEvent.click(trigger);
    fireEvent.keyDown(trigger, { key: 'Enter' });
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    fireEvent.click(trigger);
    rerender(<SelectMenu items={ITEMS} value={1} onChange={() => undefined} renderTrigger={renderTrigger} disabled />);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('opens from the keyboard with focus on the selected option; arrows move between options', () => {
    const onChange = vi.fn();
    render(<SelectMenu items={[...ITEMS, { display: 'Huge', key: 'h', value: 3 }]} value={2} onChange={onChange} />);
    fireEvent.keyDown(screen.getByRole('button', { name: /Large/ }), { key: 'ArrowDown' });
    expect(document.activeElement).toBe(screen.getByRole('option', { name: 'Large' }));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(screen.getByRole('option', { name: 'Huge' }));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(screen.getByRole('option', { name: 'Small' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    expect(onChange).toHaveBeenCalledWith(1);
  });
});

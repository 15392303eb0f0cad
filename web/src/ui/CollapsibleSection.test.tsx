import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { COLLAPSE_MS, CollapsibleSection } from './CollapsibleSection';

afterEach(() => vi.useRealTimers());

const section = () => screen.getByTestId('collapsible-section');
const trigger = (name = 'Attribution') => screen.getByRole('button', { name });

describe('CollapsibleSection', () => {
  it('starts open by default, and toggles with its header; closed content leaves the tab order after the animation', () => {
    vi.useFakeTimers();
    render(<CollapsibleSection title="Attribution"><input aria-label="Creator" /></CollapsibleSection>);
    expect(trigger()).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByLabelText('Creator')).toBeVisible();
    fireEvent.click(trigger());
    expect(trigger()).toHaveAttribute('aria-expanded', 'false');
    expect(section()).toHaveClass('is-closing');
    act(() => { vi.advanceTimersByTime(COLLAPSE_MS); });
    expect(section()).toHaveClass('is-closed');
    const panel = document.getElementById(trigger().getAttribute('aria-controls')!)!;
    expect(panel).toHaveAttribute('aria-hidden', 'true');
    expect(panel.hasAttribute('inert')).toBe(true);
    fireEvent.click(trigger());
    expect(section()).toHaveClass('is-opening');
    act(() => { vi.advanceTimersByTime(COLLAPSE_MS); });
    expect(section()).toHaveClass('is-open');
    expect(panel).not.toHaveAttribute('aria-hidden');
  });

  it('honours defaultOpen false and disabled', () => {
    const onOpenChange = vi.fn();
    render(<CollapsibleSection title="Attribution" defaultOpen={false} disabled onOpenChange={onOpenChange}>x</CollapsibleSection>);
    expect(trigger()).toHaveAttribute('aria-expanded', 'false');
    expect(trigger()).toBeDisabled();
    fireEvent.click(trigger());
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(trigger()).toHaveAttribute('aria-expanded', 'false');
  });

  it('when controlled, follows `open` and only reports the wish', () => {
    const onOpenChange = vi.fn();
    const { rerender } = render(<CollapsibleSection title="Attribution" open onOpenChange={onOpenChange}>x</CollapsibleSection>);
    fireEvent.click(trigger());
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(trigger()).toHaveAttribute('aria-expanded', 'true');
    rerender(<CollapsibleSection title="Attribution" open={false} onOpenChange={onOpenChange}>x</CollapsibleSection>);
    expect(trigger()).toHaveAttribute('aria-expanded', 'false');
  });

  it('without animation switches phases at once', () => {
    function Toggle() {
      const [open, setOpen] = useState(true);
      return <CollapsibleSection title="Attribution" animated={false} open={open} onOpenChange={setOpen}>x</CollapsibleSection>;
    }
    render(<Toggle />);
    fireEvent.click(trigger());
    expect(section()).toHaveClass('is-closed');
    expect(section()).not.toHaveClass('is-closing');
  });

  it('the bare variant shows its header slot; its content clips only while closing or closed', () => {
    vi.useFakeTimers();
    render(
      <CollapsibleSection title="File" variant="bare" headerSlot={<button type="button">Reorder File section</button>}>
        <p>details</p>
      </CollapsibleSection>,
    );
    expect(screen.getByRole('button', { name: 'Reorder File section' })).toBeInTheDocument();
    expect(section()).toHaveClass('collapsible-bare', 'is-open');
    fireEvent.click(trigger('File'));
    expect(section()).toHaveClass('is-closing');
    act(() => { vi.advanceTimersByTime(COLLAPSE_MS); });
    expect(section()).toHaveClass('is-closed');
  });

  it('the default variant ignores a header slot', () => {
    render(<CollapsibleSection title="File" headerSlot={<span>slot</span>}>x</CollapsibleSection>);
    expect(screen.queryByText('slot')).toBeNull();
  });
});

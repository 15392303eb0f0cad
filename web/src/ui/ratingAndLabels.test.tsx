import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ColorLabelPicker } from './ColorLabelPicker';
import { StarRating } from './StarRating';

const star = (n: number) => screen.getByRole('button', { name: `Rate ${n} out of 5` });
const filled = () => screen.getAllByRole('button').filter((b) => b.classList.contains('is-filled')).length;

function Rated({ start = null as number | null, mixed = false }) {
  const [value, setValue] = useState<number | null>(start);
  return <><StarRating value={value} onChange={setValue} mixed={mixed} /><output>{String(value)}</output></>;
}

describe('StarRating', () => {
  it('clicking the third star twice leaves the rating empty; another star sets it', () => {
    render(<Rated />);
    fireEvent.click(star(3));
    expect(screen.getByRole('status')).toHaveTextContent('3');
    expect(star(3)).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(star(3));
    expect(screen.getByRole('status')).toHaveTextContent('null');
    fireEvent.click(star(5));
    fireEvent.click(star(2));
    expect(screen.getByRole('status')).toHaveTextContent('2');
  });

  it('hover previews and leaving restores the value', () => {
    render(<Rated start={2} />);
    expect(filled()).toBe(2);
    fireEvent.mouseEnter(star(4));
    expect(filled()).toBe(4);
    fireEvent.mouseLeave(screen.getByRole('group', { name: 'Rating' }));
    expect(filled()).toBe(2);
  });

  it('keyboard: a focused star previews like a hovered one and acts as a button', () => {
    const onChange = vi.fn();
    render(<StarRating value={4} onChange={onChange} />);
    act(() => star(4).focus());
    expect(filled()).toBe(4);
    // A focused star previews like a hovered one.
    act(() => star(1).focus());
    expect(filled()).toBe(1);
    fireEvent.click(star(1));
    expect(onChange).toHaveBeenLastCalledWith(1);
    fireEvent.click(star(4));
    expect(onChange).toHaveBeenLastCalledWith(null);
  });

  it('mixed: no star filled until hovered, and a click on any star sets it', () => {
    const onChange = vi.fn();
    render(<StarRating value={3} onChange={onChange} mixed />);
    expect(filled()).toBe(0);
    fireEvent.mouseEnter(star(3));
    expect(filled()).toBe(3);
    fireEvent.click(star(3));
    expect(onChange).toHaveBeenCalledWith(3);
  });

  it.each([[0], [7], [Number.NaN]])('an out-of-range value %s shows no star', (v) => {
    render(<StarRating value={v} onChange={() => undefined} />);
    expect(filled()).toBe(0);
  });
});

describe('ColorLabelPicker', () => {
  it('offers 18 named swatches; clicking the current one clears it', () => {
    const onChange = vi.fn();
    const { rerender } = render(<ColorLabelPicker value="teal" onChange={onChange} />);
    expect(screen.getAllByRole('button')).toHaveLength(18);
    expect(screen.getByRole('button', { name: 'Set color to teal' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByRole('button', { name: 'Set color to teal' }));
    expect(onChange).toHaveBeenLastCalledWith(null);
    fireEvent.click(screen.getByRole('button', { name: 'Set color to brown' }));
    expect(onChange).toHaveBeenLastCalledWith('brown');
    rerender(<ColorLabelPicker value="teal" onChange={onChange} mixed />);
    expect(screen.getByRole('button', { name: 'Set color to teal' })).toHaveAttribute('aria-pressed', 'false');
    fireEvent.click(screen.getByRole('button', { name: 'Set color to teal' }));
    expect(onChange).toHaveBeenLastCalledWith('teal');
  });

  it('outlines white and black only', () => {
    render(<ColorLabelPicker value={null} onChange={() => undefined} />);
    const outlined = screen.getAllByRole('button').filter((b) => b.classList.contains('is-outlined')).map((b) => b.getAttribute('aria-label'));
    expect(outlined).toEqual(['Set color to white', 'Set color to black']);
  });
});

import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { keepEnds, MiddleTruncatedText, middleTruncate } from './MiddleTruncatedText';

// Every character is 10 units wide, the ellipsis too.
const measure = (s: string) => Array.from(s).length * 10;

describe('middleTruncate', () => {
  it.each([
    ['fits as it is', 'short.png', 90, 'short.png'],
    ['keeps the start as the larger half', 'abcdefghij', 60, 'abc…ij'],
    ['even split', 'abcdefghij', 70, 'abc…hij'],
    ['never below three characters', 'abcdefghij', 5, 'ab…j'],
    ['three characters or fewer stay whole', 'abc', 5, 'abc'],
    ['one unit short of the whole', 'abcdefghij', 99, 'abcd…ghij'],
  ])('%s', (_name, text, width, expected) => {
    expect(middleTruncate(text, width, measure)).toBe(expected);
  });

  it('gives the widest form that fits whatever the first guess', () => {
    // A wide start: the proportional guess overshoots, so it has to shrink.
    const uneven = (s: string) => Array.from(s).reduce((w, c) => w + (c === 'W' ? 30 : 10), 0);
    const text = 'WWWWWaaaaaaaaaaaaaaa';
    const out = middleTruncate(text, 120, uneven);
    expect(uneven(out)).toBeLessThanOrEqual(120);
    const kept = Array.from(out).length - 1;
    expect(uneven(keepEnds(text, kept + 1))).toBeGreaterThan(120);
  });

  it('counts characters, not UTF-16 units', () => {
    expect(keepEnds('😀😀😀😀😀', 3)).toBe('😀😀…😀');
  });
});

describe('MiddleTruncatedText', () => {
  let observed: ResizeObserverCallback | null = null;
  let width = 60;

  afterEach(() => {
    observed = null;
  });

  function stubLayout() {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
      () => ({ font: '', measureText: (s: string) => ({ width: measure(s) }) }) as unknown as CanvasRenderingContext2D,
    );
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => width);
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: ResizeObserverCallback) {
          observed = cb;
        }
        observe() {}
        disconnect() {}
      },
    );
  }

  it('fits the box and re-measures when the box resizes', () => {
    stubLayout();
    width = 60;
    render(<MiddleTruncatedText text="abcdefghij" />);
    expect(screen.getByText('abc…ij')).toBeInTheDocument();
    width = 200;
    act(() => observed?.([], {} as ResizeObserver));
    expect(screen.getByText('abcdefghij')).toBeInTheDocument();
  });

  it('can wait for the next frame before measuring', () => {
    stubLayout();
    width = 60;
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    render(<MiddleTruncatedText text="abcdefghij" deferMeasure />);
    expect(screen.getByText('abcdefghij')).toBeInTheDocument();
    act(() => frames.forEach((f) => f(0)));
    expect(screen.getByText('abc…ij')).toBeInTheDocument();
  });

  it('shows the whole text when it cannot measure', () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => null);
    render(<MiddleTruncatedText text="abcdefghij" />);
    expect(screen.getByText('abcdefghij')).toBeInTheDocument();
  });
});

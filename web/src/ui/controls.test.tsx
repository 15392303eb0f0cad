import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { FSlider, SliderField } from './FSlider';
import { FSwitch } from './FSwitch';
import { IconButton } from './IconButton';
import { ICON_NAMES, Icon } from './icons';
import { SettingsRow, SettingsSection } from './Settings';
import { ScrollArea } from './ScrollArea';
import { SegmentedControl, TooltipProvider } from './controls';

beforeAll(() => {
  // Radix measures the slider thumb; jsdom has no ResizeObserver.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

describe('IconButton', () => {
  it('is named by its tooltip, and a disabled one ignores clicks', () => {
    const onClick = vi.fn();
    const onMouseDown = vi.fn();
    const { rerender } = render(
      <TooltipProvider>
        <IconButton icon="gear" tooltip="Settings" onClick={onClick} onMouseDown={onMouseDown} />
      </TooltipProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(onClick).toHaveBeenCalledTimes(1);
    rerender(
      <TooltipProvider>
        <IconButton icon="gear" tooltip="Settings" onClick={onClick} onMouseDown={onMouseDown} disabled />
      </TooltipProvider>,
    );
    const button = screen.getByRole('button', { name: 'Settings' });
    fireEvent.mouseDown(button);
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(onMouseDown).not.toHaveBeenCalled();
    expect(button).toHaveAttribute('aria-disabled', 'true');
  });

  it.each([
    [{ size: 'xs' as const }, 'icon-button-xs'],
    [{}, 'icon-button-sm'],
    [{ size: 'md' as const }, 'icon-button-md'],
    [{ size: 'md' as const, padding: false }, 'icon-button-flush'],
  ])('padding class for %o', (props, cls) => {
    render(<IconButton icon="close" ariaLabel="x" {...props} />);
    expect(screen.getByRole('button', { name: 'x' })).toHaveClass(cls);
  });

  it('reports its pressed state', () => {
    render(<IconButton icon="pin" ariaLabel="Pin" pressed />);
    expect(screen.getByRole('button', { name: 'Pin' })).toHaveAttribute('aria-pressed', 'true');
  });
});

describe('FSwitch', () => {
  it('toggles on its own from defaultChecked and reports each change', () => {
    const onChange = vi.fn();
    render(<FSwitch defaultChecked onCheckedChange={onChange} ariaLabel="Blur" name="blur" />);
    const sw = screen.getByRole('switch', { name: 'Blur' });
    expect(sw).toHaveAttribute('aria-checked', 'true');
    fireEvent.click(sw);
    expect(sw).toHaveAttribute('aria-checked', 'false');
    expect(onChange).toHaveBeenLastCalledWith(false);
    expect(sw).toHaveAttribute('draggable', 'false');
    expect(document.querySelector('input[name="blur"]')).toHaveValue('off');
  });

  it('follows checked when controlled', () => {
    const onChange = vi.fn();
    render(<FSwitch checked={false} onCheckedChange={onChange} ariaLabel="Sync" size="sm" />);
    const sw = screen.getByRole('switch', { name: 'Sync' });
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(true);
    expect(sw).toHaveAttribute('aria-checked', 'false');
    expect(sw).toHaveClass('fswitch-sm');
  });

  it('does nothing while disabled', () => {
    const onChange = vi.fn();
    render(<FSwitch onCheckedChange={onChange} ariaLabel="Off" disabled />);
    fireEvent.click(screen.getByRole('switch', { name: 'Off' }));
    expect(onChange).not.toHaveBeenCalled();
  });
});

function Field({ initial }: { initial: number }) {
  const [value, setValue] = useState(initial);
  return <SliderField value={value} defaultValue={300} min={100} max={600} step={10} onChange={setValue} ariaLabel="Size" />;
}

describe('sliders', () => {
  it.each([
    ['ArrowRight', {}, 51],
    ['ArrowLeft', {}, 49],
    ['ArrowRight', { shiftKey: true }, 60],
    ['Home', {}, 0],
    ['End', {}, 100],
  ])('%s %o moves to %i', (key, mods, expected) => {
    const onChange = vi.fn();
    render(<FSlider value={50} onValueChange={onChange} ariaLabel="Level" />);
    fireEvent.keyDown(screen.getByRole('slider', { name: 'Level' }), { key, ...mods });
    expect(onChange).toHaveBeenCalledWith(expected);
  });

  it('SliderField shows Reset only while off its default, and Reset restores it', () => {
    render(<Field initial={300} />);
    expect(screen.getByText('300px')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Reset' })).toBeNull();
    fireEvent.keyDown(screen.getByRole('slider', { name: 'Size' }), { key: 'ArrowRight' });
    expect(screen.getByText('310px')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(screen.getByText('300px')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Reset' })).toBeNull();
  });
});

describe('settings rows', () => {
  it('lays out label, description and control, aligning rows with more text to the top', () => {
    render(
      <SettingsSection title="Grid" description="How grids look">
        <SettingsRow label="Plain" control={<span>c1</span>} />
        <SettingsRow label="Described" description="More words" control={<span>c2</span>} controlWraps />
      </SettingsSection>,
    );
    expect(screen.getByRole('heading', { name: 'Grid' })).toHaveClass('section-title');
    expect(screen.getByText('How grids look')).toBeInTheDocument();
    const plain = screen.getByText('Plain').closest('.settings-row')!;
    const described = screen.getByText('Described').closest('.settings-row')!;
    expect(plain).not.toHaveClass('settings-row-top');
    expect(described).toHaveClass('settings-row-top', 'settings-row-wraps');
    expect(described).toHaveTextContent('c2');
  });
});

describe('icons', () => {
  it('draws every icon at 16 pixels in currentColor on its grid', () => {
    expect(ICON_NAMES.length).toBeGreaterThanOrEqual(100);
    const { container } = render(<div>{ICON_NAMES.map((name) => <Icon key={name} name={name} />)}</div>);
    const svgs = Array.from(container.querySelectorAll('svg'));
    expect(svgs.map((svg) => svg.dataset.icon)).toEqual(ICON_NAMES);
    for (const svg of svgs) {
      const look = [svg.getAttribute('width'), svg.getAttribute('viewBox'), svg.getAttribute('fill'), svg.getAttribute('stroke'),
        svg.getAttribute('stroke-width'), svg.getAttribute('stroke-linecap'), svg.getAttribute('stroke-linejoin')];
      expect([svg.dataset.icon, ...look]).toEqual(
        svg.getAttribute('viewBox') === '0 0 24 24'
          ? [svg.dataset.icon, '16', '0 0 24 24', 'none', 'currentColor', '2', 'round', 'round']
          : [svg.dataset.icon, '16', '0 0 20 20', 'currentColor', null, null, null, null],
      );
      expect(svg.childElementCount).toBeGreaterThan(0);
    }
  });

  it('the side-panel toggles are one drawing, rotated', () => {
    const html = (name: 'panelLeft' | 'panelRight' | 'panelBottom') => render(<Icon name={name} />).container.querySelector('rect')!.outerHTML;
    expect(html('panelRight')).toBe(html('panelLeft'));
    expect(html('panelBottom')).toBe(html('panelLeft'));
  });
});

describe('SegmentedControl', () => {
  const options = [
    { value: 'light', label: 'Light' },
    { value: 'dark', label: 'Dark' },
    { value: 'system', label: 'System', disabled: true },
  ];

  it('slides one thumb to the selected segment and ignores a press on it', () => {
    const onChange = vi.fn();
    const { container, rerender } = render(<SegmentedControl value="light" onValueChange={onChange} options={options} ariaLabel="Theme" />);
    const thumb = () => container.querySelector<HTMLElement>('.segmented-thumb')!;
    expect(thumb().style.transform).toBe('translateX(0%)');
    fireEvent.click(screen.getByRole('radio', { name: 'Light' }));
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
    expect(onChange).toHaveBeenCalledWith('dark');
    rerender(<SegmentedControl value="dark" onValueChange={onChange} options={options} ariaLabel="Theme" />);
    expect(thumb().style.transform).toBe('translateX(100%)');
    expect(screen.getByRole('radio', { name: 'System' })).toBeDisabled();
  });
});

describe('ScrollArea', () => {
  it('renders its content inside a themed overlay-scrollbar host', () => {
    const { container } = render(
      <ScrollArea className="pane">
        <p>inside</p>
      </ScrollArea>,
    );
    expect(screen.getByText('inside')).toBeInTheDocument();
    expect(container.firstElementChild).toHaveClass('scroll-area', 'pane');
  });
});

import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FloatingToolbar } from './FloatingToolbar';
import { ManagerModalLayout } from './ManagerModalLayout';

describe('FloatingToolbar', () => {
  it('is a named toolbar that leaves the accessibility tree and the tab order while hidden', () => {
    const { rerender } = render(
      <FloatingToolbar visible={false} ariaLabel="Selection" position="right">
        <FloatingToolbar.Badge>3 selected</FloatingToolbar.Badge>
        <FloatingToolbar.Divider />
        <FloatingToolbar.Item><button type="button">Move</button></FloatingToolbar.Item>
      </FloatingToolbar>,
    );
    expect(screen.queryByRole('toolbar')).toBeNull();
    const bar = document.querySelector('.ftoolbar')!;
    expect(bar).toHaveClass('ftoolbar-right');
    expect(bar.hasAttribute('inert')).toBe(true);
    rerender(
      <FloatingToolbar visible ariaLabel="Selection">
        <FloatingToolbar.Badge>3 selected</FloatingToolbar.Badge>
        <FloatingToolbar.Item><button type="button">Move</button></FloatingToolbar.Item>
      </FloatingToolbar>,
    );
    expect(screen.getByRole('toolbar', { name: 'Selection' })).toHaveClass('is-shown', 'ftoolbar-center');
    expect(screen.getByText('3 selected')).toBeInTheDocument();
  });
});

describe('ManagerModalLayout', () => {
  it('titles its navigation and remounts the page (for its cross-fade) only when the page key changes', () => {
    const { rerender } = render(<ManagerModalLayout title="Managers" nav={<button type="button">Tags</button>} pageKey="tags"><p>tag list</p></ManagerModalLayout>);
    expect(screen.getByRole('navigation', { name: 'Managers' })).toContainElement(screen.getByRole('heading', { name: 'Managers' }));
    const first = document.querySelector('.manager-modal-page');
    rerender(<ManagerModalLayout title="Managers" nav={null} pageKey="tags"><p>tag list 2</p></ManagerModalLayout>);
    expect(document.querySelector('.manager-modal-page')).toBe(first);
    rerender(<ManagerModalLayout title="Managers" nav={null} pageKey="creators"><p>creators</p></ManagerModalLayout>);
    expect(document.querySelector('.manager-modal-page')).not.toBe(first);
    expect(document.querySelector('.manager-modal-page')).toHaveAttribute('data-page', 'creators');
  });
});

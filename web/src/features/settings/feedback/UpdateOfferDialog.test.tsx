import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { overlayStack } from '../../../stores/overlayStack';
import { OverlayHost } from '../../../ui/OverlayHost';
import { UpdateOfferDialog } from './UpdateOfferDialog';

afterEach(() => act(() => overlayStack.getState().dismissAll()));

function open() {
  const install = vi.fn();
  const later = vi.fn();
  render(<OverlayHost />);
  act(() => {
    overlayStack.getState().push(
      <UpdateOfferDialog update={{ version: '1.4.0', currentVersion: '1.3.1', notes: 'Faster grid' }} onInstall={install} onLater={later} />,
    );
  });
  return { install, later };
}

describe('UpdateOfferDialog', () => {
  it('names the version, focuses "Update now", and installs once', () => {
    const { install, later } = open();
    expect(screen.getByRole('dialog', { name: 'Update v1.4.0 available' })).toBeInTheDocument();
    expect(screen.getByText('Faster grid')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Update now' })).toHaveFocus();
    act(() => { fireEvent.click(screen.getByRole('button', { name: 'Update now' })); });
    expect(install).toHaveBeenCalledTimes(1);
    expect(later).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['Later', () => fireEvent.click(screen.getByRole('button', { name: 'Later' }))],
  ])('%s closes it as "later"', (_name, close) => {
    const { install, later } = open();
    act(() => { close(); });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(later).toHaveBeenCalledTimes(1);
    expect(install).not.toHaveBeenCalled();
  });
});

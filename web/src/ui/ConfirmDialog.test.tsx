import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { overlayStack } from '../stores/overlayStack';
import { openConfirmDialog } from './ConfirmDialog';
import { OverlayHost } from './OverlayHost';

afterEach(() => act(() => overlayStack.getState().dismissAll()));

function setup(props: Partial<Parameters<typeof openConfirmDialog>[0]> = {}) {
  const onConfirm = props.onConfirm ?? vi.fn();
  const onCancel = vi.fn();
  render(
    <>
      <button type="button">Opener</button>
      <OverlayHost />
    </>,
  );
  const opener = screen.getByRole('button', { name: 'Opener' });
  opener.focus();
  act(() => { openConfirmDialog({ title: 'Delete 3 items?', description: 'They go to the trash.', onCancel, ...props, onConfirm }); });
  return { onConfirm, onCancel, opener };
}

describe('ConfirmDialog', () => {
  it('focuses the confirm button, is named by its title, and confirms and closes', async () => {
    const { onConfirm, onCancel, opener } = setup();
    expect(screen.getByRole('dialog', { name: 'Delete 3 items?' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Delete' })).toHaveFocus();
    await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'Delete' })); });
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(opener).toHaveFocus();
  });

  it.each([
    ['Escape in the dialog', () => fireEvent.keyDown(screen.getByRole('button', { name: 'Delete' }), { key: 'Escape' })],
    ['Escape with the focus outside', () => { (document.body as HTMLElement).focus(); fireEvent.keyDown(window, { key: 'Escape' }); }],
    ['the Cancel button', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['the backdrop', () => fireEvent.click(document.querySelector('.overlay-backdrop')!)],
  ])('%s cancels once and closes', (_name, act_) => {
    const { onConfirm, onCancel } = setup();
    act(act_);
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
    expect(overlayStack.getState().overlays).toHaveLength(0);
  });

  it('with type-to-confirm, the text must match before Enter or the button confirms', async () => {
    const { onConfirm } = setup({ typeToConfirm: 'Holiday', confirmLabel: 'Delete forever' });
    const field = screen.getByLabelText('Type "Holiday" to confirm');
    expect(field).toHaveFocus();
    expect(field).toHaveAttribute('placeholder', 'Holiday');
    const button = screen.getByRole('button', { name: 'Delete forever' });
    expect(button).toBeDisabled();
    fireEvent.change(field, { target: { value: 'holiday' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onConfirm).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: 'Holiday' } });
    expect(button).toBeEnabled();
    await act(async () => { fireEvent.keyDown(field, { key: 'Enter' }); });
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it('uses its own field label when given', () => {
    setup({ typeToConfirm: 'x', typeToConfirmLabel: 'Folder name' });
    expect(screen.getByLabelText('Folder name')).toBeInTheDocument();
  });

  it('while confirming shows "Deleting...", disables both buttons and refuses to close; a failure re-enables it', async () => {
    let fail!: (e: Error) => void;
    const onConfirm = vi.fn(() => new Promise<void>((_resolve, reject) => { fail = reject; }));
    const { onCancel } = setup({ onConfirm });
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    const busy = await screen.findByRole('button', { name: /Deleting\.\.\./ });
    expect(busy).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(document.querySelector('.overlay-backdrop')!);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await act(async () => { fail(new Error('disk gone')); });
    expect(screen.getByRole('button', { name: 'Delete' })).toBeEnabled();
    expect(overlayStack.getState().closeGuard).toBeNull();
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('keeps Tab inside the dialog', () => {
    setup();
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const del = screen.getByRole('button', { name: 'Delete' });
    fireEvent.keyDown(del, { key: 'Tab' });
    expect(cancel).toHaveFocus();
    fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(del).toHaveFocus();
  });
});

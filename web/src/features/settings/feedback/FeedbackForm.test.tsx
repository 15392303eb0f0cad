import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { overlayStack } from '../../../stores/overlayStack';
import { OverlayHost } from '../../../ui/OverlayHost';
import { openFeedbackForm } from './openFeedback';

const host = vi.hoisted(() => ({ sent: [] as Array<Record<string, unknown>>, fail: false, release: null as null | (() => void) }));
vi.mock('../../../libs/feedback', () => ({
  feedbackHost: {
    appVersion: async () => '1.3.1',
    platformName: async () => 'linux',
    locale: async () => 'en-GB',
    send: (record: Record<string, unknown>) =>
      new Promise<void>((resolve, reject) => {
        host.release = () => {
          host.sent.push(record);
          if (host.fail) reject(new Error('Failed to submit feedback: down'));
          else resolve();
        };
      }),
  },
}));
const toasts = vi.hoisted(() => ({ success: [] as unknown[], error: [] as unknown[] }));
vi.mock('../../../ui/toast', () => ({
  toast: { success: (m: unknown) => toasts.success.push(m), error: (m: unknown) => toasts.error.push(m) },
}));

beforeEach(() => {
  host.sent.length = 0;
  host.fail = false;
  host.release = null;
  toasts.success.length = 0;
  toasts.error.length = 0;
});
afterEach(() => act(() => overlayStack.getState().dismissAll()));

function open(initial?: Parameters<typeof openFeedbackForm>[0]) {
  render(<OverlayHost />);
  act(() => openFeedbackForm(initial));
}
const sendButton = () => screen.getByRole('button', { name: /Send Feedback|Sending/ });

describe('FeedbackForm', () => {
  it('opens as a named dialog with the given category and message; a blank message keeps sending off', () => {
    open({ category: 'bug', message: 'Crash in viewer' });
    expect(screen.getByRole('dialog', { name: 'Send Feedback' })).toBeInTheDocument();
    expect(screen.getByRole('radio', { name: 'Bug Report' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByLabelText('Message*')).toHaveValue('Crash in viewer');
    expect(screen.getByLabelText('Message*')).toHaveFocus();
    fireEvent.change(screen.getByLabelText('Message*'), { target: { value: '   ' } });
    expect(sendButton()).toBeDisabled();
    fireEvent.change(screen.getByLabelText('Message*'), { target: { value: 'x' } });
    expect(sendButton()).toBeEnabled();
  });

  it('refuses a bad address in the field and sends nothing', async () => {
    open();
    expect(screen.getByRole('radio', { name: 'General' })).toHaveAttribute('aria-checked', 'true');
    fireEvent.change(screen.getByLabelText('Message*'), { target: { value: 'Hello' } });
    fireEvent.change(screen.getByLabelText('Email (optional)'), { target: { value: 'ann@example.c' } });
    await act(async () => { fireEvent.click(sendButton()); });
    expect(screen.getByRole('alert')).toHaveTextContent('Invalid email address');
    expect(host.release).toBeNull();
  });

  it('sends trimmed texts; while sending Escape cannot close it; success thanks and closes', async () => {
    open();
    fireEvent.click(screen.getByRole('radio', { name: 'Feature Request' }));
    fireEvent.change(screen.getByLabelText('Message*'), { target: { value: '  More keys  ' } });
    fireEvent.change(screen.getByLabelText('Email (optional)'), { target: { value: ' ann@example.org ' } });
    fireEvent.change(screen.getByLabelText('Discord (optional)'), { target: { value: '  ' } });
    await act(async () => { fireEvent.click(sendButton()); });
    expect(sendButton()).toHaveTextContent('Sending...');
    expect(sendButton()).toBeDisabled();
    act(() => { fireEvent.keyDown(window, { key: 'Escape' }); });
    expect(screen.getByRole('dialog', { name: 'Send Feedback' })).toBeInTheDocument();
    await act(async () => { host.release!(); });
    expect(host.sent).toHaveLength(1);
    expect(host.sent[0]).toMatchObject({ category: 'feature', message: 'More keys', email: 'ann@example.org', appVersion: '1.3.1', os: 'linux' });
    expect('discord' in host.sent[0]!).toBe(false);
    expect(host.sent[0]!.metadata).toMatchObject({ locale: 'en-GB' });
    expect(toasts.success).toEqual(['Thank you for your feedback!']);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(overlayStack.getState().closeGuard).toBeNull();
  });

  it('a failure says so and keeps the form and its text', async () => {
    host.fail = true;
    open();
    fireEvent.change(screen.getByLabelText('Message*'), { target: { value: 'Hello' } });
    await act(async () => { fireEvent.click(sendButton()); });
    await act(async () => { host.release!(); });
    expect(toasts.error).toEqual(['Failed to send feedback. Please try again.']);
    expect(screen.getByLabelText('Message*')).toHaveValue('Hello');
    expect(sendButton()).toHaveTextContent('Send Feedback');
    // Not sending any more: Escape closes it again.
    act(() => { fireEvent.keyDown(window, { key: 'Escape' }); });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

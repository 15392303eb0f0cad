import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { canvasFallback, registerFeedbackForm } from '../../../frame/fallbacks';
import { registerUpdateOffer } from '../../../libs/updater';
import { overlayStack } from '../../../stores/overlayStack';
import { OverlayHost } from '../../../ui/OverlayHost';
import { registerUpdatesAndFeedback } from './register';
import { feedbackOfferedStore } from './openFeedback';

const offered = vi.hoisted(() => ({ feedback: true }));
vi.mock('../../../platform/app', () => ({ servicesOffered: async () => ({ updates: false, feedback: offered.feedback }) }));

afterEach(() => {
  act(() => overlayStack.getState().dismissAll());
  registerFeedbackForm(null);
  registerUpdateOffer(null);
});

describe('the crash fallbacks report through the feedback form', () => {
  it('"Report bug" opens the form as a bug with the crash filled in; Cancel closes it', async () => {
    offered.feedback = true;
    await registerUpdatesAndFeedback();
    expect(feedbackOfferedStore.getState().offered).toBe(true);
    render(<>{canvasFallback(new Error('boom'), () => undefined)}<OverlayHost /></>);
    fireEvent.click(screen.getByRole('button', { name: 'Report bug' }));
    expect(screen.getByRole('dialog', { name: 'Send Feedback' })).toBeInTheDocument();
    expect(screen.getByRole('radio', { name: 'Bug Report' })).toHaveAttribute('aria-checked', 'true');
    expect((screen.getByLabelText('Message*') as HTMLTextAreaElement).value).toContain('Error: boom');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a build that names no feedback address offers no "Report bug"', async () => {
    offered.feedback = false;
    await registerUpdatesAndFeedback();
    expect(feedbackOfferedStore.getState().offered).toBe(false);
    render(<>{canvasFallback(new Error('boom'), () => undefined)}<OverlayHost /></>);
    expect(screen.queryByRole('button', { name: 'Report bug' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Try again' })).toBeInTheDocument();
  });
});

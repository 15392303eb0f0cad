import { createElement } from 'react';
import { create } from 'zustand';
import { overlayStack } from '../../../stores/overlayStack';
import { FeedbackForm } from './FeedbackForm';
import type { FeedbackCategory } from './feedbackRecord';

export type { FeedbackCategory } from './feedbackRecord';

/** Whether this build names a feedback address: without one no entry offers the form. */
export const feedbackOfferedStore = create<{ offered: boolean }>(() => ({ offered: false }));
export const useFeedbackOffered = (): boolean => feedbackOfferedStore((s) => s.offered);

/** Opens the feedback form as an overlay, optionally with a category and message filled in. */
export function openFeedbackForm(initial?: { category?: FeedbackCategory; message?: string }): void {
  overlayStack.getState().push(
    createElement(FeedbackForm, {
      initialCategory: initial?.category,
      initialMessage: initial?.message,
      cancellable: true,
      onDone: () => overlayStack.getState().pop(),
    }),
  );
}

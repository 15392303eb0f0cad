import { createElement } from 'react';
import { overlayStack } from '../../../stores/overlayStack';
import { FeedbackForm } from './FeedbackForm';

export type FeedbackCategory = 'bug' | 'feature' | 'general';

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

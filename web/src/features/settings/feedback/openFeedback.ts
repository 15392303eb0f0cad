export type FeedbackCategory = 'bug' | 'feature' | 'general';

/** Opens the feedback form as an overlay, optionally with a category and message filled in. */
export function openFeedbackForm(_initial?: { category?: FeedbackCategory; message?: string }): void {}

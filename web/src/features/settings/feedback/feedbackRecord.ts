// The feedback record: built from the form's fields, trimmed, validated,
// then sent by the back end with the technical context.
import { feedbackHost } from '../../../libs/feedback';

export type FeedbackCategory = 'bug' | 'feature' | 'general';

export const FEEDBACK_CATEGORIES: ReadonlyArray<{ value: FeedbackCategory; label: string }> = [
  { value: 'bug', label: 'Bug Report' },
  { value: 'feature', label: 'Feature Request' },
  { value: 'general', label: 'General' },
];

export interface FeedbackFields { category: FeedbackCategory; message: string; email: string; discord: string }

export interface FeedbackRecord {
  category: FeedbackCategory;
  message: string;
  email?: string;
  discord?: string;
  appVersion: string;
  os: string;
  metadata?: Record<string, string>;
}

// Something, an at sign, something, a dot and at least two more characters
// after the last dot; no white space or second at sign anywhere.
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@.]{2,}$/;

/** An empty address is fine (it is left out); a filled one must look like an address. */
export function isValidEmail(email: string): boolean {
  const t = email.trim();
  return t === '' || EMAIL.test(t);
}

export const canSend = (message: string, sending: boolean): boolean => !sending && message.trim() !== '';

/** The record from the form: texts trimmed, empty optional ones left out. */
export function buildFeedbackRecord(fields: FeedbackFields, appVersion: string, os: string, metadata?: Record<string, string>): FeedbackRecord {
  const record: FeedbackRecord = { category: fields.category, message: fields.message.trim(), appVersion, os };
  const email = fields.email.trim();
  const discord = fields.discord.trim();
  if (email) record.email = email;
  if (discord) record.discord = discord;
  if (metadata) record.metadata = metadata;
  return record;
}

/** The first problem with a record, or null. */
export function validateFeedbackRecord(r: FeedbackRecord): string | null {
  if (!FEEDBACK_CATEGORIES.some((c) => c.value === r.category)) return 'Invalid category';
  if (r.message.length < 1) return 'Message is required';
  if (r.email !== undefined && !isValidEmail(r.email)) return 'Invalid email address';
  if (typeof r.appVersion !== 'string' || typeof r.os !== 'string') return 'Missing application facts';
  return null;
}

function pageMetadata(locale: string): Record<string, string> {
  return {
    locale,
    route: window.location.hash || window.location.pathname,
    screenSize: `${window.screen.width}x${window.screen.height}`,
    windowSize: `${window.innerWidth}x${window.innerHeight}`,
  };
}

/** Sends the form's report; rejects with "Failed to submit feedback: <message>". */
export async function submitFeedback(fields: FeedbackFields): Promise<void> {
  try {
    const [appVersion, os] = await Promise.all([feedbackHost.appVersion(), feedbackHost.platformName()]);
    const record = buildFeedbackRecord(fields, appVersion, os);
    const problem = validateFeedbackRecord(record);
    if (problem) throw new Error(problem);
    record.metadata = pageMetadata(await feedbackHost.locale());
    await feedbackHost.send(record as unknown as Record<string, unknown>);
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : String(error);
    if (message.startsWith('Failed to submit feedback:')) throw new Error(message);
    throw new Error(`Failed to submit feedback: ${message}`);
  }
}

// What the feedback form needs from the host: the program's version and
// platform, the locale, and the sending itself.
import { getVersion } from '../platform/app';
import { sendFeedbackRecord } from '../platform/feedback';
import { locale, platform } from '../platform/os';

export const feedbackHost = {
  appVersion: (): Promise<string> => getVersion(),
  platformName: (): Promise<string> => platform(),
  locale: async (): Promise<string> => (await locale().catch(() => null)) ?? navigator.language ?? '',
  send: (record: Record<string, unknown>): Promise<void> => sendFeedbackRecord(record),
};

import { pluginCall } from './plugin';

/** Hands a feedback record to the back end, which sends it on: the page never talks to the service. */
export async function sendFeedbackRecord(record: Record<string, unknown>): Promise<void> {
  await pluginCall<null>('feedback/send', record);
}

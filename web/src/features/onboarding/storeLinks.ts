// The browser clipper's store pages, offered by onboarding, the checklist and
// the dashboard.
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';

export const STORE_LINKS = [
  { name: 'Chrome', url: 'https://chromewebstore.google.com/search/lumora%20clipper' },
  { name: 'Firefox', url: 'https://addons.mozilla.org/firefox/search/?q=lumora%20clipper' },
  { name: 'Safari', url: 'https://apps.apple.com/search?term=lumora%20clipper' },
] as const;

/** Opens a page (or a mail address) outside the window; a failure is only logged. */
export function openOutside(url: string): void {
  void native().openUrl(url).catch((error: unknown) => logger.warn('[Links] could not open', url, error));
}

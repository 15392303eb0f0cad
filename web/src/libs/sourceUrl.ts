// The one way an item's source address becomes something we open: only web
// pages. A stored `sourceUrl` comes from imported metadata or a web page, so
// `file:`, `javascript:` and custom schemes (which may start programs) are
// refused. Menus and the details panel use this too.
import { native } from './native';

/** A bare "example.com/x" is taken as https; anything else must already be http or https. */
export function openableSourceUrl(raw: unknown): string | null {
  if (typeof raw !== 'string') return null;
  let text = raw.trim();
  if (!text || /[\u0000-\u001f]/.test(text)) return null;
  if (text.startsWith('//')) text = 'https:' + text;
  else if (!/^[a-z][a-z0-9+.-]*:/i.test(text)) text = 'https://' + text;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (!url.hostname) return null;
  return url.href;
}

/** Opens the address in the system browser when it is a web page; false when refused. */
export async function openSourceUrl(raw: unknown): Promise<boolean> {
  const url = openableSourceUrl(raw);
  if (!url) return false;
  await native().openUrl(url);
  return true;
}

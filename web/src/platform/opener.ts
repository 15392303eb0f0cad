import { pluginCall } from './plugin';

// Opening things outside lumora. URLs: http, https, mailto and tel only.
// Paths: folders, and lumora's own data and log files; never programs.

const OPENABLE = /^(https?:|mailto:|tel:)/i;

/** Whether openUrl will accept the URL's scheme. */
export function isOpenableUrl(url: string): boolean {
  return OPENABLE.test(url.trim());
}

export async function openUrl(url: string): Promise<void> {
  await pluginCall<null>('opener/open_url', { url });
}

export async function openPath(path: string): Promise<void> {
  await pluginCall<null>('opener/open_path', { path });
}

/** Shows the item selected in its folder in the file manager. */
export async function revealItemInDir(path: string): Promise<void> {
  await pluginCall<null>('opener/reveal_item_in_dir', { path });
}

import { pluginCall } from './plugin';

// Starting lumora when the user signs in (an XDG autostart entry on Linux).

export function isAutostartEnabled(): Promise<boolean> {
  return pluginCall<boolean>('autostart/is_enabled', {});
}

export async function enableAutostart(): Promise<void> {
  await pluginCall<null>('autostart/enable', {});
}

export async function disableAutostart(): Promise<void> {
  await pluginCall<null>('autostart/disable', {});
}

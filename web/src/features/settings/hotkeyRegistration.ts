// Before a new screenshot hotkey is stored it is registered once: a key
// another program holds, or one the system refuses, is reported and the old
// hotkey stays. Where no global shortcut can be made at all (Wayland, a
// browser tab) the key is stored and works while the window has the focus.
import { logger } from '../../libs/logger';
import { isUnavailable, register } from '../../platform/globalShortcut';
import { takeScreenshot } from '../intake';

/** Null when the hotkey can be stored, else the text the field shows. */
export async function checkHotkey(combo: string): Promise<string | null> {
  try {
    await register(combo, (e) => {
      if (e.state === 'Pressed') void takeScreenshot();
    });
    return null;
  } catch (error) {
    if (isUnavailable(error)) return null;
    const text = error instanceof Error ? error.message : String(error);
    logger.warn(`[Settings] Hotkey "${combo}" refused: ${text}`);
    if (text.includes('already registered')) return `"${combo}" is already in use by another app. Try another combination.`;
    return `"${combo}" could not be registered. Try another combination.`;
  }
}

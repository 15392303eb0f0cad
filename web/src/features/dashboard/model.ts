// The dashboard's pure parts: the greeting, the key hint, the swatches, the
// stored home background and the count texts.
import { useAppStore } from '../../stores/appStore';

export function greetingAt(date: Date): string {
  const h = date.getHours();
  if (h < 12) return 'Good morning';
  if (h < 18) return 'Good afternoon';
  return 'Good evening';
}

/** "<greeting>, <name>"; a user without a name is "there". */
export function greetingLine(date: Date, name: string | null | undefined): string {
  const who = typeof name === 'string' && name.trim() !== '' ? name.trim() : 'there';
  return `${greetingAt(date)}, ${who}`;
}

export function searchKeyHint(platform: string): string {
  return `${/Mac|iPhone|iPad/.test(platform) ? '⌘' : 'Ctrl'} K`;
}

export const SWATCHES = [
  { name: 'indigo', hex: '#6366f1' }, { name: 'blue', hex: '#3b82f6' }, { name: 'cyan', hex: '#06b6d4' }, { name: 'teal', hex: '#14b8a6' },
  { name: 'emerald', hex: '#10b981' }, { name: 'green', hex: '#22c55e' }, { name: 'lime', hex: '#84cc16' }, { name: 'amber', hex: '#f59e0b' },
  { name: 'orange', hex: '#f97316' }, { name: 'red', hex: '#ef4444' }, { name: 'pink', hex: '#ec4899' }, { name: 'fuchsia', hex: '#d946ef' },
  { name: 'purple', hex: '#a855f7' }, { name: 'gray', hex: '#6b7280' }, { name: 'black', hex: '#000000' }, { name: 'white', hex: '#ffffff' },
] as const;

export const DEFAULT_SWATCH = SWATCHES[0].hex;

export type HomeBackgroundConfig =
  | { mode: 'none' }
  | { mode: 'color'; colorHex: string }
  | { mode: 'image'; imageId: string; thumbnailExt: string | null };

export const homeBackgroundKey = (workspaceId: string): string => `home-background-${workspaceId}`;

const HEX = /^#[0-9a-fA-F]{6}$/;

/** A stored value as a background; anything unreadable is "none". */
export function readHomeBackground(value: unknown): HomeBackgroundConfig {
  const v = value as Partial<Record<string, unknown>> | null | undefined;
  if (v?.mode === 'color' && typeof v.colorHex === 'string' && HEX.test(v.colorHex)) return { mode: 'color', colorHex: v.colorHex };
  if (v?.mode === 'image' && typeof v.imageId === 'string' && v.imageId) {
    return { mode: 'image', imageId: v.imageId, thumbnailExt: typeof v.thumbnailExt === 'string' && v.thumbnailExt ? v.thumbnailExt : null };
  }
  return { mode: 'none' };
}

export function useHomeBackground(workspaceId: string): { config: HomeBackgroundConfig; setConfig: (c: HomeBackgroundConfig) => void } {
  const raw = useAppStore((s) => s.data[homeBackgroundKey(workspaceId)]);
  return { config: readHomeBackground(raw), setConfig: (c) => useAppStore.getState().setData(homeBackgroundKey(workspaceId), c) };
}

export const WHATS_NEW_SEEN_KEY = 'home-whats-new-seen';

/** The dot shows while the newest release is not the one last opened. */
export function showsWhatsNewDot(current: string, seen: unknown): boolean {
  return seen !== current;
}

/** A count in the user's grouping, "—" when it could not be read, "…" while it loads. */
export function countText(value: number | undefined, failed: boolean, locale?: string): string {
  if (failed) return '—';
  if (value === undefined) return '…';
  return value.toLocaleString(locale);
}

/** The radial glow of a colour background: the hex at 25% opacity ("40"). */
export function glowOf(hex: string): string {
  return `radial-gradient(ellipse at 50% -20%, ${hex}40, transparent 70%)`;
}

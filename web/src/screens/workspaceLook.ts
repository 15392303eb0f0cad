// How a workspace card looks: its background and icon from the workspace's
// dashboard settings, with a gradient of its own when none is set.
import { thumbnailUrl } from '../libs/roots';
import type { Workspace } from '../libs/schema';
import { dataRootOf } from '../stores/workspaceStore';

export const backgroundKey = (workspaceId: string): string => 'home-background-' + workspaceId;
export const iconKey = (workspaceId: string): string => 'workspace-icon-' + workspaceId;

export type CardBackground =
  | { kind: 'image'; url: string }
  | { kind: 'color'; color: string }
  | { kind: 'gradient'; from: string; to: string };

export type CardIcon =
  | { kind: 'image'; url: string }
  | { kind: 'emoji'; char: string }
  | { kind: 'letter'; letter: string; color: string };

type Config = Record<string, unknown> | null | undefined;
const HEX = /^#[0-9a-f]{3,8}$/i;
const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const extOf = (v: unknown): string => (typeof v === 'string' && /^[a-z0-9]{1,5}$/i.test(v) ? v : 'webp');

function hueOf(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (h * 31 + id.charCodeAt(i)) >>> 0;
  return h % 360;
}

/** Two colours that stay the same for a workspace id. */
export function idGradient(id: string): { from: string; to: string } {
  const h = hueOf(id);
  return { from: `hsl(${h} 65% 55%)`, to: `hsl(${(h + 48) % 360} 70% 40%)` };
}

export function cardBackground(workspace: Workspace, config: Config): CardBackground {
  const mode = config?.mode;
  const imageId = text(config?.imageId);
  if (mode === 'image' && imageId) {
    return { kind: 'image', url: thumbnailUrl(dataRootOf(workspace), imageId, extOf(config?.thumbnailExt)) };
  }
  const color = text(config?.colorHex);
  if (mode === 'color' && color && HEX.test(color)) return { kind: 'color', color };
  return { kind: 'gradient', ...idGradient(workspace.id) };
}

export function cardIcon(workspace: Workspace, config: Config): CardIcon {
  const mode = config?.mode;
  const imageId = text(config?.imageId);
  if (mode === 'image' && imageId) {
    return { kind: 'image', url: thumbnailUrl(dataRootOf(workspace), imageId, extOf(config?.thumbnailExt)) };
  }
  const char = text(config?.char);
  if (mode === 'emoji' && char) return { kind: 'emoji', char };
  const color = text(config?.colorHex);
  const letter = (workspace.name.trim()[0] ?? '?').toUpperCase();
  return { kind: 'letter', letter, color: mode === 'color' && color && HEX.test(color) ? color : idGradient(workspace.id).from };
}

/** CSS for a background; image URLs are quoted so no path can break out. */
export function backgroundCss(bg: CardBackground | CardIcon): string | undefined {
  if (bg.kind === 'image') return `url(${JSON.stringify(bg.url)})`;
  if (bg.kind === 'gradient') return `linear-gradient(135deg, ${bg.from}, ${bg.to})`;
  if (bg.kind === 'color' || bg.kind === 'letter') return bg.color;
  return undefined;
}

// The workspace's 28 px tile: an image, an emoji, a colour or its initial.
import { useState } from 'react';
import { hueFromName } from '../../libs/format';
import { thumbnailUrl } from '../../libs/roots';
import type { Workspace } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { dataRootOf } from '../../stores/workspaceStore';

export type WorkspaceIconConfig =
  | { mode: 'default' }
  | { mode: 'image'; imageId: string; thumbnailExt?: string }
  | { mode: 'emoji'; char: string }
  | { mode: 'color'; colorHex: string };

export const workspaceIconKey = (workspaceId: string): string => `workspace-icon-${workspaceId}`;

export function readIconConfig(value: unknown): WorkspaceIconConfig {
  const v = value as Partial<Record<string, unknown>> | null | undefined;
  if (v?.mode === 'image' && typeof v.imageId === 'string') return { mode: 'image', imageId: v.imageId, ...(typeof v.thumbnailExt === 'string' ? { thumbnailExt: v.thumbnailExt } : {}) };
  if (v?.mode === 'emoji' && typeof v.char === 'string' && v.char) return { mode: 'emoji', char: v.char };
  if (v?.mode === 'color' && typeof v.colorHex === 'string') return { mode: 'color', colorHex: v.colorHex };
  return { mode: 'default' };
}

/** Dark letters on light colours, white otherwise (and on colours without six hex digits). */
export function letterColorOn(hex: string): string {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(hex.trim());
  if (!m) return '#ffffff';
  const n = parseInt(m[1]!, 16);
  const lum = (0.299 * ((n >> 16) & 255) + 0.587 * ((n >> 8) & 255) + 0.114 * (n & 255)) / 255;
  return lum > 0.6 ? '#111827' : '#ffffff';
}

export const initialOf = (name: string | undefined): string => (name ?? '').trim().charAt(0).toUpperCase() || '?';

export function useWorkspaceIcon(workspaceId: string): { config: WorkspaceIconConfig; setConfig: (c: WorkspaceIconConfig) => void } {
  const raw = useAppStore((s) => s.data[workspaceIconKey(workspaceId)]);
  return { config: readIconConfig(raw), setConfig: (c) => useAppStore.getState().setData(workspaceIconKey(workspaceId), c) };
}

export function WorkspaceIcon({ workspace, hueDeg }: { workspace: Workspace; hueDeg?: number }) {
  const { config } = useWorkspaceIcon(workspace.id);
  const [failed, setFailed] = useState<string | null>(null);
  const hue = hueDeg ?? hueFromName(workspace.id);
  const tile = (style: React.CSSProperties, content: React.ReactNode) => <span className="ws-icon" style={style} aria-hidden>{content}</span>;
  if (config.mode === 'image' && failed !== config.imageId) {
    const url = thumbnailUrl(dataRootOf(workspace), config.imageId, config.thumbnailExt ?? 'webp');
    return tile({}, <img src={url} alt="" onError={() => setFailed(config.imageId)} />);
  }
  if (config.mode === 'emoji') return tile({ background: 'rgb(var(--color-muted) / 0.15)' }, <span className="ws-emoji">{config.char}{'\uFE0F'}</span>);
  if (config.mode === 'color') return tile({ background: config.colorHex, color: letterColorOn(config.colorHex) }, initialOf(workspace.name));
  return tile({ background: `hsl(${hue} 52% 48%)`, color: '#ffffff' }, initialOf(workspace.name));
}

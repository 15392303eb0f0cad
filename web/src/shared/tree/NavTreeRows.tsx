// The navigator's folder and canvas rows, and a folder's look (icon and
// background) from its customization.
import { useMemo } from 'react';
import type { z } from 'zod';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { joinPath } from '../../libs/db/paths';
import { queryKeys } from '../../libs/db/queryKeys';
import { useDbQuery } from '../../libs/db/useDb';
import { colorLabelHex } from '../../libs/format';
import { logger } from '../../libs/logger';
import { thumbnailUrl } from '../../libs/roots';
import { FolderCustomization, type Entity } from '../../libs/schema';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { Icon } from '../../ui/icons';
import { IconButton } from '../../ui/IconButton';
import { openCanvasContextMenu, openCreateNewMenu, openFolderContextMenu, openItemActionsMenu, toggleInLinkBasketOnContextMenu } from '../items/menus';
import { TreeItemDnd } from '../items/treeBindings';
import { TreeRow } from './TreeRow';
import type { NavTreeNode } from './treeModel';
import type { HoistProps } from './VirtualTree';

import { canvasDisplayName } from './treeModel';
import { formatCount } from '../../libs/format';

export { canvasDisplayName };

/** The customization of a folder or canvas; unreadable text or a schema failure reads as none. */
export function readCustomization(value: unknown): Customization | null {
  if (value === null || value === undefined || value === '') return null;
  let parsed: unknown = value;
  if (typeof value === 'string') {
    try {
      parsed = JSON.parse(value);
    } catch {
      logger.warn('[customization] failed to parse JSON');
      return null;
    }
  }
  const result = FolderCustomization.safeParse(parsed);
  if (!result.success) {
    logger.warn('[customization] schema validation failed');
    return null;
  }
  return result.data;
}
type Customization = z.infer<typeof FolderCustomization>;

function useThumbExt(id: string | null, key: 'coverImageExt' | 'bgImageExt'): string | undefined {
  const { data } = useDbQuery<Record<string, string>>({
    queryKey: key === 'coverImageExt' ? queryKeys.coverImageExt(id) : queryKeys.bgImageExt(id),
    queryFn: (db) => db.getThumbnailExts([id!]),
    enabled: Boolean(id),
  });
  return id ? data?.[id] : undefined;
}

export function useFolderAppearance(entity: Entity, workspacePath: string): { emoji?: string; coverUrl?: string; backgroundImageUrl?: string; backgroundColorHex?: string } {
  const c = useMemo(() => readCustomization(entity.customization), [entity.customization]);
  const coverId = c?.icon?.mode === 'cover' && typeof entity.coverImageId === 'string' ? entity.coverImageId : null;
  const bgId = c?.background === 'image' && entity.kind === 'directory' && typeof entity.backgroundImageId === 'string' ? entity.backgroundImageId : null;
  const coverExt = useThumbExt(coverId, 'coverImageExt');
  const bgExt = useThumbExt(bgId, 'bgImageExt');
  const out: { emoji?: string; coverUrl?: string; backgroundImageUrl?: string; backgroundColorHex?: string } = {};
  if (c?.icon?.mode === 'emoji') out.emoji = c.icon.char;
  if (coverId && workspacePath) out.coverUrl = thumbnailUrl(workspacePath, coverId, coverExt ?? 'webp');
  if (bgId && workspacePath) out.backgroundImageUrl = thumbnailUrl(workspacePath, bgId, bgExt ?? 'webp');
  else if (c?.background === 'colorLabel') {
    const hex = colorLabelHex(entity.colorLabel);
    if (hex) out.backgroundColorHex = hex;
  }
  return out;
}

function FolderIcon({ emoji, coverUrl, open }: { emoji?: string; coverUrl?: string; open?: boolean }) {
  if (emoji) return <span className="tree-emoji">{emoji}</span>;
  if (coverUrl) {
    return <img className="tree-cover" src={coverUrl} alt="" onError={(e) => { e.currentTarget.style.display = 'none'; }} />;
  }
  return <Icon name={open ? 'folderOpen' : 'folder'} size={16} />;
}

interface RowProps { node: NavTreeNode; depth: number; locked: boolean; primaryRootId: string; onToggle: (id: string) => void; onExpand: (id: string) => void; hoist: HoistProps }

const fullPathOf = (e: Entity): string => joinPath(String(e.path ?? '/'), String(e.name ?? ''));

export function DirectoryTreeRow({ node, depth, locked, primaryRootId, onToggle, onExpand, hoist }: RowProps) {
  const nav = useAppNavigation();
  const workspace = workspaceStore((s) => s.workspace);
  const workspacePath = workspace ? dataRootOf(workspace) : '';
  const e = node.data;
  const look = useFolderAppearance(e, workspacePath);
  const fullPath = fullPathOf(e);
  const rowRoot = e.rootId || primaryRootId;
  const pageRoot = nav.currentRootId || primaryRootId;
  const selected = nav.currentPage === 'file-browser' && nav.currentFilePath === fullPath && rowRoot === pageRoot;

  const open = () => {
    if (locked) return;
    nav.navigateToFile(String(e.path ?? '/'), String(e.name ?? ''), null, null, { rootId: rowRoot === primaryRootId ? null : rowRoot });
    onExpand(e.id);
  };
  const at = { path: fullPath, rootId: e.rootId ?? null, directoryId: e.id };
  const menu = (ev: React.MouseEvent) => {
    if (locked) return;
    if (toggleInLinkBasketOnContextMenu(ev, e.id, { thumbUrl: look.coverUrl ?? '', name: String(e.name ?? ''), kind: 'directory' })) return;
    const isHoisted = hoist.hoistedNodeId === e.id;
    openFolderContextMenu(ev, {
      entity: e, at,
      hoist: { enabled: Boolean(hoist.enableHoist), hoisted: isHoisted, hoist: () => hoist.onHoist?.(e.id), unhoist: () => hoist.onUnhoist?.() },
    });
  };
  const createHere = (ev: React.MouseEvent) => {
    ev.stopPropagation();
    const r = (ev.currentTarget as HTMLElement).getBoundingClientRect();
    openCreateNewMenu(r.left, r.bottom + 4, at, `folder-create-${e.id}`);
  };
  const actionsHere = (ev: React.MouseEvent) => {
    ev.stopPropagation();
    const r = (ev.currentTarget as HTMLElement).getBoundingClientRect();
    openItemActionsMenu(r.left, r.bottom + 4, e, `folder-options-${e.id}`);
  };
  const name = String(e.name ?? '');
  return (
    <TreeItemDnd entity={e} locked={locked}>
    <TreeRow
      depth={depth}
      label={name}
      icon={<FolderIcon emoji={look.emoji} coverUrl={look.coverUrl} open={node.expanded} />}
      expandable={node.hasTreeChildren}
      expanded={node.expanded}
      onToggle={() => onToggle(e.id)}
      onSelect={open}
      selected={selected}
      disabled={locked}
      badge={node.childCount && node.childCount > 0 ? formatCount(node.childCount) : undefined}
      onContextMenu={menu}
      backgroundImageUrl={look.backgroundImageUrl}
      backgroundColorHex={look.backgroundColorHex}
      actions={locked ? undefined : (
        <>
          <IconButton icon="plus" size="xs" tooltip="Create new" ariaLabel={`Create new in ${name}`} onClick={createHere} />
          <IconButton icon="moreHorizontal" size="xs" tooltip="Actions" ariaLabel={`Actions for ${name}`} onClick={actionsHere} />
        </>
      )}
    >
      {name}
    </TreeRow>
    </TreeItemDnd>
  );
}

export function CanvasTreeRow({ node, depth, locked }: RowProps) {
  const nav = useAppNavigation();
  const e = node.data;
  const name = canvasDisplayName(e.name);
  const menu = (ev: React.MouseEvent) => {
    if (locked) return;
    if (toggleInLinkBasketOnContextMenu(ev, e.id, { thumbUrl: '', name, kind: 'canvas' })) return;
    openCanvasContextMenu(ev, { entity: e });
  };
  const actionsHere = (ev: React.MouseEvent) => {
    ev.stopPropagation();
    const r = (ev.currentTarget as HTMLElement).getBoundingClientRect();
    openItemActionsMenu(r.left, r.bottom + 4, e, `canvas-options-${e.id}`);
  };
  return (
    <TreeItemDnd entity={e} locked={locked}>
    <TreeRow
      depth={depth}
      label={name}
      icon={<Icon name="canvas" size={16} />}
      onSelect={() => { if (!locked) nav.go(`/canvas/${encodeURIComponent(e.id)}`); }}
      selected={nav.route.startsWith(`/canvas/${encodeURIComponent(e.id)}`)}
      disabled={locked}
      onContextMenu={menu}
      actions={locked ? undefined : <IconButton icon="moreHorizontal" size="xs" tooltip="Actions" ariaLabel={`Actions for ${name}`} onClick={actionsHere} />}
    >
      {name}
    </TreeRow>
    </TreeItemDnd>
  );
}

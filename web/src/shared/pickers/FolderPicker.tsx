// The modal in which a destination folder or root, or a set of folders, is chosen.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { joinPath } from '../../libs/db/paths';
import { queryKeys } from '../../libs/db/queryKeys';
import { useDbQuery } from '../../libs/db/useDb';
import { rootLabel, type RootEntry } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { useContentRoots } from '../../libs/useContentRoots';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { Icon } from '../../ui/icons';
import { IconButton } from '../../ui/IconButton';
import { PersistedScrollbar } from '../../ui/PersistedScrollbar';
import { CreateFolderForm } from '../items/CreateFolderForm';
import { canvasDisplayName } from '../tree/treeModel';
import {
  buildPickerTree, folderCheckState, folderKey, hiddenSet, RECENT_PICKS_KEY, rootCheckState, rootKey, searchFolders, toggleFolder,
  toggleRoot, withRecentPick, type CheckState, type RecursiveSelection,
} from './pickerModel';
import { TreeRow } from '../tree/TreeRow';
import { ancestorIds, buildTreeMaps, type NavTreeNode } from '../tree/treeModel';
import { VirtualTree } from '../tree/VirtualTree';
import '../tree/tree.css';

const PICKER_PROJECTION = ['name', 'path', 'parentId', 'rootId', 'kind', 'fileType', 'workspaceId', 'customization', 'coverImageId', 'colorLabel'];
const WORKSPACE_ROOT = '__workspace_root__';

export function useFolderPickerTree(o: { workspaceId: string; showCanvases?: boolean; countImages?: boolean; excludeIds?: string[]; initialExpandedIds?: string[]; roots?: RootEntry[] }) {
  const ws = o.workspaceId;
  const dirs = useDbQuery<Entity[]>({ queryKey: queryKeys.folderPickerAllDirs(ws), queryFn: (db) => db.get.many.directory({ workspaceId: ws }, PICKER_PROJECTION), enabled: Boolean(ws) });
  const canvases = useDbQuery<Entity[]>({ queryKey: queryKeys.folderPickerCanvases(ws), queryFn: (db) => db.get.many.canvas({ workspaceId: ws }, PICKER_PROJECTION), enabled: Boolean(ws) && Boolean(o.showCanvases) });
  const images = useDbQuery<Entity[]>({ queryKey: ['entities', 'files', 'pickerImages', ws], queryFn: (db) => db.get.many.image({ workspaceId: ws }, ['parentId']), enabled: Boolean(ws) && Boolean(o.countImages) });
  const [expandedIds, setExpandedIds] = useState<Set<string>>(() => new Set(o.initialExpandedIds ?? []));
  const [collapsedRoots, setCollapsedRoots] = useState<Set<string>>(() => new Set());
  const excludeKey = (o.excludeIds ?? []).join(',');
  const tree = useMemo(() => buildPickerTree({
    directories: dirs.data ?? [], canvases: o.showCanvases ? canvases.data ?? [] : [], images: images.data ?? [], excludeIds: o.excludeIds ?? [],
    roots: o.roots ?? [], isExpanded: (id) => expandedIds.has(id), isRootCollapsed: (id) => collapsedRoots.has(id),
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }), [dirs.data, canvases.data, images.data, excludeKey, o.roots, o.showCanvases, expandedIds, collapsedRoots]);
  const toggleExpand = useCallback((id: string, isRoot = false) => {
    const flip = (s: Set<string>) => { const n = new Set(s); if (n.has(id)) n.delete(id); else n.add(id); return n; };
    if (isRoot) setCollapsedRoots(flip);
    else setExpandedIds(flip);
  }, []);
  return {
    nodes: tree.nodes, allDirectories: dirs.data ?? [], allCanvases: canvases.data ?? [], isLoading: dirs.isLoading || !dirs.isSuccess, loaded: dirs.isSuccess, toggleExpand, expandedIds, setExpandedIds,
  };
}

export interface PickedFolder { id: string; name: string; path: string; rootId: string; hasChildren?: boolean; isRoot?: boolean }

export interface FolderPickerProps {
  title?: string;
  excludeIds?: string[];
  disabledIds?: string[];
  allowRoot?: boolean;
  initialSelectedId?: string | null;
  onSelect?: (folder: Entity | null, rootId: string) => void;
  multiSelect?: boolean;
  recursive?: boolean;
  initialSelectedIds?: string[];
  initialExcludedIds?: string[];
  onSelectMany?: (result: { included: PickedFolder[]; excluded: PickedFolder[] }) => void;
}

export function openFolderPicker(props: FolderPickerProps): void {
  overlayStack.getState().push(<FolderPicker {...props} />);
}

type Choice = { kind: 'root'; id: string } | { kind: 'folder'; id: string } | null;

export function FolderPicker(p: FolderPickerProps) {
  const workspace = workspaceStore((s) => s.workspace);
  const ws = workspace?.id ?? '';
  const roots = useContentRoots();
  const primary = roots[0]?.id ?? ws;
  const multi = Boolean(p.multiSelect);
  const recursive = multi && Boolean(p.recursive);
  const tree = useFolderPickerTree({ workspaceId: ws, excludeIds: p.excludeIds ?? [], roots });
  const maps = useMemo(() => buildTreeMaps(tree.allDirectories, []), [tree.allDirectories]);
  const hidden = useMemo(() => hiddenSet(tree.allDirectories, p.excludeIds ?? []), [tree.allDirectories, p.excludeIds]);
  const [search, setSearch] = useState('');
  const [choice, setChoice] = useState<Choice>(() => (p.initialSelectedId ? { kind: 'folder', id: p.initialSelectedId } : null));
  const [chosen, setChosen] = useState<Set<string>>(() => new Set(p.initialSelectedIds ?? []));
  const [sel, setSel] = useState<RecursiveSelection>({ included: new Set(), excluded: new Set() });
  const [creating, setCreating] = useState<{ path: string; rootId: string | null; menuId: string } | null>(null);
  const [viewport, setViewport] = useState<HTMLElement | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  useEffect(() => searchRef.current?.focus(), []);

  // Once the folders are in: open the way to the initial choices, and key the recursive ones.
  const seeded = useRef(false);
  useEffect(() => {
    if (seeded.current || !tree.loaded) return;
    seeded.current = true;
    const initial = [...(p.initialSelectedId ? [p.initialSelectedId] : []), ...(p.initialSelectedIds ?? []), ...(p.initialExcludedIds ?? [])];
    const open = new Set(tree.expandedIds);
    for (const id of initial) for (const a of ancestorIds(maps, id)) open.add(a);
    tree.setExpandedIds(open);
    if (recursive) {
      const keyOf = (id: string) => {
        const e = maps.byId.get(id);
        if (e) return folderKey(e, primary);
        return roots.some((r) => r.id === id) ? rootKey(id) : null;
      };
      setSel({
        included: new Set((p.initialSelectedIds ?? []).map(keyOf).filter((k): k is string => k !== null)),
        excluded: new Set((p.initialExcludedIds ?? []).map(keyOf).filter((k): k is string => k !== null)),
      });
    }
  }, [tree.loaded, tree.allDirectories, maps, primary, roots, recursive, p.initialSelectedId, p.initialSelectedIds, p.initialExcludedIds, tree]);

  // Recent picks, dropping ids whose folders are gone.
  const recentMap = useAppStore((s) => s.data[RECENT_PICKS_KEY] as Record<string, string[]> | undefined);
  const recentIds = useMemo(() => (Array.isArray(recentMap?.[ws]) ? recentMap![ws]! : []), [recentMap, ws]);
  const recent = useDbQuery<Entity[]>({
    queryKey: queryKeys.recentPicks(ws, recentIds.join(',')),
    queryFn: async (db) => {
      const found = await Promise.all(recentIds.map((id) => db.get.directory(id).catch(() => null)));
      const live = found.filter((e): e is Entity => Boolean(e) && !(e as Entity).deletedAt);
      if (live.length !== recentIds.length) {
        const keep = recentIds.filter((id) => live.some((e) => e.id === id));
        const map = useAppStore.getState().data[RECENT_PICKS_KEY] as Record<string, string[]> | undefined;
        useAppStore.getState().setData(RECENT_PICKS_KEY, { ...(map ?? {}), [ws]: keep });
      }
      return live.filter((e) => !hidden.has(e.id));
    },
    enabled: Boolean(ws) && recentIds.length > 0,
  });

  const close = () => overlayStack.getState().pop();
  const disabled = new Set(p.disabledIds ?? []);
  const isDisabled = (c: Choice): boolean => {
    if (!c) return false;
    if (c.kind === 'root') return disabled.has(c.id) || (c.id === primary && disabled.has(WORKSPACE_ROOT));
    return disabled.has(c.id);
  };

  const chooseFolder = (e: Entity) => {
    if (recursive) setSel((s) => toggleFolder(s, folderKey(e, primary)));
    else if (multi) setChosen((s) => { const n = new Set(s); if (n.has(e.id)) n.delete(e.id); else n.add(e.id); return n; });
    else setChoice({ kind: 'folder', id: e.id });
  };
  const rootState = (r: RootEntry): CheckState => {
    if (recursive) {
      const tops = tree.allDirectories.filter((d) => !d.parentId && (d.rootId || primary) === r.id && !hidden.has(d.id));
      return rootCheckState(r.id, sel, tops.map((d) => folderCheckState(folderKey(d, primary), sel.included, sel.excluded)));
    }
    return chosen.has(r.id);
  };
  const chooseRoot = (r: RootEntry) => {
    if (recursive) setSel((s) => toggleRoot(s, r.id, rootState(r) === true));
    else if (multi) setChosen((s) => { const n = new Set(s); if (n.has(r.id)) n.delete(r.id); else n.add(r.id); return n; });
    else if (p.allowRoot ?? true) setChoice({ kind: 'root', id: r.id });
  };

  const pushRecent = (id: string) => {
    const map = useAppStore.getState().data[RECENT_PICKS_KEY] as Record<string, string[]> | undefined;
    useAppStore.getState().setData(RECENT_PICKS_KEY, withRecentPick(map, ws, id));
  };
  const picked = (e: Entity): PickedFolder => ({
    id: e.id, name: String(e.name ?? ''), path: String(e.path ?? '/'), rootId: e.rootId || primary,
    hasChildren: tree.allDirectories.some((d) => d.parentId === e.id),
  });
  const pickedRoot = (r: RootEntry): PickedFolder => ({
    id: r.id, name: rootLabel(r, roots), path: '', rootId: r.id, isRoot: true, hasChildren: tree.allDirectories.some((d) => !d.parentId && (d.rootId || primary) === r.id),
  });

  const multiCount = recursive ? sel.included.size : chosen.size;
  const canConfirm = multi ? multiCount > 0 : choice !== null && !isDisabled(choice);
  const confirm = () => {
    if (!canConfirm) return;
    if (multi) {
      let includedRoots: RootEntry[];
      let includedFolders: Entity[];
      let excludedFolders: Entity[] = [];
      if (recursive) {
        includedRoots = roots.filter((r) => sel.included.has(rootKey(r.id)));
        const byKey = new Map(tree.allDirectories.map((d) => [folderKey(d, primary), d] as const));
        includedFolders = [...sel.included].map((k) => byKey.get(k)).filter((d): d is Entity => Boolean(d));
        excludedFolders = [...sel.excluded].map((k) => byKey.get(k)).filter((d): d is Entity => Boolean(d));
      } else {
        includedRoots = roots.filter((r) => chosen.has(r.id));
        includedFolders = tree.allDirectories.filter((d) => chosen.has(d.id));
      }
      for (const f of includedFolders) pushRecent(f.id);
      p.onSelectMany?.({
        included: [...includedRoots.map(pickedRoot), ...includedFolders.map(picked)],
        excluded: excludedFolders.map((e) => ({ id: e.id, name: String(e.name ?? ''), path: String(e.path ?? '/'), rootId: e.rootId || primary })),
      });
    } else if (choice?.kind === 'root') {
      p.onSelect?.(null, choice.id);
    } else if (choice) {
      const folder = maps.byId.get(choice.id);
      if (!folder) return;
      pushRecent(folder.id);
      p.onSelect?.(folder, folder.rootId || primary);
    }
    close();
  };

  const label = (() => {
    if (multi) return multiCount > 0 ? `${multiCount} selected` : '';
    if (!choice) return '';
    if (choice.kind === 'root') { const r = roots.find((x) => x.id === choice.id); return r ? rootLabel(r, roots) : ''; }
    return String(maps.byId.get(choice.id)?.name ?? '');
  })();

  const startCreate = (path: string, rootId: string | null, menuId: string) => setCreating({ path, rootId, menuId });
  const createHereFromToolbar = () => {
    if (choice?.kind === 'folder') {
      const f = maps.byId.get(choice.id);
      if (f) { startCreate(joinPath(String(f.path ?? '/'), String(f.name ?? '')), f.rootId ?? null, 'picker-create-folder'); return; }
    }
    startCreate('/', choice?.kind === 'root' ? choice.id : null, 'picker-create-folder');
  };

  const renderItem = (node: NavTreeNode, depth: number) => {
    if (node.type === 'root') {
      const r = node.root as RootEntry;
      const state = multi ? rootState(r) : undefined;
      return (
        <TreeRow depth={depth} label={rootLabel(r, roots)} icon={<Icon name="hardDrive" size={16} />} expandable={node.hasTreeChildren} expanded={node.expanded}
          onToggle={() => tree.toggleExpand(r.id, true)} onSelect={() => chooseRoot(r)} selected={!multi && choice?.kind === 'root' && choice.id === r.id}
          checkbox={state} testId="picker-root-row"
          actions={<IconButton icon="folderPlus" size="xs" tooltip="New folder" ariaLabel={`New folder in ${rootLabel(r, roots)}`} onClick={(e) => { e.stopPropagation(); startCreate('/', r.id, `picker-create-root-${r.id}`); }} />}>
          {rootLabel(r, roots)}
        </TreeRow>
      );
    }
    const e = node.data;
    const name = node.type === 'canvas' ? canvasDisplayName(e.name) : String(e.name ?? '');
    const state: CheckState | undefined = recursive ? folderCheckState(folderKey(e, primary), sel.included, sel.excluded) : multi ? chosen.has(e.id) : undefined;
    return (
      <TreeRow depth={depth} label={name} icon={<Icon name={node.expanded ? 'folderOpen' : 'folder'} size={16} />} expandable={node.hasTreeChildren} expanded={node.expanded}
        onToggle={() => tree.toggleExpand(e.id)} onSelect={() => chooseFolder(e)} selected={!multi && choice?.kind === 'folder' && choice.id === e.id}
        checkbox={state} badge={node.childCount && node.childCount > 0 ? node.childCount : undefined} testId="picker-folder-row"
        actions={<IconButton icon="folderPlus" size="xs" tooltip="New folder" ariaLabel={`New folder in ${name}`} onClick={(ev) => { ev.stopPropagation(); startCreate(joinPath(String(e.path ?? '/'), String(e.name ?? '')), e.rootId ?? null, `picker-tree-create-${e.id}`); }} />}>
        {name}
      </TreeRow>
    );
  };

  const results = useMemo(() => searchFolders(tree.allDirectories, hidden, search), [tree.allDirectories, hidden, search]);
  const pathOf = (e: Entity) => joinPath(String(e.path ?? '/'), String(e.name ?? ''));
  const resultRow = (e: Entity) => {
    const selected = multi ? (recursive ? folderCheckState(folderKey(e, primary), sel.included, sel.excluded) === true : chosen.has(e.id)) : choice?.kind === 'folder' && choice.id === e.id;
    return (
      <button key={e.id} type="button" className={`picker-result${selected ? ' picker-result-selected' : ''}`} onClick={() => chooseFolder(e)}
        aria-pressed={selected} data-testid="picker-result">
        <span className="ellipsis">{String(e.name ?? '')}</span>
        <span className="picker-result-path ellipsis">{pathOf(e)}</span>
      </button>
    );
  };

  return (
    <div className="picker" data-testid="folder-picker"
      onKeyDown={(e) => {
        if (creating) return;
        if (e.key === 'Enter' && !(e.target as HTMLElement).closest('button')) { e.preventDefault(); confirm(); }
      }}>
      <h2>{p.title ?? 'Select folder'}</h2>
      <div className="field-box">
        <input
          ref={searchRef}
          aria-label="Search folders"
          placeholder="Search folders..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && search !== '') { e.preventDefault(); e.stopPropagation(); e.nativeEvent.stopImmediatePropagation(); setSearch(''); }
          }}
        />
      </div>
      <div className="picker-body">
        <PersistedScrollbar scrollKey="folder-picker" className="picker-scroll" ariaLabel="Folders" onViewport={setViewport}>
          {search.trim() !== '' ? (
            results.length === 0 ? <div className="picker-empty">No folders match</div> : <div>{results.map(resultRow)}</div>
          ) : (
            <>
              {(recent.data?.length ?? 0) > 0 && (
                <div data-testid="picker-recent">
                  <div className="picker-section">Recent</div>
                  {recent.data!.map(resultRow)}
                  <div className="picker-section">All folders</div>
                </div>
              )}
              <VirtualTree nodes={tree.nodes} scrollElement={viewport} isLoading={tree.isLoading} persistScroll={false} renderItem={renderItem} />
            </>
          )}
        </PersistedScrollbar>
      </div>
      {creating && (
        <div className="picker-create" data-menu-id={creating.menuId}
          onKeyDownCapture={(e) => { if (e.key === 'Escape') { e.stopPropagation(); e.nativeEvent.stopImmediatePropagation(); setCreating(null); } }}>
          <CreateFolderForm path={creating.path} rootId={creating.rootId}
            onCancel={() => setCreating(null)}
            onSuccess={(f) => {
              setCreating(null);
              if (!multi) setChoice({ kind: 'folder', id: f.id });
            }} />
        </div>
      )}
      <div className="picker-toolbar">
        <span className="picker-toolbar-label ellipsis" data-testid="picker-label">{label}</span>
        <FButton size="sm" variant="outline" text="+ New folder" onClick={createHereFromToolbar} />
        <FButton size="sm" variant="outline" text="Cancel" onClick={close} />
        <FButton size="sm" variant="primary" text="Select" disabled={!canConfirm} onClick={confirm} />
      </div>
    </div>
  );
}

// The library managers: tags and their hierarchies, groups, link sets and
// colour groups, and creators, each a searchable, sortable list whose
// entries open a small form.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { invalidateKind } from '../../libs/db/invalidate';
import { queryKeys } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { Icon } from '../../ui/icons';
import { IconButton } from '../../ui/IconButton';
import { ManagerModalLayout } from '../../ui/ManagerModalLayout';
import { SelectMenu } from '../../ui/SelectMenu';
import { toast } from '../../ui/toast';
import { openSource } from '../../shared/items/itemCommands';
import { TagChip } from '../tags';
import { EntityForm, NewHierarchyForm, type FormKind } from './forms';
import { HierarchyEditor } from './HierarchyEditor';
import { childrenOf, filterAndSort, readHierarchy, readIdList, SORT_ITEMS, TAG_SORT_ITEMS, type SortKey } from './managerModel';
import './managers.css';

export type ManagerPage = 'tags' | 'hierarchies' | 'groups' | 'links' | 'colorGroups' | 'creators';
type ListKind = FormKind | 'tagHierarchy';

interface PageText { kind: ListKind; title: string; description: string; search: string; empty: string; noMatch: string; loading: string; newMenu: string; editMenu: (id: string) => string }
export const PAGES: Record<ManagerPage, PageText> = {
  tags: { kind: 'tag', title: 'Tags', description: 'Labels to categorize and organize your files.', search: 'Search tags...', empty: 'No tags yet. Create one using the "New tag" button.', noMatch: 'No tags match your search.', loading: 'Loading tags...', newMenu: 'new-tag', editMenu: (id) => `tag-${id}` },
  hierarchies: { kind: 'tagHierarchy', title: 'Hierarchies', description: 'Arrange tags in parent-child trees. Selecting a child auto-applies its parents, e.g. tagging "Shiba-Inu" also applies "Dog" and "Animal".', search: 'Search hierarchies...', empty: 'No hierarchies yet. Create one using the + button.', noMatch: 'No hierarchies match your search.', loading: 'Loading hierarchies...', newMenu: 'new-hierarchy', editMenu: (id) => `delete-hierarchy-${id}` },
  groups: { kind: 'tagGroup', title: 'Groups', description: 'Bundle related tags into named collections. Apply a group to tag with all its members at once.', search: 'Search groups...', empty: 'No groups yet. Create one using the + button.', noMatch: 'No groups match your search.', loading: 'Loading groups...', newMenu: 'new-group', editMenu: (id) => `group-${id}` },
  links: { kind: 'tagLink', title: 'Links', description: 'Connect tags that always go together. Applying one will automatically apply the rest.', search: 'Search link sets...', empty: 'No link sets yet. Create one using the + button.', noMatch: 'No link sets match your search.', loading: 'Loading link sets...', newMenu: 'new-link', editMenu: (id) => `link-${id}` },
  colorGroups: { kind: 'tagColorGroup', title: 'Color Groups', description: 'Assign visual color themes to groups of tags.', search: 'Search color groups...', empty: 'No color groups yet. Create one using the + button.', noMatch: 'No color groups match your search.', loading: 'Loading color groups...', newMenu: 'new-color-group', editMenu: (id) => `color-group-${id}` },
  creators: { kind: 'creator', title: 'Creators', description: 'Creators are automatically detected from the creator field on your files. You can also add them manually. Deleting a creator here does not remove it from your files.', search: 'Search creators...', empty: 'No creators yet. Add one using the + button.', noMatch: 'No creators match your search.', loading: 'Loading creators...', newMenu: 'new-creator', editMenu: (id) => `creator-${id}` },
};

const KEY: Record<ListKind, (ws: string) => readonly unknown[]> = {
  tag: queryKeys.tagsByWorkspace, creator: queryKeys.creatorsByWorkspace, tagHierarchy: queryKeys.tagHierarchiesByWorkspace,
  tagGroup: queryKeys.tagGroupsByWorkspace, tagLink: queryKeys.tagLinksByWorkspace, tagColorGroup: queryKeys.tagColorGroupsByWorkspace,
};

export function useKindList(kind: ListKind) {
  const ws = workspaceStore((s) => s.workspace?.id ?? '');
  return useQuery({
    queryKey: KEY[kind](ws),
    enabled: Boolean(ws),
    queryFn: async () => {
      const db = await getDbNative();
      return (db.get.many as unknown as Record<string, (f: unknown) => Promise<Entity[]>>)[kind]!({ workspaceId: ws });
    },
  });
}

const NONE: Entity[] = [];

function ManagerHeader({ text, search, onSearch, sort, onSort, sortItems, onAdd, refresh }: {
  text: PageText; search: string; onSearch: (s: string) => void; sort: SortKey; onSort: (s: SortKey) => void;
  sortItems: Array<{ value: SortKey; label: string }>; onAdd: (e: MouseEvent<HTMLButtonElement>) => void; refresh?: ReactNode;
}) {
  return (
    <header className="manager-header">
      <h2 className="manager-header__title">{text.title}</h2>
      <p className="manager-header__text">{text.description}</p>
      <div className="manager-header__bar">
        <label className="manager-search">
          <Icon name="search" size={14} />
          <input type="search" aria-label={`Search ${text.title}`} placeholder={text.search} value={search} onChange={(e) => onSearch(e.target.value)}
            onKeyDown={(e) => { if (e.key === 'Escape' && search) { e.preventDefault(); e.stopPropagation(); onSearch(''); } }} />
        </label>
        <SelectMenu ariaLabel="Sort By" items={sortItems.map((s) => ({ key: s.value, value: s.value, display: s.label }))} value={sort} onChange={onSort} />
        {refresh}
        <FButton size="sm" variant="primary" onClick={onAdd} data-testid="manager-create"><Icon name="plus" size={14} /> {`Create ${text.title.toLowerCase()}`}</FButton>
      </div>
    </header>
  );
}

/** A list of rows drawn only near the viewport. */
function VirtualRows({ items, render, estimate }: { items: Entity[]; render: (e: Entity) => ReactNode; estimate: number }) {
  const scroller = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({ count: items.length, getScrollElement: () => scroller.current, estimateSize: () => estimate, overscan: 6 });
  return (
    <div ref={scroller} className="manager-list" data-testid="manager-list">
      <div style={{ height: v.getTotalSize(), position: 'relative' }}>
        {v.getVirtualItems().map((r) => (
          <div key={items[r.index]!.id} data-index={r.index} ref={v.measureElement} className="manager-row" style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${r.start}px)` }}>
            {render(items[r.index]!)}
          </div>
        ))}
      </div>
    </div>
  );
}

function openForm(e: { clientX: number; clientY: number }, menuId: string, node: ReactNode): void {
  contextMenuStore.getState().openMenu(<div className="manager-popup">{node}</div>, e.clientX, e.clientY, menuId);
}

function MemberChips({ ids, tagsById, none }: { ids: string[]; tagsById: Map<string, Entity>; none: string }) {
  const shown = ids.map((id) => tagsById.get(id)).filter((t): t is Entity => Boolean(t));
  if (shown.length === 0) return <span className="muted">{none}</span>;
  return <div className="manager-chips">{shown.map((t) => <TagChip key={t.id} tag={t} maxLength={24} />)}</div>;
}

function HierarchyPreview({ doc, tagsById }: { doc: ReturnType<typeof readHierarchy>; tagsById: Map<string, Entity> }) {
  const roots = childrenOf(doc, null);
  if (roots.length === 0) return <span className="muted">Empty hierarchy</span>;
  const row = (id: string, depth: number): ReactNode => {
    const tag = tagsById.get(id);
    const kids = childrenOf(doc, id);
    return (
      <li key={id} style={{ paddingLeft: depth * 16 }}>
        {tag ? <TagChip tag={tag} maxLength={15} /> : null}
        {depth < 2 && kids.length > 0 && <ul>{kids.map((k) => row(k, depth + 1))}</ul>}
        {depth === 2 && kids.length > 0 && <span className="muted manager-more">+{kids.length} more...</span>}
      </li>
    );
  };
  return <ul className="manager-tree">{roots.map((r) => row(r, 0))}</ul>;
}

function ManagerList({ page }: { page: ManagerPage }) {
  const text = PAGES[page];
  const list = useKindList(text.kind);
  const tagsQ = useKindList('tag');
  const colourQ = useKindList('tagColorGroup');
  const tags = tagsQ.data ?? NONE;
  const tagsById = useMemo(() => new Map(tags.map((t) => [t.id, t])), [tags]);
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<SortKey>('name-asc');
  const [editing, setEditing] = useState<Entity | null>(null);
  const shown = useMemo(() => filterAndSort(list.data ?? NONE, search, sort), [list.data, search, sort]);
  const usage = useCreatorUsage(page === 'creators', list.data);
  const formKind = text.kind === 'tagHierarchy' ? null : text.kind;

  if (editing && page === 'hierarchies') {
    return <HierarchyEditor hierarchy={editing} tags={tags} hierarchies={list.data ?? NONE} onBack={() => { setEditing(null); void list.refetch(); }} />;
  }
  const add = (e: MouseEvent<HTMLButtonElement>) => {
    if (page === 'hierarchies') openForm(e, text.newMenu, <NewHierarchyForm hierarchies={list.data ?? NONE} onCreated={(h) => { void list.refetch(); setEditing(h); }} />);
    else openForm(e, text.newMenu, <EntityForm kind={formKind!} tags={tags} colorGroups={colourQ.data ?? NONE} onDone={() => void list.refetch()} />);
  };
  const edit = (e: MouseEvent<HTMLElement>, entity: Entity) => {
    if (page === 'hierarchies') { setEditing(entity); return; }
    openForm(e, text.editMenu(entity.id), <EntityForm kind={formKind!} entity={entity} tags={tags} colorGroups={colourQ.data ?? NONE} canDelete onDone={() => void list.refetch()} />);
  };
  const render = (e: Entity): ReactNode => {
    const name = String(e.name ?? '');
    const open = (ev: MouseEvent<HTMLElement>) => edit(ev, e);
    if (page === 'tags') {
      return (
        <button type="button" className="manager-item manager-item--tag" aria-label={`Edit tag ${name}`} onClick={open}>
          <TagChip tag={e} /><span className="muted manager-item__meta">{Number(e.weight) > 0 ? `weight ${Number(e.weight)}` : ''}</span>
        </button>
      );
    }
    if (page === 'creators') {
      const n = usage.get(name.toLowerCase()) ?? 0;
      const url = typeof e.url === 'string' && e.url ? e.url : null;
      return (
        <div className="manager-item manager-item--creator">
          <button type="button" className="manager-item__main" aria-label={`Edit creator ${name}`} onClick={open}>
            <span className="manager-item__name" title={name}>{name}</span>{n > 0 && <span className="manager-count">{n}</span>}
          </button>
          {url && <IconButton icon="externalLink" size="sm" ariaLabel={`Open ${name}'s page`} tooltip="Open in browser" onClick={(ev) => { ev.stopPropagation(); void openSource(url); }} />}
        </div>
      );
    }
    const ids = readIdList(e.customMetadata);
    return (
      <button type="button" className="manager-card" aria-label={`Edit ${name}`} onClick={open}>
        <span className="manager-card__head">
          {page === 'colorGroups' && <span className="manager-swatch" style={{ background: String(e.backgroundColor ?? ''), color: String(e.textColor ?? '') }}>Aa</span>}
          <span className="manager-item__name" title={name}>{name}</span>
          {page === 'colorGroups' && <span className="muted">{ids.length} {ids.length === 1 ? 'tag' : 'tags'}</span>}
        </span>
        {page === 'hierarchies'
          ? <HierarchyPreview doc={readHierarchy(e.customMetadata)} tagsById={tagsById} />
          : <MemberChips ids={ids} tagsById={tagsById} none={page === 'links' ? 'No linked tags' : 'No members'} />}
      </button>
    );
  };
  const refresh = page === 'creators'
    ? <IconButton icon="refresh" size="sm" tooltip="Scan files for new creators" onClick={() => void usage.scan(true)} />
    : undefined;
  return (
    <div className="manager-page" data-testid={`manager-${page}`}>
      <ManagerHeader text={text} search={search} onSearch={setSearch} sort={sort} onSort={setSort} sortItems={page === 'tags' ? TAG_SORT_ITEMS : SORT_ITEMS} onAdd={add} refresh={refresh} />
      {list.isLoading ? <p className="muted manager-note">{text.loading}</p>
        : (list.data ?? NONE).length === 0 ? <p className="muted manager-note">{text.empty}</p>
          : shown.length === 0 ? <p className="muted manager-note">{text.noMatch}</p>
            : <VirtualRows items={shown} render={render} estimate={page === 'tags' || page === 'creators' ? 36 : page === 'hierarchies' ? 120 : 84} />}
    </div>
  );
}

/** How many items name each creator (by lower-cased name), and the detection of creators named only on items. */
function useCreatorUsage(on: boolean, creators: Entity[] | undefined) {
  const qc = useQueryClient();
  const ws = workspaceStore((s) => s.workspace?.id ?? '');
  const user = userStore((s) => s.user);
  const items = useQuery({
    queryKey: queryKeys.creatorUsage(ws),
    enabled: on && Boolean(ws),
    queryFn: async () => (await getDbNative()).get.many.any({ workspaceId: ws, creator: { $notNull: true } }),
  });
  const counts = useMemo(() => {
    const m = new Map<string, number>();
    for (const e of items.data ?? NONE) if (typeof e.creator === 'string' && e.creator) m.set(e.creator.toLowerCase(), (m.get(e.creator.toLowerCase()) ?? 0) + 1);
    return m;
  }, [items.data]);
  const detected = useRef(false);
  const scan = async (manual: boolean) => {
    if (!user || !ws) return;
    const rows = manual ? (await items.refetch()).data ?? NONE : items.data ?? NONE;
    const known = new Set((creators ?? NONE).map((c) => String(c.name ?? '').toLowerCase()));
    const fresh = new Map<string, string>();
    for (const e of rows) {
      if (typeof e.creator !== 'string' || !e.creator.trim()) continue;
      const key = e.creator.toLowerCase();
      if (!known.has(key) && !fresh.has(key)) fresh.set(key, e.creator);
    }
    if (fresh.size === 0) { if (manual) toast.success('All creators are up to date.'); return; }
    try {
      const db = await getDbNative();
      for (const name of fresh.values()) await db.create.creator({ name, url: null, workspaceId: ws, userId: user.id }, { skipInvalidate: true });
      invalidateKind(qc, 'creator', { workspaceId: ws });
      if (manual) toast.success(`Added ${fresh.size} new creator${fresh.size === 1 ? '' : 's'}.`);
    } catch (error) {
      logger.error('Failed to add detected creators:', error);
    }
  };
  useEffect(() => {
    if (!on || detected.current || !items.data || !creators) return;
    detected.current = true;
    void scan(false);
  }, [on, items.data, creators]);
  return Object.assign(counts, { scan });
}

const NAV: Array<{ page: ManagerPage; label: string; depth: number }> = [
  { page: 'tags', label: 'Tags', depth: 0 }, { page: 'hierarchies', label: 'Hierarchies', depth: 1 }, { page: 'groups', label: 'Groups', depth: 1 },
  { page: 'links', label: 'Links', depth: 1 }, { page: 'colorGroups', label: 'Color Groups', depth: 1 }, { page: 'creators', label: 'Creators', depth: 0 },
];

export function ManagersDialog({ initial = 'tags' }: { initial?: ManagerPage }) {
  const [page, setPage] = useState<ManagerPage>(initial);
  const [tagsOpen, setTagsOpen] = useState(true);
  const nav = (
    <div className="manager-nav" role="list">
      {NAV.filter((n) => n.depth === 0 || tagsOpen).map((n) => (
        <div key={n.page} role="listitem" className="manager-nav__item" style={{ paddingLeft: n.depth * 16 }}>
          {n.page === 'tags' && (
            <button type="button" className="manager-nav__toggle" aria-label={tagsOpen ? 'Collapse Tags' : 'Expand Tags'} aria-expanded={tagsOpen} onClick={() => setTagsOpen((o) => !o)}>
              <Icon name={tagsOpen ? 'chevronDown' : 'chevronRight'} size={12} />
            </button>
          )}
          <button type="button" className={`manager-nav__row${page === n.page ? ' is-active' : ''}`} aria-current={page === n.page ? 'page' : undefined} onClick={() => setPage(n.page)}>{n.label}</button>
        </div>
      ))}
    </div>
  );
  return (
    <div className="managers-dialog" data-testid="managers-dialog">
      <ManagerModalLayout title="Managers" nav={nav} pageKey={page}>
        <ManagerList key={page} page={page} />
      </ManagerModalLayout>
    </div>
  );
}

export function openManagersDialog(): void {
  overlayStack.getState().push(<ManagersDialog />);
}

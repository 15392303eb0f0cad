// The workspace's home page: the greeting and search, the counts that lead
// into All Content, the last edited files and the recently viewed items.
import { useEffect, useLayoutEffect, useMemo, useState } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { useDbQuery } from '../../libs/db/useDb';
import { displayOriginalUrl, thumbnailUrl } from '../../libs/roots';
import type { Entity, Workspace } from '../../libs/schema';
import { useGridSettings } from '../../libs/useFolderSettings';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { openSearchWithTag, searchOverlayStore } from '../../stores/searchOverlayStore';
import { userStore } from '../../stores/userStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { Icon, type IconName } from '../../ui/icons';
import { PersistedScrollbar } from '../../ui/PersistedScrollbar';
import { openMenuAt, QuickCreateMenu } from '../../shared/items/navMenus';
import { useGroupViewMode } from '../folder';
import { ItemGrid } from '../grid';
import { useGridData } from '../grid';
import { localDate, useDashboardStats } from '../inspector';
import { ManagersDialog } from '../managers';
import { CustomizeDialog } from './CustomizeDialog';
import { ExtensionDialog, HelpDialog, ReleaseNotesDialog } from './dialogs';
import {
  countText, glowOf, greetingLine, searchKeyHint, showsWhatsNewDot, useHomeBackground, WHATS_NEW_SEEN_KEY, type HomeBackgroundConfig,
} from './model';
import { CURRENT_RELEASE } from './releaseNotes';
import './dashboard.css';

const COMPACT_BELOW = 560;
export const RECENT_LIMIT = 20;
export const RECENT_COLUMN = 180;
export const RECENT_GAP = 10;
export const VIEWED_LIMIT = 8;
const RECENT_EMPTY = 'No files yet. Add images or sync with disk to get started.';
const CANVAS_SUFFIX = '.lumora-canvas';

export function DashboardPage() {
  const user = userStore((s) => s.user);
  const workspace = workspaceStore((s) => s.workspace);
  if (!user || !workspace) return null;
  return <Dashboard key={workspace.id} workspace={workspace} userName={user.name} />;
}

function Dashboard({ workspace, userName }: { workspace: Workspace; userName: string | null | undefined }) {
  const [viewport, setViewport] = useState<HTMLElement | null>(null);
  const history = useAppStore((s) => s.data.history?.[workspace.id]);
  const viewed = useMemo(() => (Array.isArray(history) ? (history as Entity[]).slice(0, VIEWED_LIMIT) : []), [history]);
  let section = 0;
  const rise = () => ({ '--dashboard-step': section++ }) as React.CSSProperties;
  return (
    <div className="dashboard" data-testid="dashboard">
      <PersistedScrollbar scrollKey="dashboard-scroll" className="dashboard__scroll" ariaLabel="Home" onViewport={setViewport}>
        <div className="dashboard__content">
          <Hero workspace={workspace} userName={userName} style={rise()} />
          <RecentFiles workspace={workspace} scrollElement={viewport} style={rise()} />
          {viewed.length > 0 && <RecentlyViewed entries={viewed} workspace={workspace} style={rise()} />}
        </div>
      </PersistedScrollbar>
    </div>
  );
}

function useCompact(): [React.RefCallback<HTMLElement>, boolean] {
  const [el, setEl] = useState<HTMLElement | null>(null);
  const [compact, setCompact] = useState(false);
  useLayoutEffect(() => {
    if (!el) return undefined;
    const measure = () => setCompact(el.clientWidth > 0 && el.clientWidth < COMPACT_BELOW);
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [el]);
  return [setEl, compact];
}

const push = (node: React.ReactNode) => overlayStack.getState().push(node);

function Hero({ workspace, userName, style }: { workspace: Workspace; userName: string | null | undefined; style: React.CSSProperties }) {
  const [ref, compact] = useCompact();
  const nav = useAppNavigation();
  // Decided once: the greeting does not change while the page is open.
  const [mountedAt] = useState(() => new Date());
  const seen = useAppStore((s) => s.data[WHATS_NEW_SEEN_KEY]);
  const dot = showsWhatsNewDot(CURRENT_RELEASE, seen);
  const { config: background } = useHomeBackground(workspace.id);
  const keyHint = searchKeyHint(typeof navigator === 'undefined' ? '' : navigator.platform);

  const openWhatsNew = () => {
    useAppStore.getState().setData(WHATS_NEW_SEEN_KEY, CURRENT_RELEASE);
    push(<ReleaseNotesDialog />);
  };
  const openCreate = (e: React.MouseEvent<HTMLButtonElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const x = Math.round(r.left);
    const y = Math.round(r.bottom + 4);
    openMenuAt(<QuickCreateMenu path="/" rootId={null} clientX={x} clientY={y} showSmartFolder />, x, y, 'home-quick-create');
  };
  const buttons: Array<{ label: string; icon: IconName; onClick: (e: React.MouseEvent<HTMLButtonElement>) => void; dot?: boolean }> = [
    { label: "What's new", icon: 'sparkles', onClick: openWhatsNew, dot },
    { label: 'Extension', icon: 'extension', onClick: () => push(<ExtensionDialog />) },
    { label: 'Create', icon: 'plus', onClick: openCreate },
    { label: 'Customize', icon: 'palette', onClick: () => push(<CustomizeDialog workspace={workspace} />) },
  ];

  return (
    <section ref={ref} className={`dashboard-hero dashboard-rise${compact ? ' is-compact' : ''}${background.mode === 'image' ? ' has-image' : ''}`}
      style={style} aria-label="Welcome" data-testid="dashboard-hero" data-compact={compact || undefined}>
      <HeroBackground workspace={workspace} config={background} />
      <div className="dashboard-hero__bar" role="toolbar" aria-label="Home actions">
        {buttons.map((b) => (compact ? (
          <span key={b.label} className="dashboard-hero__slot" data-focus-key={b.label}>
            <IconButton icon={b.icon} tooltip={b.label} onClick={b.onClick} />
            {b.dot && <span className="dashboard-dot" data-testid="whats-new-dot" aria-hidden="true" />}
          </span>
        ) : (
          <FButton key={b.label} size="sm" variant="ghost" className="dashboard-hero__button" data-focus-key={b.label} onClick={b.onClick}>
            <Icon name={b.icon} size={14} aria-hidden /> <span>{b.label}</span>
            {b.dot && <span className="dashboard-dot" data-testid="whats-new-dot" aria-hidden="true" />}
          </FButton>
        )))}
        <span className="dashboard-hero__divider" aria-hidden="true" />
        <span className="dashboard-hero__slot" data-focus-key="Help"><IconButton icon="help" tooltip="Help" onClick={() => push(<HelpDialog />)} /></span>
      </div>
      <div className="dashboard-hero__body">
        <div className="dashboard-hero__workspace ellipsis" title={workspace.name}>{workspace.name}</div>
        <h1 className="dashboard-hero__greeting">{greetingLine(mountedAt, userName)}</h1>
        <button type="button" className="dashboard-search" onClick={() => searchOverlayStore.getState().open()}>
          <Icon name="search" size={16} aria-hidden />
          <span className="dashboard-search__text">Search your library...</span>
          <kbd className="dashboard-search__key">{keyHint}</kbd>
        </button>
        <StatTiles workspace={workspace} onGo={(filter) => {
          useAppStore.getState().setData('filter-all-content', filter);
          nav.go('/all-content');
        }} />
      </div>
    </section>
  );
}

function StatTiles({ workspace, onGo }: { workspace: Workspace; onGo: (filter: 'images' | 'folders' | 'canvas') => void }) {
  const stats = useDashboardStats(workspace.id);
  const failed = stats.isError;
  // Counted live with the others; the workspace row's stored total only until then
  // (it is refreshed after index runs, so it lags behind the day's own changes).
  const folders = stats.data?.folders ?? (Number(workspace.directoryCount) || 0);
  const tiles: Array<{ stat: string; label: string; value: number | undefined; failed: boolean; onClick: () => void }> = [
    { stat: 'images', label: 'Images', value: stats.data?.images, failed, onClick: () => onGo('images') },
    { stat: 'canvases', label: 'Canvases', value: stats.data?.canvases, failed, onClick: () => onGo('canvas') },
    { stat: 'folders', label: 'Folders', value: folders, failed: false, onClick: () => onGo('folders') },
    { stat: 'tags', label: 'Tags', value: stats.data?.tags, failed, onClick: () => push(<ManagersDialog initial="tags" />) },
  ];
  return (
    <div className="dashboard-tiles" data-testid="dashboard-tiles">
      {tiles.map((t) => (
        <button key={t.stat} type="button" className="dashboard-tile" data-testid="dashboard-tile" data-stat={t.stat}
          data-failed={t.failed || undefined} onClick={t.onClick} title={t.failed ? `The ${t.label.toLowerCase()} count could not be read` : undefined}>
          <span className="dashboard-tile__count">{countText(t.value, t.failed)}</span>
          <span className="dashboard-tile__label">{t.label}</span>
        </button>
      ))}
    </div>
  );
}

/** The chosen image or glow behind the hero; an image shows its thumbnail until the full file is in. */
function HeroBackground({ workspace, config }: { workspace: Workspace; config: HomeBackgroundConfig }) {
  if (config.mode === 'color') return <div className="dashboard-hero__glow" data-testid="hero-glow" style={{ background: glowOf(config.colorHex) }} aria-hidden="true" />;
  if (config.mode === 'image') return <HeroImage key={config.imageId} workspace={workspace} imageId={config.imageId} thumbnailExt={config.thumbnailExt} />;
  return null;
}

function HeroImage({ workspace, imageId, thumbnailExt }: { workspace: Workspace; imageId: string; thumbnailExt: string | null }) {
  const dataRoot = dataRootOf(workspace);
  const entity = useDbQuery<Entity | null>({ queryKey: ['dashboard', 'hero-image', workspace.id, imageId], queryFn: (db) => db.get.any(imageId) });
  const full = entity.data && typeof entity.data.path === 'string' && typeof entity.data.name === 'string'
    ? displayOriginalUrl(workspace.rootPath, dataRoot, entity.data.path, entity.data.name, imageId, entity.data.updatedAt as string, entity.data.rootId as string | null)
    : null;
  const thumb = thumbnailUrl(dataRoot, imageId, thumbnailExt ?? 'webp');
  const [fullReady, setFullReady] = useState(false);
  const [thumbFailed, setThumbFailed] = useState(false);
  useEffect(() => {
    if (!full) return undefined;
    let live = true;
    const img = new Image();
    img.onload = () => { if (live) setFullReady(true); };
    img.src = full;
    return () => { live = false; img.onload = null; };
  }, [full]);
  const src = fullReady || thumbFailed ? full : thumb;
  if (!src) return null;
  return <img className="dashboard-hero__image" data-testid="hero-image" data-full={src === full || undefined} src={src} alt="" aria-hidden="true" onError={() => { if (src === thumb) setThumbFailed(true); }} />;
}

function RecentFiles({ workspace, scrollElement, style }: { workspace: Workspace; scrollElement: HTMLElement | null; style: React.CSSProperties }) {
  const nav = useAppNavigation();
  const groupMode = useGroupViewMode(null);
  const grid = useGridSettings();
  const horizontal = grid.settings.layoutMode === 'horizontal';
  const data = useGridData({ workspaceId: workspace.id, sort: 'edited-desc', filter: 'all', limit: RECENT_LIMIT, viewMode: groupMode });
  const [strip, setStrip] = useState<HTMLDivElement | null>(null);
  const body = (scroller: HTMLElement | null) => (
    <ItemGrid
      descriptors={data.descriptors}
      resolveItems={data.resolveItems}
      scrollElement={scroller}
      minColumnWidth={RECENT_COLUMN}
      gap={RECENT_GAP}
      selectable={false}
      cacheKey={`dashboard-recent-${workspace.id}`}
      isLoading={data.isLoading}
      emptyMessage={RECENT_EMPTY}
      onTagClick={openSearchWithTag}
    />
  );
  const stripHeight = 3 * RECENT_COLUMN + 2 * RECENT_GAP + 2 * grid.settings.padding;
  return (
    <section className="dashboard-section dashboard-rise" style={style} aria-labelledby="dashboard-recent-title" data-testid="dashboard-recent">
      <header className="dashboard-section__head">
        <h2 id="dashboard-recent-title" className="dashboard-section__title">Recent files</h2>
        <FButton size="sm" variant="ghost" text="View all" onClick={() => nav.go('/all-content')} />
      </header>
      {data.isError && <p className="dashboard-section__error" role="alert">Recent files could not be loaded.</p>}
      {horizontal ? (
        <div ref={setStrip} className="dashboard-strip" style={{ height: stripHeight }} data-testid="dashboard-recent-strip">{body(strip)}</div>
      ) : body(scrollElement)}
    </section>
  );
}

function viewedIcon(e: Entity): IconName {
  if (e.kind === 'directory') return 'folder';
  if (e.fileType === 'canvas') return 'canvas';
  return 'image';
}

export function viewedName(e: Entity): string {
  const name = String(e.name ?? '');
  return e.fileType === 'canvas' && name.endsWith(CANVAS_SUFFIX) ? name.slice(0, -CANVAS_SUFFIX.length) : name;
}

function RecentlyViewed({ entries, workspace, style }: { entries: Entity[]; workspace: Workspace; style: React.CSSProperties }) {
  const nav = useAppNavigation();
  const dataRoot = dataRootOf(workspace);
  return (
    <section className="dashboard-section dashboard-rise" style={style} aria-labelledby="dashboard-viewed-title" data-testid="dashboard-viewed">
      <header className="dashboard-section__head">
        <h2 id="dashboard-viewed-title" className="dashboard-section__title">Recently viewed</h2>
      </header>
      <ul className="dashboard-viewed">
        {entries.map((e) => (
          <li key={e.id}>
            <button type="button" className="dashboard-viewed__row" data-testid="dashboard-viewed-row"
              onClick={() => nav.navigateToFile(String(e.path ?? '/'), String(e.name ?? ''), e.id, (e.fileType as string | undefined) ?? (e.kind as string | undefined) ?? null, { rootId: typeof e.rootId === 'string' ? e.rootId : null })}>
              <ViewedIcon entity={e} dataRoot={dataRoot} />
              <span className="dashboard-viewed__text">
                <span className="dashboard-viewed__name ellipsis">{viewedName(e)}</span>
                <span className="dashboard-viewed__path ellipsis">{String(e.path ?? '')}</span>
              </span>
              <span className="dashboard-viewed__date">{localDate(e.updatedAt)}</span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function ViewedIcon({ entity, dataRoot }: { entity: Entity; dataRoot: string }) {
  const [broken, setBroken] = useState(false);
  const thumb = entity.kind === 'file' && entity.fileType === 'image' && entity.phash && !broken;
  return (
    <span className="dashboard-viewed__icon" aria-hidden="true">
      {thumb
        ? <img src={thumbnailUrl(dataRoot, entity.id, String(entity.thumbnailExt || 'webp'), entity.updatedAt as string)} alt="" onError={() => setBroken(true)} />
        : <Icon name={viewedIcon(entity)} size={18} />}
    </span>
  );
}

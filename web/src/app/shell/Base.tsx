// The main window's frame once a workspace is open: top navigator, sidebars,
// the routed page, the tab bar and the floating layers every page shares.
import { AnimatePresence, motion } from 'motion/react';
import { Fragment, lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { Route, Routes, useLocation, useNavigationType } from 'react-router';
import { HomeDispatcher } from '../HomeDispatcher';
import { searchFallback } from '../../frame/fallbacks';
import { ErrorBoundary } from '../../frame/ErrorBoundary';
import { nextPageKey, useAppNavigation } from '../../frame/useAppNavigation';
import { setSearchIncludeInferred } from '../../libs/db/operations';
import { useTagLookupSync } from '../../libs/db/useDb';
import { useAppStore } from '../../stores/appStore';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { TopNavigator } from '../../features/navigator';
import { TabBar } from '../../features/tabs';
import { CanvasRoute } from '../../features/canvas';
import { GraphRoute } from '../../features/graph';
import { AiPage } from '../../features/autotagger';
import { AllContentPage } from '../../features/pages';
import { TrashPage } from '../../features/pages';
import { useLastRouteRestore, useTabTracker } from '../../features/tabs';
import { ContextMenuHost } from '../../frame/ContextMenuHost';
import { handleShortcut, setShortcutAction } from '../../frame/hotkeys';
import { NavigatorLockOverlay } from './NavigatorLockOverlay';
import { fitSidebars, panelKey, shellVisibilityStore } from '../../frame/shellVisibility';
import { shellSlots, type LayerName } from '../../frame/slots';
import { useChangePolling, useClickThroughReset, useCloseHandling, useSelectionHygiene, useWindowDrag } from './useShellEffects';
import '../../features/browser/register';
import '../../features/details/register';
import '../../features/managers/register';
// The tag colours' hook goes in before the items' registrations.
import '../../features/tags/register';
import '../../features/items/register';
import { DragHost } from '../../shared/items/DragHost';
import '../../features/search/register';
import '../../features/smart-folders/register';
import '../../features/graph/register';
import '../../features/settings/diagnostics/register';
import '../../features/intake/register';
import '../../features/popout/register';
import '../../features/settings/register';
import '../../features/settings/backups/register';
import '../../features/pages/register';
import '../../features/onboarding/register';
import './shell.css';

const SPRING = { type: 'spring', stiffness: 900, damping: 50, mass: 0.5, duration: 0.15 } as const;

interface Flags { left: boolean; right: boolean; top: boolean }

function readFlags(workspaceId: string): Flags {
  const get = useAppStore.getState().getData;
  const flag = (side: 'left' | 'right' | 'top') => get<boolean>(panelKey(side, workspaceId)) !== false;
  return { left: flag('left'), right: flag('right'), top: flag('top') };
}

const TimedStudyPage = lazy(() => import('../../features/timed-study/TimedStudyPage'));

/** Runs the hooks later screens add to the frame (timers, listeners). */
function MountHooks() {
  const hooks = shellSlots((s) => s.mountHooks);
  return <>{hooks.map((useHook, i) => <HookRunner key={i} use={useHook} />)}</>;
}
function HookRunner({ use }: { use: () => void }) {
  use();
  return null;
}

/** A strip along the top edge that shows the hidden navigator while hovered. */
function TopReveal() {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hover = (show: boolean) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(show), show ? 200 : 100);
  };
  return (
    <div className="top-reveal" onMouseEnter={() => hover(true)} onMouseLeave={() => hover(false)}>
      <AnimatePresence>
        {shown && (
          <motion.div className="top-reveal-bar" initial={{ y: -48, opacity: 0 }} animate={{ y: 0, opacity: 1 }} exit={{ y: -48, opacity: 0 }} transition={SPRING}>
            <TopNavigator floating />
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}

const LAYER_ORDER: LayerName[] = ['drag-preview', 'search-overlay', 'getting-started', 'popout-panel', 'link-basket', 'drop-overlay'];

export default function Base() {
  const user = userStore((s) => s.user);
  const workspace = workspaceStore((s) => s.workspace);
  const workspaceId = workspace?.id ?? '';
  const nav = useAppNavigation();
  const location = useLocation();
  const navigationType = useNavigationType();
  const pageKey = useRef<string | null>(null);
  pageKey.current = nextPageKey(pageKey.current, location, navigationType);
  const slots = shellSlots();
  const docked = useAppStore((s) => s.data.historyBarDocked !== false);
  const [flags, setFlags] = useState<Flags>(() => readFlags(workspaceId));

  useEffect(() => setFlags(readFlags(workspaceId)), [workspaceId]);

  // A narrow window: the sidebars that leave the page too little room give way (fitSidebars).
  const [room, setRoom] = useState(() => window.innerWidth);
  useEffect(() => {
    const resized = () => setRoom(window.innerWidth);
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, []);
  const [keep, setKeep] = useState<'left' | 'right' | null>(null);
  const [widths, setWidths] = useState({ left: 256, right: 288 });
  const measured = useRef<ResizeObserver | null>(null);
  const measure = useCallback((side: 'left' | 'right') => (el: HTMLElement | null) => {
    if (!el || typeof ResizeObserver === 'undefined') return;
    measured.current ??= new ResizeObserver((entries) => {
      for (const e of entries) {
        const which = (e.target as HTMLElement).dataset.side as 'left' | 'right';
        const w = Math.round((e.target as HTMLElement).offsetWidth);
        if (w > 0) setWidths((o) => (o[which] === w ? o : { ...o, [which]: w }));
      }
    });
    el.dataset.side = side;
    measured.current.observe(el);
  }, []);
  useEffect(() => () => measured.current?.disconnect(), []);

  const store = useCallback((next: Flags) => {
    setFlags(next);
    const { setData } = useAppStore.getState();
    setData(panelKey('left', workspaceId), next.left);
    setData(panelKey('right', workspaceId), next.right);
    setData(panelKey('top', workspaceId), next.top);
  }, [workspaceId]);

  const all = (value: boolean) => {
    store({ left: value, right: value, top: value });
    useAppStore.getState().setData('historyBarDocked', value);
  };

  const bare = !flags.left && !flags.right && !flags.top;
  const fitted = fitSidebars(bare ? room : room - 16, { left: flags.left && Boolean(slots.leftSidebar), right: flags.right && Boolean(slots.rightSidebar) }, widths, keep);
  // A toggle acts on what shows: a sidebar that gave way to the page comes back, and stays.
  const toggleSide = (side: 'left' | 'right') => {
    if (fitted[side]) { store({ ...flags, [side]: false }); if (keep === side) setKeep(null); }
    else { store({ ...flags, [side]: true }); setKeep(side); }
  };

  useEffect(() => {
    shellVisibilityStore.getState().setShellState({
      leftVisible: fitted.left, rightVisible: fitted.right, topVisible: flags.top, tabsVisible: docked,
      toggleLeft: () => toggleSide('left'),
      toggleRight: () => toggleSide('right'),
      toggleTop: () => store({ ...flags, top: !flags.top }),
      toggleTabs: () => useAppStore.getState().setData('historyBarDocked', !docked),
      collapseAll: () => all(false),
      expandAll: () => all(true),
    });
  });

  useWindowDrag();
  useClickThroughReset();
  useCloseHandling(Boolean(user?.preferences?.closeToTray));
  useChangePolling(user?.id, workspace);
  useSelectionHygiene(nav.currentPage, nav.currentFilePath);
  useTabTracker(null);
  useLastRouteRestore();
  useTagLookupSync(workspaceId);
  useEffect(() => setSearchIncludeInferred(user?.preferences?.searchIncludeInferred !== false), [user?.preferences?.searchIncludeInferred]);

  // Ctrl+K opens whatever search the search screens install.
  useEffect(() => {
    setShortcutAction('toggle-search', () => {
      const toggle = shellSlots.getState().toggleSearch;
      if (!toggle) return false;
      toggle();
      return true;
    });
    return () => setShortcutAction('toggle-search', null);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      handleShortcut(e, {
        routeShowsFile: nav.currentPage === 'file-browser' && Boolean(nav.currentFileId) && nav.currentFileKind !== 'directory',
        onTrashPage: nav.currentPage === 'trash-bin',
        workspaceOpen: Boolean(workspaceId),
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [nav.currentPage, nav.currentFileId, nav.currentFileKind, workspaceId]);

  const showLeft = fitted.left && slots.leftSidebar;
  const showRight = fitted.right && slots.rightSidebar;

  return (
    <DragHost>
    <div
      className={`base${bare ? ' base-bare' : ''}`}
      data-testid="app-shell"
      onContextMenu={(e) => {
        e.preventDefault();
        if (contextMenuStore.getState().isOpen) return;
        slots.defaultContextMenu?.(e.clientX, e.clientY);
      }}
    >
      {flags.top ? <TopNavigator /> : <TopReveal />}
      <div className="base-row">
        {showLeft && <aside className="base-left" aria-label="Navigator" ref={measure('left')}>{slots.leftSidebar!()}</aside>}
        <div className="base-content">
          <main className="base-page" key={pageKey.current} aria-label="Page">
            <Routes>
              <Route path="/" element={<HomeDispatcher />} />
              <Route path="/graph" element={<GraphRoute />} />
              <Route path="/auto-tag" element={<AiPage />} />
              <Route path="/all-content" element={<AllContentPage />} />
              <Route path="/trash-bin" element={<TrashPage />} />
              <Route path="/timed-study" element={<Suspense fallback={null}><TimedStudyPage /></Suspense>} />
              <Route path="/canvas/:id" element={<CanvasRoute />} />
              <Route path="*" element={<div className="page-pad"><p>404: Page Not Found (Inside App)</p></div>} />
            </Routes>
          </main>
          <TabBar bare={bare} />
          {slots.layers['group-sheet']?.()}
        </div>
        {showRight && <aside className="base-right" aria-label="Details" ref={measure('right')}>{slots.rightSidebar!()}</aside>}
      </div>
      {LAYER_ORDER.map((name) => {
        const render = slots.layers[name];
        if (!render) return null;
        return name === 'search-overlay'
          ? <ErrorBoundary key={name} label="search-overlay" fallback={searchFallback(() => slots.closeSearch?.())}>{render()}</ErrorBoundary>
          : <Fragment key={name}>{render()}</Fragment>;
      })}
      <ContextMenuHost />
      <NavigatorLockOverlay />
      <MountHooks />
    </div>
    </DragHost>
  );
}

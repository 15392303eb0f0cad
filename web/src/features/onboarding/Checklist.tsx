// The getting-started checklist at the bottom left: a pill when collapsed, a
// panel of seven steps when expanded. Four steps tick themselves from the
// workspace's counts.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { appNavigate } from '../../frame/appNavigate';
import { fileQuery, routeStateOf } from '../../frame/useAppNavigation';
import { getDbNative } from '../../libs/db/facade';
import { queryKeys } from '../../libs/db/queryKeys';
import { useWorkspacesByUser } from '../../libs/db/useDb';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { searchOverlayStore } from '../../stores/searchOverlayStore';
import { checklistHeightStore, useTutorialStore, type TutorialRecord } from '../../stores/tutorialStore';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { Icon } from '../../ui/icons';
import { CreateCanvasForm } from '../../shared/items/CreateCanvasForm';
import { CreateFolderForm } from '../../shared/items/CreateFolderForm';
import type { CreatedItem } from '../../shared/items/forms';
import { openImportDialog } from '../intake';
import { openSettingsPage } from '../settings';
import {
  CHECKLIST_POLL_MS, CHECKLIST_STEPS, checklistVisible, firstOpenStep, openAutomaticKinds, stepsMetBy, twoDigits,
  type ChecklistCounts, type ChecklistStep, type CountKind,
} from './checklistModel';
import { openOutside, STORE_LINKS } from './storeLinks';
import './onboarding.css';

const TOTAL = CHECKLIST_STEPS.length;

async function countKinds(workspaceId: string, kinds: CountKind[]): Promise<ChecklistCounts> {
  const db = await getDbNative();
  const counts: ChecklistCounts = {};
  await Promise.all(kinds.map(async (kind) => { counts[kind] = await db.count[kind]({ workspaceId }); }));
  return counts;
}

/** Counts the open automatic steps: every 2500 ms while expanded, once while collapsed. */
export function useChecklistCounts(workspaceId: string, completed: readonly string[], enabled: boolean, expanded: boolean) {
  const kinds = openAutomaticKinds(completed);
  return useQuery({
    queryKey: queryKeys.tutorialCounts(workspaceId),
    queryFn: () => countKinds(workspaceId, kinds),
    enabled: enabled && kinds.length > 0,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    refetchInterval: expanded ? CHECKLIST_POLL_MS : false,
  });
}

/** Where "Create" makes its folder or canvas: the folder the route shows, else the top. */
function createTarget(): { path: string; rootId: string | null } {
  const route = routeStateOf(window.location.pathname, window.location.search);
  const inFolder = route.currentPage === 'file-browser' && (!route.currentFileKind || route.currentFileKind === 'directory');
  return { path: inFolder ? route.currentFilePath : '/', rootId: route.currentRootId };
}

function pointOf(e: MouseEvent<HTMLElement>): { x: number; y: number } {
  // A keyboard press has no pointer: the menu opens at the button.
  if (e.detail === 0 || (e.clientX === 0 && e.clientY === 0)) {
    const r = e.currentTarget.getBoundingClientRect();
    return { x: r.left, y: r.top };
  }
  return { x: e.clientX, y: e.clientY };
}

function openCreate(kind: 'folder' | 'canvas', at: { x: number; y: number }, done: () => void): void {
  const { path, rootId } = createTarget();
  const close = () => contextMenuStore.getState().closeMenu();
  const success = (item: CreatedItem) => {
    close();
    done();
    const route = routeStateOf(window.location.pathname, window.location.search);
    if (kind === 'canvas') appNavigate(`/canvas/${encodeURIComponent(item.id)}`);
    else appNavigate('/?' + fileQuery(route, item.path, item.name, null, null, { rootId: item.rootId }));
  };
  const Form = kind === 'folder' ? CreateFolderForm : CreateCanvasForm;
  contextMenuStore.getState().openMenu(
    <div className="menu-form"><Form path={path} rootId={rootId} onSuccess={success} onCancel={close} /></div>,
    at.x, at.y, kind === 'folder' ? 'tutorial-create-folder' : 'tutorial-create-canvas',
  );
}

function ProgressRing({ done }: { done: number }) {
  const r = 10;
  const length = 2 * Math.PI * r;
  return (
    <svg className="checklist-ring" width={24} height={24} viewBox="0 0 24 24" aria-hidden="true">
      <circle cx={12} cy={12} r={r} strokeWidth={2} className="checklist-ring__track" fill="none" />
      <circle cx={12} cy={12} r={r} strokeWidth={2} className="checklist-ring__fill" fill="none"
        strokeDasharray={length} strokeDashoffset={length * (1 - done / TOTAL)} transform="rotate(-90 12 12)" strokeLinecap="round" />
    </svg>
  );
}

function StepRow({ step, index, done, open, onToggle, onComplete }: {
  step: ChecklistStep; index: number; done: boolean; open: boolean; onToggle: () => void; onComplete: () => void;
}) {
  const act = (e: MouseEvent<HTMLButtonElement>) => {
    switch (step.action?.kind) {
      case 'import': openImportDialog({}); return;
      case 'import-library': openSettingsPage('import'); onComplete(); return;
      case 'open-search': searchOverlayStore.getState().open(); onComplete(); return;
      case 'create-folder': openCreate('folder', pointOf(e), onComplete); return;
      case 'create-canvas': openCreate('canvas', pointOf(e), onComplete); return;
      default:
    }
  };
  const keyOpen = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    onToggle();
  };
  const create = step.action?.label === 'Create';
  return (
    <li className={`checklist-step${done ? ' checklist-step--done' : ''}${open ? ' checklist-step--open' : ''}`} data-testid="checklist-step" data-step={step.id} data-done={done}>
      <div className="checklist-step__head" role="button" tabIndex={0} aria-expanded={open} onClick={onToggle} onKeyDown={keyOpen}>
        <span className="checklist-step__num">{done ? <><Icon name="check" size={12} /><span className="visually-hidden">Done</span></> : twoDigits(index + 1)}</span>
        <span className="checklist-step__title">{step.title}</span>
        <Icon name={open ? 'chevronUp' : 'chevronDown'} size={14} />
      </div>
      {open && (
        <div className="checklist-step__body">
          <p>{step.description}</p>
          {!done && (step.action || step.storeLinks || step.skippable) && (
            <div className="checklist-step__actions">
              {step.storeLinks && STORE_LINKS.map((s) => (
                <button key={s.name} type="button" className="checklist-link" onClick={() => { openOutside(s.url); onComplete(); }}>{s.name}</button>
              ))}
              {step.action && (
                <button type="button" className="checklist-action" onClick={act}>
                  {create && <span aria-hidden="true">+ </span>}{step.action.label}{!create && <span aria-hidden="true"> →</span>}
                </button>
              )}
              {step.skippable && <button type="button" className="checklist-skip" onClick={onComplete}>Skip</button>}
            </div>
          )}
        </div>
      )}
    </li>
  );
}

/** Publishes how far the panel reaches up from the window's bottom margin; 0 once it is gone. */
function useHeightPublished(el: React.RefObject<HTMLElement | null>, lift: number): void {
  useLayoutEffect(() => {
    const node = el.current;
    const publish = checklistHeightStore.getState().setHeight;
    if (!node) return undefined;
    publish(node.offsetHeight + lift);
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => publish(node.offsetHeight + lift));
    watch?.observe(node);
    return () => { watch?.disconnect(); publish(0); };
  }, [el, lift]);
}

const EDGE = 16;

/** The page's bottom left corner: beside the navigator and above the tab bar. */
function usePageCorner(active: boolean): { left: number; bottom: number } {
  const [corner, setCorner] = useState({ left: EDGE, bottom: EDGE });
  useLayoutEffect(() => {
    // The pill keeps to the window's corner: only the open panel follows the page.
    if (!active) return undefined;
    const content = document.querySelector('.base-content');
    if (!content) return undefined;
    let page: Element | null = null;
    const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => measure());
    function measure() {
      const shown = content!.querySelector(':scope > .base-page');
      if (shown !== page) {
        if (page) sizes?.unobserve(page);
        page = shown;
        if (page) sizes?.observe(page);
      }
      const r = (page ?? content!).getBoundingClientRect();
      const next = { left: Math.round(r.left) + EDGE, bottom: Math.max(EDGE, Math.round(window.innerHeight - r.bottom) + EDGE) };
      setCorner((c) => (c.left === next.left && c.bottom === next.bottom ? c : next));
    }
    measure();
    sizes?.observe(content);
    // A new page replaces the one measured.
    const pages = new MutationObserver(measure);
    pages.observe(content, { childList: true });
    window.addEventListener('resize', measure);
    return () => { sizes?.disconnect(); pages.disconnect(); window.removeEventListener('resize', measure); };
  }, [active]);
  return corner;
}

function ChecklistPanel({ userId, record, openId, setOpenId }: {
  userId: string; record: TutorialRecord; openId: string | null; setOpenId: (next: (open: string | null) => string | null) => void;
}) {
  const root = useRef<HTMLDivElement>(null);
  // The pill keeps to the window's corner, over the navigator's foot, where it
  // covers no page's own bar; the open list, which is tall, stands in the page's
  // corner instead so the navigator stays usable while its steps are followed.
  const corner = usePageCorner(!record.collapsed);
  const place = record.collapsed ? { left: EDGE, bottom: EDGE } : corner;
  useHeightPublished(root, place.bottom - EDGE);
  const store = useTutorialStore.getState();
  const done = CHECKLIST_STEPS.filter((s) => record.completed.includes(s.id)).length;
  const allDone = done === TOTAL;
  const [confirming, setConfirming] = useState(false);
  const count = `${twoDigits(done)}/${twoDigits(TOTAL)}`;
  const complete = (id: string) => {
    useTutorialStore.getState().markComplete(userId, id);
  };

  if (record.collapsed) {
    return (
      <div className="checklist checklist--pill" ref={root} data-testid="checklist" data-state="collapsed" style={place}>
        <button type="button" className="checklist-pill" aria-expanded={false} onClick={() => store.setCollapsed(userId, false)}>
          <ProgressRing done={done} />
          <span className="checklist-pill__label">{allDone ? 'All set' : 'Getting started'}</span>
          <span className="checklist-pill__count">{count}</span>
        </button>
      </div>
    );
  }
  return (
    <div className="checklist checklist--open" ref={root} data-testid="checklist" data-state="expanded" role="region" aria-label="Getting started" style={place}>
      <div className="checklist-head">
        <div>
          <span className="checklist-head__kicker">{allDone ? 'Complete' : 'Getting started'}</span>
          <strong className="checklist-head__title">Set up your library</strong>
        </div>
        <div className="checklist-head__buttons">
          <button type="button" className="checklist-head__button" onClick={() => store.setCollapsed(userId, true)}>Minimize</button>
          <button type="button" className="checklist-head__button" onClick={() => setConfirming(true)}>Dismiss</button>
        </div>
      </div>
      {confirming ? (
        <div className="checklist-confirm" role="alertdialog" aria-labelledby="checklist-confirm-title">
          <strong id="checklist-confirm-title">Hide Get started?</strong>
          <p>We won't show this checklist again. You can still explore every feature from the sidebar and Settings whenever you like.</p>
          <div className="checklist-confirm__buttons">
            <button type="button" className="checklist-skip" autoFocus onClick={() => setConfirming(false)}>Keep it</button>
            <button type="button" className="checklist-action" onClick={() => store.setDismissed(userId, true)}>Hide for good</button>
          </div>
        </div>
      ) : (
        <>
          <div className="checklist-progress">
            <div className="checklist-progress__bar" role="progressbar" aria-label="Steps done" aria-valuemin={0} aria-valuemax={TOTAL} aria-valuenow={done}>
              <span style={{ width: `${(done / TOTAL) * 100}%` }} />
            </div>
            <span className="checklist-progress__count" data-testid="checklist-count">{count}</span>
          </div>
          <ol className="checklist-steps">
            {CHECKLIST_STEPS.map((step, i) => (
              <StepRow key={step.id} step={step} index={i} done={record.completed.includes(step.id)} open={openId === step.id}
                onToggle={() => setOpenId((o) => (o === step.id ? null : step.id))} onComplete={() => complete(step.id)} />
            ))}
          </ol>
          {allDone && (
            <div className="checklist-footer">
              <div>
                <strong>You're all set</strong>
                <span>There's plenty more to explore.</span>
              </div>
              <button type="button" className="checklist-action" onClick={() => store.setDismissed(userId, true)}>Dismiss</button>
            </div>
          )}
        </>
      )}
    </div>
  );
}

export function GettingStarted() {
  const user = userStore((s) => s.user);
  const workspace = workspaceStore((s) => s.workspace);
  const pipelineActive = workspaceStore((s) => s.pipelineActive);
  const overlayOpen = overlayStack((s) => s.overlays.length > 0);
  const searchOpen = searchOverlayStore((s) => s.isOpen);
  const record = useTutorialStore((s) => (user ? s.byUser[user.id] : undefined));
  const workspaces = useWorkspacesByUser(user?.id);
  const listed = workspaces.data?.find((w) => w.id === workspace?.id);
  // The stored file count lags a library indexed moments ago: ask the database too.
  const files = useQuery({
    queryKey: [...queryKeys.tutorialCounts(workspace?.id ?? ''), 'files'],
    queryFn: async () => (await getDbNative()).count.file({ workspaceId: workspace!.id }),
    enabled: Boolean(user && workspace) && !record,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
  });

  // A library that already has files starts with the small pill.
  const userId = user?.id;
  const ready = Boolean(workspace) && workspaces.data !== undefined && (files.data !== undefined || files.isError);
  useEffect(() => {
    if (!userId || !ready) return;
    const count = Math.max((listed ?? workspace)?.fileCount ?? 0, files.data ?? 0);
    useTutorialStore.getState().initIfNeeded(userId, count > 0);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per user, with the workspace as first seen
  }, [userId, ready]);

  const visible = Boolean(record) && checklistVisible({
    userId, workspaceId: workspace?.id, dismissed: record?.dismissed ?? false, pipelineActive, overlayOpen, searchOpen,
  });
  const completed = record?.completed ?? [];
  const counts = useChecklistCounts(workspace?.id ?? '', completed, visible, !(record?.collapsed ?? true));
  useEffect(() => {
    if (!userId || !counts.data) return;
    for (const id of stepsMetBy(counts.data, completed)) useTutorialStore.getState().markComplete(userId, id);
  }, [counts.data, userId, completed]);

  // Kept here so the panel comes back as it was after an overlay or the search hid it.
  const [openId, setOpenId] = useState<string | null | undefined>(undefined);
  if (!visible || !userId || !record) return null;
  const shownOpen = openId === undefined ? firstOpenStep(record.completed) : openId;
  return <ChecklistPanel userId={userId} record={record} openId={shownOpen} setOpenId={(next) => setOpenId(next(shownOpen))} />;
}

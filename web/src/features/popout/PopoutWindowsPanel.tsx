// The main window's list of open pop-out viewers (bottom left), from which
// each can be focused, shown here, pinned or closed.
import { useEffect, useRef, useState } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { thumbnailUrl } from '../../libs/roots';
import { checklistHeightStore } from '../../stores/tutorialStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { IconButton } from '../../ui/IconButton';
import { Icon } from '../../ui/icons';
import { toast } from '../../ui/toast';
import { closePopout, DEFAULT_CONTROLS, focusPopout, popoutControlsStore, popoutRegistry, setPopoutPinned, type PopoutInfo } from '../../shared/popout/registry';

export const PANEL_EDGE = 16;
const CHECKLIST_GAP = 8;

/** The panel's bottom edge: above the getting-started checklist while it shows. */
export function panelBottom(checklistHeight: number): number {
  return checklistHeight > 0 ? PANEL_EDGE + checklistHeight + CHECKLIST_GAP : PANEL_EDGE;
}

function RowPicture({ id, kind }: { id: string; kind: PopoutInfo['kind'] }) {
  const workspace = workspaceStore((s) => s.workspace);
  const [failed, setFailed] = useState(false);
  const data = workspace ? dataRootOf(workspace) : '';
  if (!data || failed) {
    return <span className="popout-panel__pic popout-panel__pic--icon"><Icon name={kind === 'canvas' ? 'canvas' : 'image'} /></span>;
  }
  return <img className="popout-panel__pic" src={thumbnailUrl(data, id)} alt="" onError={() => setFailed(true)} />;
}

function splitPath(path: string): { parent: string; name: string } {
  const cut = path.lastIndexOf('/');
  return { parent: cut <= 0 ? '/' : path.slice(0, cut), name: path.slice(cut + 1) };
}

export function PopoutWindowsPanel() {
  const openIds = popoutRegistry((s) => s.openIds);
  const info = popoutRegistry((s) => s.info);
  const controls = popoutControlsStore((s) => s.byId);
  const [expanded, setExpanded] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const nav = useAppNavigation();
  const bottom = panelBottom(checklistHeightStore((s) => s.height));
  const n = openIds.size;

  useEffect(() => { if (n === 0) setExpanded(false); }, [n]);
  useEffect(() => {
    if (!expanded) return undefined;
    const down = (e: PointerEvent) => { if (root.current && !root.current.contains(e.target as Node)) setExpanded(false); };
    const key = (e: KeyboardEvent) => {
      // A tooltip's own Escape closes it on the way: the list folds all the same.
      if (e.key !== 'Escape') return;
      e.preventDefault();
      setExpanded(false);
    };
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('keydown', key);
    return () => { window.removeEventListener('pointerdown', down, true); window.removeEventListener('keydown', key); };
  }, [expanded]);

  if (n === 0) return null;
  const rows = [...openIds]
    .map((id) => ({ id, ...(info[id] ?? { kind: 'image' as const, title: 'lumora', path: '' }) }))
    .sort((a, b) => a.title.localeCompare(b.title));

  if (!expanded) {
    return (
      <div className="popout-panel" ref={root} data-testid="popout-panel" style={{ left: PANEL_EDGE, bottom }}>
        <button type="button" className="popout-panel__pill" aria-expanded={false} onClick={() => setExpanded(true)}>
          <Icon name="popout" />
          <span>Pop-out windows</span>
          <span className="popout-panel__count">{n} open</span>
        </button>
      </div>
    );
  }
  return (
    <div className="popout-panel popout-panel--open" ref={root} data-testid="popout-panel" style={{ left: PANEL_EDGE, bottom }}
      role="region" aria-label="Pop-out windows">
      <div className="popout-panel__head">
        <div>
          <span className="popout-panel__kicker">Pop-out windows</span>
          <strong className="popout-panel__title">{n} open</strong>
        </div>
        <IconButton icon="chevronDown" ariaLabel="Collapse" tooltip="Collapse" onClick={() => setExpanded(false)} />
      </div>
      <ul className="popout-panel__list">
        {rows.map((r) => {
          const c = controls[r.id] ?? DEFAULT_CONTROLS;
          return (
            <li key={r.id} className="popout-panel__row" data-testid="popout-row">
              <button type="button" className="popout-panel__focus" aria-label={`Focus window: ${r.title}`} title="Focus window"
                onClick={() => void focusPopout(r.id)}>
                <RowPicture id={r.id} kind={r.kind} />
                <span className="popout-panel__text">
                  <span className="popout-panel__name">{r.title}</span>
                  <span className="popout-panel__kind muted">{r.kind === 'canvas' ? 'Canvas' : 'Image'}</span>
                </span>
              </button>
              <span className="popout-panel__actions">
                <IconButton icon="externalLink" ariaLabel="Go to page" tooltip="Go to page" tooltipAnchor="top" onClick={() => {
                  const { parent, name } = splitPath(r.path);
                  nav.navigateToFile(parent, name, r.id, r.kind === 'canvas' ? 'canvas' : 'file');
                  setExpanded(false);
                }} />
                <IconButton icon={c.pinned ? 'unpin' : 'pin'} ariaLabel={c.pinned ? 'Unpin' : 'Pin on top'} tooltip={c.pinned ? 'Unpin' : 'Pin on top'} tooltipAnchor="top"
                  pressed={c.pinned} onClick={() => {
                    void setPopoutPinned(r.id, !c.pinned);
                    toast.success(c.pinned ? 'Unpinned' : 'Pinned on top');
                  }} />
                <IconButton icon="close" ariaLabel="Close window" tooltip="Close window" tooltipAnchor="top" danger onClick={() => void closePopout(r.id)} />
              </span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

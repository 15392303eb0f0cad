// The workspace wheel of the selector: one card per workspace, moved by the
// mouse wheel, the keys and dragging; the focused card opens on click.
import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import type { Workspace } from '../libs/schema';
import { normalizeWheel, wheelFactor } from '../libs/wheel';
import { useAppStore } from '../stores/appStore';
import { userStore } from '../stores/userStore';
import { Icon, type IconName } from '../ui/icons';
import { MiddleTruncatedText } from '../ui/MiddleTruncatedText';
import { CARD_HEIGHT, CARD_WIDTH, DRAG_THRESHOLD_PX, fitsColumn, focusAfterDrag, wheelPlaces, type CardPlace } from './wheelGeometry';
import { backgroundColors, backgroundCss, backgroundKey, cardBackground, cardIcon, iconKey, textColorOn } from './workspaceLook';

import './wheel.css';
import { formatCount } from '../libs/format';

const WHEEL_STEP = 70;

export interface CardAction {
  label: string;
  icon: IconName;
  run: () => void;
  danger?: boolean;
}

function countsText(w: Workspace): string {
  const dirs = w.directoryCount ?? 0;
  const files = w.fileCount ?? 0;
  return `${formatCount(dirs)} ${dirs === 1 ? 'folder' : 'folders'} · ${formatCount(files)} ${files === 1 ? 'file' : 'files'}`;
}

// The card's own content: no controls inside an option of the list box (the
// focused card's buttons lie over it, outside the list).
function WorkspaceCard({ workspace, focused }: { workspace: Workspace; focused: boolean }) {
  const bgConfig = useAppStore((s) => s.data[backgroundKey(workspace.id)]) as Record<string, unknown> | undefined;
  const iconConfig = useAppStore((s) => s.data[iconKey(workspace.id)]) as Record<string, unknown> | undefined;
  const bg = cardBackground(workspace, bgConfig);
  const icon = cardIcon(workspace, iconConfig);
  const colors = backgroundColors(bg);
  const textStyle: CSSProperties = colors.length > 0 ? { color: textColorOn(colors) } : {};
  return (
    <>
      <span className={`wheel-card-bg${bg.kind === 'image' ? ' wheel-card-bg-image' : ''}`} data-testid="card-bg" data-kind={bg.kind}
        style={bg.kind === 'color' ? { backgroundColor: bg.color } : { backgroundImage: backgroundCss(bg) }} />
      <span className="ws-icon" aria-hidden="true" style={icon.kind === 'image' ? { backgroundImage: backgroundCss(icon) } : icon.kind === 'letter' ? { backgroundColor: icon.color } : {}}>
        {icon.kind === 'emoji' ? icon.char : icon.kind === 'letter' ? icon.letter : null}
      </span>
      <span className="wheel-card-text" style={textStyle} data-testid="card-text">
        <strong className="ellipsis wheel-card-name">{workspace.name}</strong>
        <span className="ellipsis wheel-card-counts">{countsText(workspace)}</span>
        <MiddleTruncatedText className="wheel-card-path" text={workspace.rootPath ?? ''} />
      </span>
      {focused && <span className="wheel-card-tools-space" />}
    </>
  );
}

function placeStyle(place: CardPlace): CSSProperties {
  return { transform: `translate(${place.x}px, ${place.y}px) scale(${place.scale})`, opacity: place.opacity, zIndex: place.z };
}

export function WorkspaceWheel({ workspaces, focusId, onFocus, onOpen, actions }: {
  workspaces: Workspace[];
  focusId: string | null;
  onFocus: (id: string) => void;
  onOpen: (w: Workspace) => void;
  actions: (w: Workspace) => CardAction[];
}) {
  const box = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  const [width, setWidth] = useState(CARD_WIDTH);
  const [dragY, setDragY] = useState(0);
  const [hoverFocused, setHoverFocused] = useState(false);
  const drag = useRef<{ startY: number; moved: boolean; id: number } | null>(null);
  const swallowClick = useRef(false);
  const wheelRest = useRef(0);
  const count = workspaces.length;
  const focus = Math.max(0, workspaces.findIndex((w) => w.id === focusId));

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      setHeight(el.clientHeight);
      setWidth(el.clientWidth || CARD_WIDTH);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const focusIndex = (i: number) => {
    const w = workspaces[Math.max(0, Math.min(count - 1, i))];
    if (w) onFocus(w.id);
  };

  const onWheel = (e: React.WheelEvent) => {
    wheelRest.current += normalizeWheel(e, wheelFactor(userStore.getState().user?.preferences)).y;
    const steps = Math.trunc(wheelRest.current / WHEEL_STEP);
    if (steps === 0) return;
    wheelRest.current -= steps * WHEEL_STEP;
    focusIndex(focus + steps);
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown') focusIndex(focus + 1);
    else if (e.key === 'ArrowUp') focusIndex(focus - 1);
    else if (e.key === 'Home') focusIndex(0);
    else if (e.key === 'End') focusIndex(count - 1);
    else if (e.key === 'Enter' || e.key === ' ') { const w = workspaces[focus]; if (w) onOpen(w); }
    else return;
    e.preventDefault();
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    drag.current = { startY: e.clientY, moved: false, id: e.pointerId };
    swallowClick.current = false;
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    const dy = e.clientY - d.startY;
    if (!d.moved && Math.abs(dy) > DRAG_THRESHOLD_PX) {
      d.moved = true;
      box.current?.setPointerCapture?.(e.pointerId);
    }
    if (d.moved) setDragY(dy);
  };
  const endDrag = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    drag.current = null;
    if (!d.moved) return;
    swallowClick.current = true;
    setDragY(0);
    focusIndex(focusAfterDrag(count, focus, e.clientY - d.startY));
  };

  const places = wheelPlaces(count, focus, height, dragY);
  const fits = fitsColumn(count, height);
  const active = workspaces[focus];
  const activePlace = places[focus];
  // A narrow column gets narrower cards, never a card cut at its edge.
  const cardWidth = Math.min(CARD_WIDTH, width);
  const cardBox: CSSProperties = { width: cardWidth, marginLeft: -cardWidth / 2, height: CARD_HEIGHT, marginTop: -CARD_HEIGHT / 2 };
  return (
    <div ref={box} className={`wheel${fits ? '' : ' wheel-fade'}${dragY !== 0 ? ' wheel-dragging' : ''}`}
      onWheel={onWheel} onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={endDrag} onPointerCancel={endDrag}
      onClickCapture={(e) => { if (swallowClick.current) { swallowClick.current = false; e.stopPropagation(); e.preventDefault(); } }}>
      <div className="wheel-list" role="listbox" tabIndex={0} aria-label="Workspaces"
        aria-activedescendant={active ? `wheel-opt-${active.id}` : undefined} onKeyDown={onKey}>
        {workspaces.map((w, i) => {
          const place = places[i];
          if (!place) return null;
          return (
            <div key={w.id} id={`wheel-opt-${w.id}`} role="option" aria-selected={i === focus} className={`wheel-card${i === focus ? ' wheel-card-focused' : ''}`}
              data-testid="wheel-card"
              style={{ ...cardBox, ...placeStyle(place) }}
              onPointerEnter={i === focus ? () => setHoverFocused(true) : undefined}
              onPointerLeave={i === focus ? () => setHoverFocused(false) : undefined}
              onClick={() => (i === focus ? onOpen(w) : onFocus(w.id))}>
              <WorkspaceCard workspace={w} focused={i === focus} />
            </div>
          );
        })}
      </div>
      {active && activePlace && (
        <div className={`wheel-tools-layer${hoverFocused ? ' wheel-tools-shown' : ''}`} style={{ ...cardBox, ...placeStyle(activePlace), zIndex: activePlace.z + 1 }}>
          <div className="wheel-tools" onPointerDown={(e) => e.stopPropagation()} onClick={(e) => e.stopPropagation()}
            onPointerEnter={() => setHoverFocused(true)} onPointerLeave={() => setHoverFocused(false)}>
            <span className="wheel-actions" role="group" aria-label={`Actions for ${active.name || 'workspace'}`}>
              {actions(active).map((a) => (
                <button key={a.label} type="button" className={`wheel-action${a.danger ? ' wheel-action-danger' : ''}`} aria-label={a.label} title={a.label} onClick={a.run}>
                  <Icon name={a.icon} aria-hidden="true" />
                </button>
              ))}
            </span>
            <button type="button" className="open-pill" data-testid="open-pill" onClick={() => onOpen(active)}>Open</button>
          </div>
        </div>
      )}
    </div>
  );
}

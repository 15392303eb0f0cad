// The workspace wheel of the selector: one card per workspace, moved by the
// mouse wheel, the keys and dragging; the focused card opens on click.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import type { Workspace } from '../libs/schema';
import { normalizeWheel, wheelFactor } from '../libs/wheel';
import { useAppStore } from '../stores/appStore';
import { userStore } from '../stores/userStore';
import { DRAG_THRESHOLD_PX, fitsColumn, focusAfterDrag, wheelPlaces } from './wheelGeometry';
import { backgroundCss, backgroundKey, cardBackground, cardIcon, iconKey } from './workspaceLook';

const WHEEL_STEP = 70;

function WorkspaceCard({ workspace, focused, actions }: { workspace: Workspace; focused: boolean; actions: ReactNode }) {
  const bgConfig = useAppStore((s) => s.data[backgroundKey(workspace.id)]) as Record<string, unknown> | undefined;
  const iconConfig = useAppStore((s) => s.data[iconKey(workspace.id)]) as Record<string, unknown> | undefined;
  const bg = cardBackground(workspace, bgConfig);
  const icon = cardIcon(workspace, iconConfig);
  return (
    <>
      <span className={`wheel-card-bg${bg.kind === 'image' ? ' wheel-card-bg-image' : ''}`} data-testid="card-bg" data-kind={bg.kind}
        style={bg.kind === 'color' ? { backgroundColor: bg.color } : { backgroundImage: backgroundCss(bg) }} />
      <span className="ws-icon" style={icon.kind === 'image' ? { backgroundImage: backgroundCss(icon) } : icon.kind === 'letter' ? { backgroundColor: icon.color } : {}}>
        {icon.kind === 'emoji' ? icon.char : icon.kind === 'letter' ? icon.letter : null}
      </span>
      <span className="grow">
        <strong className="ellipsis">{workspace.name}</strong>
        <span className="muted">{workspace.directoryCount ?? 0} folders · {workspace.fileCount ?? 0} files</span>
        <span className="muted ellipsis">{workspace.rootPath}</span>
      </span>
      {focused && <span className="hover-actions" onClick={(e) => e.stopPropagation()} onPointerDown={(e) => e.stopPropagation()}>{actions}</span>}
      {focused && <span className="open-pill">Open</span>}
    </>
  );
}

export function WorkspaceWheel({ workspaces, focusId, onFocus, onOpen, actions }: {
  workspaces: Workspace[];
  focusId: string | null;
  onFocus: (id: string) => void;
  onOpen: (w: Workspace) => void;
  actions: (w: Workspace) => ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  const [dragY, setDragY] = useState(0);
  const drag = useRef<{ startY: number; moved: boolean; id: number } | null>(null);
  const swallowClick = useRef(false);
  const wheelRest = useRef(0);
  const count = workspaces.length;
  const focus = Math.max(0, workspaces.findIndex((w) => w.id === focusId));

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight);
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
  return (
    <div ref={box} className={`wheel${fits ? '' : ' wheel-fade'}${dragY !== 0 ? ' wheel-dragging' : ''}`} role="listbox" tabIndex={0} aria-label="Workspaces"
      aria-activedescendant={active ? `wheel-opt-${active.id}` : undefined}
      onKeyDown={onKey} onWheel={onWheel} onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={endDrag} onPointerCancel={endDrag}
      onClickCapture={(e) => { if (swallowClick.current) { swallowClick.current = false; e.stopPropagation(); e.preventDefault(); } }}>
      {workspaces.map((w, i) => {
        const place = places[i];
        if (!place) return null;
        return (
          <div key={w.id} id={`wheel-opt-${w.id}`} role="option" aria-selected={i === focus} className="wheel-card"
            style={{ transform: `translate(${place.x}px, ${place.y}px) scale(${place.scale})`, opacity: place.opacity, zIndex: place.z }}
            onClick={() => (i === focus ? onOpen(w) : onFocus(w.id))}>
            <WorkspaceCard workspace={w} focused={i === focus} actions={actions(w)} />
          </div>
        );
      })}
    </div>
  );
}

// A side panel whose width the user drags on its inner edge; the width is
// kept per panel id.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useAppStore } from '../stores/appStore';

export const panelWidthKey = (id: string): string => `sidebar-width-${id}`;

/** Width while dragging: follows the pointer only inside the limits. */
export function dragWidth(pointerX: number, side: 'left' | 'right', panelEdge: number, min: number, max: number, current: number): number {
  const w = side === 'left' ? pointerX - panelEdge : panelEdge - pointerX;
  return w >= min && w <= max ? w : current;
}

interface Props {
  id: string;
  side?: 'left' | 'right';
  defaultWidth?: number;
  minWidth?: number;
  maxWidth?: number;
  disabled?: boolean;
  className?: string;
  children: ReactNode;
}

export function ResizableSidePanel({ id, side = 'left', defaultWidth = 256, minWidth = 176, maxWidth = 384, disabled, className, children }: Props) {
  const stored = useAppStore((s) => s.data[panelWidthKey(id)]);
  const [width, setWidth] = useState<number>(typeof stored === 'number' ? stored : defaultWidth);
  const [resizing, setResizing] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const live = useRef(width);
  useEffect(() => {
    if (typeof stored === 'number') setWidth(stored);
  }, [stored]);

  useEffect(() => {
    if (!resizing) return;
    const edge = side === 'left' ? (ref.current?.getBoundingClientRect().left ?? 0) : (ref.current?.getBoundingClientRect().right ?? window.innerWidth);
    const move = (e: MouseEvent) => {
      live.current = dragWidth(e.clientX, side, edge, minWidth, maxWidth, live.current);
      setWidth(live.current);
    };
    const up = () => {
      setResizing(false);
      useAppStore.getState().setData(panelWidthKey(id), live.current);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => { window.removeEventListener('mousemove', move); window.removeEventListener('mouseup', up); };
  }, [resizing, side, minWidth, maxWidth, id]);

  return (
    <div ref={ref} className={`side-panel side-panel-${side}${disabled ? ' side-panel-disabled' : ''}${className ? ' ' + className : ''}`} style={{ width }} aria-disabled={disabled || undefined}>
      {children}
      <div
        className="side-panel-handle"
        aria-hidden
        onMouseDown={(e) => { e.preventDefault(); live.current = width; setResizing(true); }}
      />
      {resizing && <div className="side-panel-blocker" />}
    </div>
  );
}

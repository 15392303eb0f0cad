// A floating panel opened from a toolbar button or at a point: it takes the
// focus, closes on Escape or a press outside it, and gives the focus back.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { placeAbove, placeInside } from './placement';

export type PopoverAnchor = { element: HTMLElement } | { x: number; y: number };

export interface CanvasPopoverProps {
  id: string;
  anchor: PopoverAnchor;
  label: string;
  onClose: () => void;
  className?: string;
  /** Leave the focus where it is (a field that applies live keeps it). */
  keepFocus?: boolean;
  children: ReactNode;
}

const FOCUSABLE = 'input:not(:disabled), button:not([aria-disabled="true"]):not(:disabled), [role="slider"], [tabindex]:not([tabindex="-1"])';

export function CanvasPopover({ id, anchor, label, onClose, className, keepFocus, children }: CanvasPopoverProps) {
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const anchorEl = 'element' in anchor ? anchor.element : null;

  useLayoutEffect(() => {
    const place = () => {
      const r = box.current?.getBoundingClientRect();
      if (!r) return;
      const win = { width: window.innerWidth, height: window.innerHeight };
      const size = { width: r.width, height: r.height };
      if ('element' in anchor) {
        const a = anchor.element.getBoundingClientRect();
        setPos(placeAbove({ left: a.left, top: a.top, width: a.width, height: a.height }, size, win));
      } else setPos(placeInside(anchor, size, win));
    };
    place();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    if (box.current) ro?.observe(box.current);
    window.addEventListener('resize', place);
    return () => { ro?.disconnect(); window.removeEventListener('resize', place); };
  }, [anchor]);

  useEffect(() => {
    const returnTo = anchorEl ?? (document.activeElement instanceof HTMLElement ? document.activeElement : null);
    // Escape closes it wherever the focus is, before the editor's own keys see it
    const escape = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.stopPropagation();
      e.preventDefault();
      closeRef.current();
    };
    window.addEventListener('keydown', escape, true);
    const away = (e: PointerEvent) => {
      const t = e.target as Node;
      if (box.current?.contains(t) || anchorEl?.contains(t)) return;
      // a press in another popover or menu drawn over this one is its own
      if ((t as HTMLElement).closest?.('.canvas-popover, [role="menu"]')) return;
      closeRef.current();
    };
    window.addEventListener('pointerdown', away, true);
    return () => {
      window.removeEventListener('pointerdown', away, true);
      window.removeEventListener('keydown', escape, true);
      if (returnTo?.isConnected) returnTo.focus();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // the focus moves in once it is placed (a hidden panel cannot take it)
  const placed = pos !== null;
  useEffect(() => {
    if (placed && !keepFocus && !box.current?.contains(document.activeElement)) box.current?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
  }, [placed]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div
      ref={box}
      className={`canvas-popover${className ? ` ${className}` : ''}`}
      role="dialog"
      aria-label={label}
      data-popover-id={id}
      style={pos ? { left: pos.left, top: pos.top } : { left: 0, top: 0, visibility: 'hidden' }}
      onPointerDown={(e) => e.stopPropagation()}
    >
      {children}
    </div>
  );
}

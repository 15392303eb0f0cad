// The window's one context menu, kept inside the window at every edge.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { contextMenuStore } from '../stores/contextMenuStore';

export const MENU_EDGE = 20;

/** Where a menu of the given size opens for a pointer at (x, y): flipped before the edge, never negative. */
export function placeMenu(x: number, y: number, width: number, height: number, viewW: number, viewH: number): { left: number; top: number } {
  let left = x;
  let top = y;
  if (x + width > viewW - MENU_EDGE) left = x - width;
  if (y + height > viewH - MENU_EDGE) top = y - height;
  // A point beyond the window (it shrank since the menu opened) still keeps the menu inside.
  left = Math.min(left, viewW - width);
  top = Math.min(top, viewH - height);
  return { left: Math.max(0, left), top: Math.max(0, top) };
}

export function ContextMenuHost() {
  const { isOpen, content, x, y, openSeq, closeMenu, dismissMenu } = contextMenuStore();
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!isOpen || !el) { setPos(null); return; }
    const place = () => {
      // Layout size: the opening scale animation must not shrink the measure.
      setPos(placeMenu(x, y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
    };
    place();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    observer?.observe(el);
    // A smaller window must not leave the menu hanging over its edge.
    window.addEventListener('resize', place);
    return () => { observer?.disconnect(); window.removeEventListener('resize', place); };
  }, [isOpen, x, y, openSeq]);

  // A form's field cannot take focus while the menu is still hidden for its
  // first measure: give it the focus once the menu shows.
  const shown = pos !== null;
  useEffect(() => {
    const el = ref.current;
    if (!shown || !el || el.contains(document.activeElement)) return;
    el.querySelector<HTMLElement>('input:not([type]), input[type="text"], input[type="search"], textarea')?.focus();
  }, [shown, openSeq]);

  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // A field inside the menu that has its own use for Escape (a dropdown to close) keeps it.
      if ((e.target as Element | null)?.closest?.('[data-keeps-escape]') && ref.current?.contains(e.target as Node)) return;
      e.preventDefault();
      closeMenu();
    };
    const onDown = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (ref.current?.contains(target as Node)) return;
      if (target?.closest?.('[data-floating-portal]')) return;
      dismissMenu();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onDown, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onDown, true);
    };
  }, [isOpen, closeMenu, dismissMenu]);

  if (!isOpen) return null;
  return (
    <div
      ref={ref}
      key={openSeq}
      className="context-menu"
      role="menu"
      data-testid="context-menu"
      style={{ left: pos?.left ?? x, top: pos?.top ?? y, visibility: pos ? 'visible' : 'hidden' }}
      onContextMenu={(e) => { e.preventDefault(); e.stopPropagation(); }}
    >
      {content}
    </div>
  );
}

/** A menu entry; acting closes the menu. */
export function MenuItem({ text, onSelect, disabled, danger }: { text: string; onSelect: () => void; disabled?: boolean; danger?: boolean }) {
  return (
    <button type="button" role="menuitem" className={`menu-item${danger ? ' menu-item-danger' : ''}`} disabled={disabled}
      onClick={() => { contextMenuStore.getState().closeMenu(); onSelect(); }}>
      {text}
    </button>
  );
}

export const MenuDivider = () => <div className="menu-divider" role="separator" />;

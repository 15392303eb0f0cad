// The text editor popover: opened when text is placed or double-clicked; the
// text follows the field as it is typed, one undo step per opening.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { CanvasElement, CanvasTextElement } from '../format';
import { canvasEditorStore, canvasSelectionStore } from '../editor/stores';
import { placeInArea, placeInside, type Rect } from './placement';
import { TextControls } from './SelectionEditor';

// the popover recorded its undo step when it opened
const noStep = () => undefined;
import './panels.css';

export interface TextEditorTarget { elementId: string; clientX: number; clientY: number }

/**
 * The canvas area left of the selection editor, which floats over the stage's right side, and
 * above the bottom toolbar while it shows (a text being edited is selected, so it does).
 */
function stageRect(surface: HTMLElement): Rect {
  const a = surface.getBoundingClientRect();
  const side = surface.parentElement?.parentElement?.querySelector('.canvas-side-right')?.getBoundingClientRect();
  const right = side && side.width > 0 && side.left > a.left + 200 ? Math.min(a.right, side.left) : a.right;
  const bar = surface.parentElement?.querySelector('.canvas-ftoolbar.is-shown')?.getBoundingClientRect();
  const bottom = bar && bar.height > 0 && bar.top > a.top + 160 ? Math.min(a.bottom, bar.top - 4) : a.bottom;
  return { left: a.left, top: a.top, width: right - a.left, height: bottom - a.top };
}

/** `area` is the canvas stage: the editor stays over the canvas, clear of the header and side panels. */
export function TextEditorPopover({ target, elements, onClose, area: areaEl, sideOpen }: { target: TextEditorTarget; elements: CanvasElement[]; onClose: () => void; area?: RefObject<HTMLElement | null>; sideOpen?: boolean }) {
  const el = elements.find((e): e is CanvasTextElement => e.id === target.elementId && e.type === 'text');
  const selected = canvasSelectionStore((s) => s.selectedIds);
  const box = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number; maxHeight?: number; maxWidth?: number }>({ left: target.clientX, top: target.clientY });
  const returnTo = useRef<Element | null>(null);

  useEffect(() => {
    returnTo.current = document.activeElement;
    canvasEditorStore.getState().pushSnapshot?.();
    field.current?.focus();
    field.current?.select();
    return () => { if (returnTo.current instanceof HTMLElement && returnTo.current.isConnected) returnTo.current.focus(); };
  }, [target.elementId]);
  // kept inside the window as it or the window changes size
  useLayoutEffect(() => {
    const place = () => {
      const r = box.current?.getBoundingClientRect();
      if (!r) return;
      const at = { x: target.clientX, y: target.clientY };
      const size = { width: r.width, height: r.height };
      const area = areaEl?.current ? stageRect(areaEl.current) : null;
      setPos(area ? { ...placeInArea(at, size, area), maxHeight: Math.max(120, area.height - 16), maxWidth: Math.max(200, area.width - 16) } : placeInside(at, size, { width: window.innerWidth, height: window.innerHeight }));
    };
    place();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    if (box.current) ro?.observe(box.current);
    // the stage narrows when the selection editor opens beside it
    if (areaEl?.current) ro?.observe(areaEl.current);
    window.addEventListener('resize', place);
    return () => { ro?.disconnect(); window.removeEventListener('resize', place); };
  }, [target.clientX, target.clientY, sideOpen]); // eslint-disable-line react-hooks/exhaustive-deps
  // Closes when the selection no longer holds the text element.
  useEffect(() => { if (!el || !selected.has(el.id)) onClose(); }, [el, selected, onClose]);
  useEffect(() => {
    const away = (e: PointerEvent) => { if (box.current && !box.current.contains(e.target as Node)) onClose(); };
    // Escape closes it wherever the focus is (a control that disabled itself drops it to the page)
    const escape = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.stopPropagation();
      e.preventDefault();
      onClose();
    };
    window.addEventListener('pointerdown', away, true);
    window.addEventListener('keydown', escape, true);
    return () => { window.removeEventListener('pointerdown', away, true); window.removeEventListener('keydown', escape, true); };
  }, [onClose]);
  if (!el) return null;

  const setText = (text: string) => canvasEditorStore.getState().updateElements?.((els) => els.map((e) => (e.id === el.id && e.type === 'text' ? { ...e, text } : e)));
  return (
    <div
      ref={box}
      className="canvas-popover canvas-text-editor"
      role="dialog"
      aria-label="Edit text"
      data-popover-id="canvas-text-editor"
      style={{ left: pos.left, top: pos.top, maxHeight: pos.maxHeight, maxWidth: pos.maxWidth, overflowY: pos.maxHeight ? 'auto' : undefined }}
    >
      <textarea ref={field} rows={5} placeholder="Enter text..." aria-label="Text" value={el.text} onChange={(e) => setText(e.target.value)} />
      <TextControls texts={[el]} record={noStep} />
    </div>
  );
}

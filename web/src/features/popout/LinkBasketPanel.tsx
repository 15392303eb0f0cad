// The link basket at the bottom right: the last items added, how many wait,
// and one button that links them all to each other.
import { useEffect, useRef, useState } from 'react';
import { linkBasketStore } from '../../stores/linkBasketStore';
import { FButton } from '../../ui/controls';
import { linkItems } from '../items/groupSelection';
import { setShortcutAction } from '../shell/hotkeys';
import './popout.css';

const STACK = [
  { rotate: 0, x: 0, y: 0 },
  { rotate: -8, x: -5, y: 1 },
  { rotate: 6, x: 5, y: 2 },
];

export const itemsText = (n: number): string => `${n} item${n === 1 ? '' : 's'}`;

export function LinkBasketPanel() {
  const ids = linkBasketStore((s) => s.ids);
  const items = linkBasketStore((s) => s.items);
  const [open, setOpen] = useState(false);
  const [linking, setLinking] = useState(false);
  const [bounce, setBounce] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const count = useRef(ids.length);
  useEffect(() => {
    if (ids.length > count.current) setBounce((b) => b + 1);
    count.current = ids.length;
    if (ids.length === 0) setOpen(false);
  }, [ids.length]);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => { if (root.current && !root.current.contains(e.target as Node)) setOpen(false); };
    window.addEventListener('mousedown', down, true);
    return () => window.removeEventListener('mousedown', down, true);
  }, [open]);
  if (ids.length === 0) return null;
  const n = ids.length;
  const top = ids.slice(-3).reverse();
  const link = async () => {
    setLinking(true);
    try {
      await linkItems(linkBasketStore.getState().ids);
      linkBasketStore.getState().clear();
      setOpen(false);
    } catch {
      // the basket stays as it was; linkItems told the user why
    } finally {
      setLinking(false);
    }
  };
  return (
    <div className="link-basket" data-testid="link-basket" ref={root}>
      {open && (
        <div className="link-basket__popover" role="dialog" aria-label="Link basket items">
          <div className="link-basket__head"><strong>{itemsText(n)} in basket</strong><span className="muted">Hover for names</span></div>
          <ul className="link-basket__grid">
            {ids.map((id) => (
              <li key={id} className="link-basket__cell" title={items[id]?.name}>
                {items[id]?.thumbUrl ? <img src={items[id]!.thumbUrl} alt="" /> : <span className="link-basket__blank" />}
                <button type="button" className="link-basket__remove" aria-label={`Remove ${items[id]?.name ?? 'item'} from link basket`}
                  onClick={() => linkBasketStore.getState().remove(id)}>×</button>
              </li>
            ))}
          </ul>
        </div>
      )}
      <div className="link-basket__row">
        <button type="button" className="link-basket__stack" key={bounce} aria-label={`${n} items in link basket — click to expand`}
          aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {top.map((id, i) => (
            <span key={id} className="link-basket__card" style={{ transform: `translate(${STACK[i]!.x}px, ${STACK[i]!.y}px) rotate(${STACK[i]!.rotate}deg)`, zIndex: 3 - i }}>
              {items[id]?.thumbUrl ? <img src={items[id]!.thumbUrl} alt="" /> : null}
            </span>
          ))}
          {n > 3 && <span className="link-basket__badge">+{n - 3}</span>}
        </button>
        <div className="link-basket__text">
          <strong>{n} to link</strong>
          <span className="muted">Right-click to add</span>
          <button type="button" className="link-basket__cancel" onClick={() => linkBasketStore.getState().clear()}>Cancel (Esc)</button>
        </div>
      </div>
      <FButton variant="primary" size="sm" text={`Link ${itemsText(n)}`} disabled={n < 2 || linking} onClick={() => void link()} />
    </div>
  );
}

/** Escape with items in the basket empties it. */
export function emptyBasketOnEscape(): boolean {
  if (linkBasketStore.getState().ids.length === 0) return false;
  linkBasketStore.getState().clear();
  return true;
}

export function installBasketShortcut(): void {
  setShortcutAction('empty-link-basket', emptyBasketOnEscape);
}

// The link basket at the bottom right: the last items added, how many wait,
// and one button that links them all to each other.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { linkBasketStore, type BasketItem } from '../../stores/linkBasketStore';
import { FButton } from '../../ui/controls';
import { linkItems } from '../../shared/items/groupSelection';
import { setShortcutAction } from '../../frame/hotkeys';
import { create } from 'zustand';
import './popout.css';

const STACK = [
  { rotate: 0, x: 0, y: 0 },
  { rotate: -8, x: -5, y: 1 },
  { rotate: 6, x: 5, y: 2 },
];

export const itemsText = (n: number): string => `${n} item${n === 1 ? '' : 's'}`;

// ---- flights ---------------------------------------------------------------

export interface Flight {
  key: number;
  id: string;
  item: BasketItem;
  mode: 'incoming' | 'ejecting';
  startX: number; startY: number; endX: number; endY: number; peakY: number; rotation: number;
}

export const MAX_FLIGHTS = 8;
const THUMB = 64;

/** Where items fly to: the basket's stack. */
export function basketTarget(width: number, height: number): { x: number; y: number } {
  return { x: width - 206, y: height - 62 };
}

export function incomingFlight(key: number, id: string, item: BasketItem, from: { x: number; y: number }, win: { width: number; height: number }): Flight {
  const t = basketTarget(win.width, win.height);
  return { key, id, item, mode: 'incoming', startX: from.x, startY: from.y, endX: t.x, endY: t.y, peakY: t.y, rotation: 0 };
}

/** Out of the basket: to a random side, up to a peak, then down below the window, spinning. */
export function ejectingFlight(key: number, id: string, item: BasketItem, win: { width: number; height: number }, random: () => number = Math.random): Flight {
  const t = basketTarget(win.width, win.height);
  const side = random() < 0.5 ? -1 : 1;
  const dx = side * (160 + random() * 120);
  const rise = 70 + random() * 50;
  const rotation = (random() * 2 - 1) * 1080;
  return { key, id, item, mode: 'ejecting', startX: t.x, startY: t.y, endX: t.x + dx, endY: win.height + 80, peakY: t.y - rise, rotation };
}

/** A ninth flight drops the oldest. */
export function pushFlight(flights: Flight[], next: Flight): Flight[] {
  return [...flights, next].slice(-MAX_FLIGHTS);
}

const PEAK_AT = 0.18;

/**
 * The flight's animations: the outer element carries x (linear when ejecting),
 * the inner one y, spin, scale and fade, so the arc can ease while x does not.
 */
export function flightAnimations(f: Flight): { outer: Keyframe[]; inner: Keyframe[]; options: KeyframeAnimationOptions } {
  const at = (x: number, y: number) => `translate(${x - THUMB / 2}px, ${y - THUMB / 2}px)`;
  if (f.mode === 'incoming') {
    return {
      outer: [{ transform: at(f.startX, f.startY) }, { transform: at(f.endX, f.endY) }],
      inner: [{ transform: 'scale(1)', opacity: 1 }, { transform: 'scale(0.36)', opacity: 0.85 }],
      options: { duration: 280, easing: 'cubic-bezier(0.4, 0, 0.2, 1)', fill: 'forwards' },
    };
  }
  const dy = (y: number) => `translateY(${y - f.startY}px)`;
  return {
    outer: [{ transform: at(f.startX, f.startY) }, { transform: at(f.endX, f.startY) }],
    inner: [
      { offset: 0, transform: `${dy(f.startY)} rotate(0deg) scale(1)`, opacity: 1, easing: 'ease-out' },
      { offset: PEAK_AT, transform: `${dy(f.peakY)} rotate(${f.rotation * PEAK_AT}deg) scale(0.92)`, opacity: 1, easing: 'ease-in' },
      { offset: 1, transform: `${dy(f.endY)} rotate(${f.rotation}deg) scale(0.18)`, opacity: 0 },
    ],
    options: { duration: 550, easing: 'linear', fill: 'forwards' },
  };
}

export const flightsStore = create<{ flights: Flight[]; done: (key: number) => void }>((set) => ({
  flights: [],
  done: (key) => set((s) => ({ flights: s.flights.filter((f) => f.key !== key) })),
}));

const reducedMotion = (): boolean => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

let lastPointer: { x: number; y: number } | null = null;
let flightKey = 0;

/** Starts flights for what the store's change added or removed; emptying the basket in one go flies nothing. */
export function flightsForChange(prev: string[], next: string[], items: Record<string, BasketItem>, prevItems: Record<string, BasketItem>): void {
  if (reducedMotion()) return;
  const win = { width: window.innerWidth, height: window.innerHeight };
  const added = next.filter((id) => !prev.includes(id));
  const removed = prev.filter((id) => !next.includes(id));
  let flights = flightsStore.getState().flights;
  for (const id of added) {
    const from = lastPointer ?? { x: win.width / 2, y: win.height / 2 };
    flights = pushFlight(flights, incomingFlight(++flightKey, id, items[id]!, from, win));
  }
  if (removed.length === 1) flights = pushFlight(flights, ejectingFlight(++flightKey, removed[0]!, prevItems[removed[0]!]!, win));
  flightsStore.setState({ flights });
}

function FlightView({ flight }: { flight: Flight }) {
  const outer = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const o = outer.current;
    const i = inner.current;
    const done = () => flightsStore.getState().done(flight.key);
    if (!o || !i || typeof o.animate !== 'function') { done(); return; }
    const a = flightAnimations(flight);
    o.animate(a.outer, a.options);
    const last = i.animate(a.inner, a.options);
    last.onfinish = done;
    last.oncancel = done;
  }, [flight]);
  return (
    <div ref={outer} className="flying-thumb">
      <div ref={inner} className="flying-thumb__inner">
        {flight.item.thumbUrl ? <img src={flight.item.thumbUrl} alt="" /> : null}
      </div>
    </div>
  );
}

/** Items flying into and out of the basket, over everything and never in the pointer's way. */
function FlyingThumbnails() {
  const flights = flightsStore((s) => s.flights);
  useEffect(() => {
    const remember = (e: MouseEvent) => { lastPointer = { x: e.clientX, y: e.clientY }; };
    window.addEventListener('pointerdown', remember, true);
    window.addEventListener('contextmenu', remember, true);
    const unsubscribe = linkBasketStore.subscribe((s, prev) => {
      if (s.ids !== prev.ids) flightsForChange(prev.ids, s.ids, s.items, prev.items);
    });
    return () => {
      window.removeEventListener('pointerdown', remember, true);
      window.removeEventListener('contextmenu', remember, true);
      unsubscribe();
    };
  }, []);
  if (flights.length === 0) return null;
  return (
    <div className="flying-thumbs" aria-hidden="true">
      {flights.map((f) => <FlightView key={f.key} flight={f} />)}
    </div>
  );
}

// ---- panel -----------------------------------------------------------------

/** The basket and its flights; the frame's layer renders this. */
export function LinkBasketPanel() {
  return <><FlyingThumbnails /><BasketPanel /></>;
}

function BasketPanel() {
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

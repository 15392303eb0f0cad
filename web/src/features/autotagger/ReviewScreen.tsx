// The review deck: one card at a time, accepted, skipped or undone by key or
// button. An accept waits for its save: a failed one keeps the card, its edits
// and the undo stack, and says why.
import { useQueryClient } from '@tanstack/react-query';
import { AnimatePresence, motion, useIsPresent, useReducedMotion } from 'motion/react';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { aiApi, refreshAfterAi, type FolderScope, type ReviewItem } from '../../libs/aiApi';
import { thumbnailUrl } from '../../libs/roots';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { FButton, Spinner } from '../../ui/controls';
import { FSwitch } from '../../ui/FSwitch';
import { toast } from '../../ui/toast';
import { isTypingTarget } from '../../ui/typingTarget';
import {
  acceptCurrent, appendPage, emptyDeck, initialTags, keys, LETTERS, letterTargets, nearestChip, skipCurrent, undoLast, type Deck, type InferredChip,
} from './model';
import { formatCount } from '../../libs/format';

const PAGE = 50;
const REFILL_BELOW = 8;
const DEBOUNCE_MS = 75;
const errorText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
const isMac = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);

export interface ReviewOptions { workspaceId: string; dataDir: string; threshold: number; pending: number; scopes: FolderScope[] }

type Listener = (o: ReviewOptions | null) => void;
const listeners = new Set<Listener>();
export function openReviewScreen(o: ReviewOptions): void { for (const l of listeners) l(o); }

/** Mounted once by the page: the deck over everything while open. */
export function ReviewScreenHost() {
  const [open, setOpen] = useState<ReviewOptions | null>(null);
  useEffect(() => { listeners.add(setOpen); return () => { listeners.delete(setOpen); }; }, []);
  return open ? createPortal(<ReviewScreen options={open} onClose={() => setOpen(null)} />, document.body) : null;
}

interface ItemState { kept: string[]; removed: Set<string>; text: string; excluded: boolean }

function ReviewScreen({ options: o, onClose }: { options: ReviewOptions; onClose: () => void }) {
  const qc = useQueryClient();
  const [deck, setDeck] = useState<Deck>(emptyDeck);
  const [ended, setEnded] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [asking, setAsking] = useState(false);
  const [tab, setTab] = useState<'tags' | 'text'>('tags');
  const [mode, setMode] = useState<'quick' | 'focus'>('quick');
  const [armed, setArmed] = useState<'kept' | 'hidden'>('kept');
  const [focusIdx, setFocusIdx] = useState(0);
  const [editing, setEditing] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const saving = useRef(false);
  // Where the card that leaves goes: up when accepted, left when skipped.
  const leave = useRef<Leave>('right');
  // A skipped card leaves the stack and comes back at its end as a new card.
  const laps = useRef(new Map<string, number>());
  const chipEls = useRef(new Map<string, HTMLElement>());
  const collapsed = useAppStore((s) => s.data[keys.shortcutsCollapsed] === true);
  const setData = useAppStore((s) => s.setData);
  const seen = useRef(new Set<string>());
  const offset = useRef(0);
  const loading = useRef(false);
  const last = useRef(-Infinity);
  const deckRef = useRef(deck);
  deckRef.current = deck;
  const exitRef = useRef<HTMLButtonElement>(null);
  const returnFocus = useRef<HTMLElement | null>(null);

  const loadMore = useCallback(() => {
    if (loading.current || ended) return;
    loading.current = true;
    aiApi.getReviewQueue(o.workspaceId, PAGE, offset.current, o.scopes).then((page) => {
      offset.current += page.length;
      setDeck((d) => appendPage(d, page, seen.current));
      if (page.length < PAGE) setEnded(true);
    }, (e: unknown) => { toast.error(errorText(e)); setEnded(true); }).finally(() => { loading.current = false; setLoaded(true); });
  }, [o.workspaceId, o.scopes, ended]);

  useEffect(() => { if (deck.items.length - deck.pos < REFILL_BELOW && !ended) loadMore(); }, [deck.items.length, deck.pos, ended, loadMore]);
  useEffect(() => {
    overlayStack.getState().incrementBlocker();
    document.documentElement.classList.add('ai-reviewing');
    return () => { document.documentElement.classList.remove('ai-reviewing'); overlayStack.getState().decrementBlocker(); refreshAfterAi(qc, o.workspaceId); };
  }, [qc, o.workspaceId]);

  const item = deck.items[deck.pos] ?? null;
  const base = useMemo(() => (item ? initialTags(item, o.threshold) : { chips: [] as InferredChip[], kept: [] as string[] }), [item, o.threshold]);
  // The edits are held with the card they were made on: until the first edit of
  // a new card, its fresh state is read, so a key pressed as a card shows never
  // saves the last card's tags or text onto it.
  const [held, setHeld] = useState<(ItemState & { of: typeof base }) | null>(null);
  const fresh = (): ItemState => ({ kept: base.kept, removed: new Set(), text: item?.inferredOcrText ?? '', excluded: false });
  const st: ItemState = held?.of === base ? held : fresh();
  const setSt = (next: ItemState | ((s: ItemState) => ItemState)) =>
    setHeld((h) => ({ ...(typeof next === 'function' ? next(h?.of === base ? h : fresh()) : next), of: base }));
  useEffect(() => {
    setFocusIdx(0);
    setEditing(false);
    setSaveError(null);
  }, [item, base]);
  const chips = base.chips.filter((c) => !st.removed.has(c.name));
  const keptChips = st.kept.map((k) => chips.find((c) => c.name === k) ?? { name: k, confidence: 1 }).filter((c) => !st.removed.has(c.name));
  const hiddenChips = chips.filter((c) => !st.kept.includes(c.name));
  const done = ended && deck.items.length === 0;
  const left = Math.max(0, o.pending - deck.reviewed);

  const tooSoon = () => {
    const now = performance.now();
    if (now - last.current < DEBOUNCE_MS) return true;
    last.current = now;
    return false;
  };
  const accept = () => {
    const d = deckRef.current;
    const cur = d.items[d.pos];
    if (!cur || saving.current || tooSoon()) return;
    const text = st.text.trim();
    const ocrText = st.excluded ? null : text === '' ? null : text;
    const kept = keptChips.map((c) => c.name);
    const saved = { ...cur, inferredTagsText: kept.length > 0 ? kept.join('\n') : null, inferredOcrText: ocrText };
    saving.current = true;
    setSaveError(null);
    aiApi.saveReview({ workspaceId: o.workspaceId, entityId: cur.id, selectedTags: kept, description: cur.inferredDescription, ocrText }).then(() => {
      leave.current = 'up';
      saving.current = false;
      setDeck((now) => {
        const at = now.items.findIndex((i) => i.id === cur.id);
        return at < 0 ? now : acceptCurrent({ ...now, pos: at }, saved);
      });
    }, (e: unknown) => {
      saving.current = false;
      const message = errorText(e);
      toast.error(message);
      setSaveError(message);
    });
  };
  const skip = () => {
    const d = deckRef.current;
    const cur = d.items[d.pos];
    if (!cur || saving.current || tooSoon()) return;
    if (d.items.length > 1) laps.current.set(cur.id, (laps.current.get(cur.id) ?? 0) + 1);
    leave.current = 'left';
    setDeck(skipCurrent(d));
  };
  const undo = () => {
    if (saving.current || tooSoon()) return;
    const r = undoLast(deckRef.current);
    if (!r) { toast.neutral('Nothing to undo'); return; }
    leave.current = 'right';
    setDeck(r.deck);
    if (r.unaccepted) aiApi.unreview(o.workspaceId, r.unaccepted.id).catch((e: unknown) => toast.error(errorText(e)));
  };
  const acceptAll = async () => {
    try {
      const n = await aiApi.acceptAllPending(o.workspaceId, o.threshold, o.scopes);
      toast.success(`Accepted ${formatCount(n)} items`);
      onClose();
    } catch (e) {
      toast.error(errorText(e));
    }
  };
  const toggleChip = (name: string) => setSt((s) => ({ ...s, kept: s.kept.includes(name) ? s.kept.filter((k) => k !== name) : [...s.kept, name] }));
  const deleteChip = (name: string) => {
    if (!item) return;
    setSt((s) => ({ ...s, kept: s.kept.filter((k) => k !== name), removed: new Set([...s.removed, name]) }));
    aiApi.deleteInferredTag({ workspaceId: o.workspaceId, entityId: item.id, tag: name }).catch((e: unknown) => toast.error(errorText(e)));
  };
  const copy = () => {
    if (!st.text) return;
    navigator.clipboard.writeText(st.text).then(() => toast.success('Copied text'), () => toast.error("Couldn't copy"));
  };
  const askExit = () => {
    if (done) { onClose(); return; }
    returnFocus.current = document.activeElement as HTMLElement | null;
    setAsking(true);
  };
  useEffect(() => { if (asking) exitRef.current?.focus(); }, [asking]);
  const keepReviewing = () => { setAsking(false); returnFocus.current?.focus(); };

  const all = [...keptChips, ...hiddenChips];
  const reduced = useReducedMotion() === true;
  const onKey = (e: KeyboardEvent) => {
    if (isTypingTarget(e.target)) return;
    const handled = () => { e.preventDefault(); e.stopPropagation(); e.stopImmediatePropagation(); };
    if (asking) {
      if (e.key === 'Escape') { handled(); keepReviewing(); } else if (e.key === 'Enter') { handled(); onClose(); }
      return;
    }
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.key.toLowerCase() === 'z') { handled(); undo(); return; }
    if (mod || e.altKey) return;
    const k = e.key;
    const lower = k.toLowerCase();
    if (k === 'Escape') { handled(); askExit(); return; }
    if (k === 'Enter') { handled(); accept(); return; }
    if (k === 'Backspace') { handled(); skip(); return; }
    if (k === 'Tab') { handled(); setTab((x) => (x === 'tags' ? 'text' : 'tags')); return; }
    if (lower === 'm') { handled(); if (!e.repeat) setMode((m) => (m === 'quick' ? 'focus' : 'quick')); return; }
    if (lower === 'c') { handled(); if (!e.repeat) copy(); return; }
    if (tab === 'text') {
      if (k === 'ArrowRight') { handled(); accept(); } else if (k === 'ArrowLeft') { handled(); skip(); }
      else if (lower === 'e') { handled(); if (!e.repeat) setEditing(true); }
      else if (lower === 'x') { handled(); if (!e.repeat) setSt((s) => ({ ...s, excluded: !s.excluded })); }
      return;
    }
    if (mode === 'quick') {
      if (k === 'ArrowRight') { handled(); accept(); } else if (k === 'ArrowLeft') { handled(); skip(); }
      else if (k === '1') { handled(); setArmed('kept'); } else if (k === '2') { handled(); setArmed('hidden'); }
      else if ((LETTERS as readonly string[]).includes(lower)) {
        handled();
        if (e.repeat) return;
        const list = armed === 'kept' ? keptChips : hiddenChips;
        const target = letterTargets(list.length, armed)[LETTERS.indexOf(lower as (typeof LETTERS)[number])];
        if (target !== undefined) toggleChip(list[target]!.name);
      }
      return;
    }
    if (k === 'ArrowRight') { handled(); setFocusIdx((i) => Math.min(all.length - 1, i + 1)); }
    else if (k === 'ArrowLeft') { handled(); setFocusIdx((i) => Math.max(0, i - 1)); }
    else if (k === 'ArrowUp' || k === 'ArrowDown') {
      handled();
      const boxes = all.map((c) => {
        const r = chipEls.current.get(c.name)?.getBoundingClientRect();
        return r ? { x: r.left, y: r.top, width: r.width, height: r.height } : { x: 0, y: 0, width: 0, height: 0 };
      });
      setFocusIdx((i) => nearestChip(boxes, Math.min(i, all.length - 1), k === 'ArrowUp' ? -1 : 1));
    }
    else if (k === ' ') { handled(); if (all[focusIdx]) toggleChip(all[focusIdx]!.name); }
    else if (k === 'Delete') { handled(); if (all[focusIdx]) deleteChip(all[focusIdx]!.name); }
  };
  const keyRef = useRef(onKey);
  keyRef.current = onKey;
  useEffect(() => {
    const h = (e: KeyboardEvent) => keyRef.current(e);
    window.addEventListener('keydown', h, true);
    return () => window.removeEventListener('keydown', h, true);
  }, []);

  const letterOf = (section: 'kept' | 'hidden', i: number, count: number): string | null => {
    if (mode !== 'quick' || section !== armed) return null;
    const at = letterTargets(count, section).indexOf(i);
    return at >= 0 ? LETTERS[at]!.toUpperCase() : null;
  };
  const chip = (c: InferredChip, section: 'kept' | 'hidden', i: number, count: number) => {
    const flat = section === 'kept' ? i : keptChips.length + i;
    const letter = letterOf(section, i, count);
    return (
      <li key={c.name} ref={(el) => { if (el) chipEls.current.set(c.name, el); else chipEls.current.delete(c.name); }}
        className={`ai-rchip${mode === 'focus' && flat === focusIdx ? ' is-focus' : ''}`} data-focused={mode === 'focus' && flat === focusIdx ? 'true' : undefined}>
        <button type="button" className="ai-rchip-main" title={section === 'kept' ? 'Hide from search' : 'Make searchable'} onClick={() => toggleChip(c.name)}>
          {letter && <kbd>{letter}</kbd>}<span>{c.name}</span><span className="ai-muted">{Math.round(c.confidence * 100)}%</span>
        </button>
        <button type="button" className="ai-chip-x" aria-label="Delete suggestion" title="Delete suggestion" onClick={() => deleteChip(c.name)}>×</button>
      </li>
    );
  };
  const reviewedPct = o.pending > 0 ? Math.min(100, (deck.reviewed / o.pending) * 100) : 100;
  const stack = deck.items.length > 0 ? [0, 1, 2, 3].map((k) => deck.items[(deck.pos + k) % deck.items.length]!).slice(0, Math.min(reduced ? 1 : 4, deck.items.length)) : [];
  return (
    <div className="ai-review" role="dialog" aria-modal="true" aria-label="Review suggestions" data-testid="ai-review">
      <header className="ai-review-head">
        <h2>Review suggestions</h2>
        <div className="ai-bar ai-review-bar" role="progressbar" aria-label="Reviewed" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(reviewedPct)}><span style={{ width: `${reviewedPct}%` }} /></div>
        <span data-testid="ai-review-counts">{formatCount(deck.reviewed)} reviewed · {formatCount(left)} left</span>
        <FButton size="sm" variant="outline" text="Undo" disabled={deck.history.length === 0} onClick={undo} />
        <FButton size="sm" variant="outline" text="Accept all" disabled={done} onClick={() => { void acceptAll(); }} />
        <button type="button" className="ai-chip-x ai-review-close" aria-label="Close review" onClick={askExit}>×</button>
      </header>
      <aside className={`ai-shortcuts${collapsed ? ' is-collapsed' : ''}`} aria-label="Shortcuts" data-testid="ai-shortcuts">
        <button type="button" className="ai-shortcuts-toggle" aria-expanded={!collapsed} onClick={() => setData(keys.shortcutsCollapsed, !collapsed)}>Shortcuts</button>
        {!collapsed && (
          <dl>
            {([['Accept', '→, Enter'], ['Skip', '←, ⌫'], ['Undo', isMac ? '⌘ Z' : 'Ctrl Z'], ['Tags / Text', 'Tab'], ['Tag mode', 'M'], ['Close', 'Esc'],
              ...(tab === 'text' ? [['Edit text', 'E'], ['Exclude', 'X'], ['Copy', 'C']] : mode === 'quick' ? [['Section', '1, 2'], ['Toggle tag', 'A ... L']] : [['Move', '← → ↑ ↓'], ['Toggle', 'Space'], ['Delete', 'Del']])] as Array<[string, string]>)
              .map(([a, b]) => <div key={a}><dt>{a}</dt><dd><kbd>{b}</kbd></dd></div>)}
          </dl>
        )}
      </aside>
      {!loaded ? <div className="ai-review-center"><Spinner label="Loading suggestions" /></div> : done ? (
        <div className="ai-review-center">
          <h3>All caught up</h3>
          <p>Nothing left to review.</p>
          <FButton variant="primary" text="Close" onClick={onClose} />
        </div>
      ) : item && (
        <>
          <div className="ai-deck" data-testid="ai-deck">
            <AnimatePresence custom={leave.current}>
              {stack.map((it, k) => <Card key={`${it.id}#${laps.current.get(it.id) ?? 0}`} item={it} depth={k} dataDir={o.dataDir} reduced={reduced} />).reverse()}
            </AnimatePresence>
          </div>
          <section className="ai-review-panel" data-testid="ai-review-panel" aria-label="Suggestions">
            <div className="ai-row">
              <div role="tablist" className="ai-review-tabs">
                <button type="button" role="tab" aria-selected={tab === 'tags'} onClick={() => setTab('tags')}>Tags</button>
                <button type="button" role="tab" aria-selected={tab === 'text'} onClick={() => setTab('text')}>Text <span className={`ai-textdot${st.text ? ' is-on' : ''}`} aria-hidden /></button>
                <span className="ai-muted"><kbd>Tab</kbd> switch</span>
              </div>
              {tab === 'tags' && <FButton size="sm" variant="ghost" onClick={() => setMode((m) => (m === 'quick' ? 'focus' : 'quick'))}>{mode === 'quick' ? 'Quick' : 'Focus'} <kbd>M</kbd></FButton>}
            </div>
            {tab === 'tags' ? (
              <div className="ai-stack-sm">
                <p className="ai-muted">{mode === 'quick' ? 'Arm a section, then tap a letter to keep or hide a tag.' : 'Arrow keys move · Space keeps or hides · Del removes.'}</p>
                {chips.length === 0 && keptChips.length === 0 ? <p className="ai-muted">No suggested tags for this item</p> : (
                  <>
                    <div className={`ai-rsection${mode === 'quick' && armed === 'kept' ? ' is-armed' : ''}`} data-section="kept">
                      <button type="button" className="ai-rsection-head" onClick={() => setArmed('kept')}><kbd>1</kbd> Searchable ({keptChips.length})</button>
                      {keptChips.length === 0 ? <p className="ai-muted">No tags kept yet</p> : <ul className="ai-rchips">{keptChips.map((c, i) => chip(c, 'kept', i, keptChips.length))}</ul>}
                    </div>
                    <div className={`ai-rsection${mode === 'quick' && armed === 'hidden' ? ' is-armed' : ''}`} data-section="hidden">
                      <button type="button" className="ai-rsection-head" onClick={() => setArmed('hidden')}><kbd>2</kbd> Hidden from search ({hiddenChips.length})</button>
                      {hiddenChips.length === 0 ? <p className="ai-muted">Nothing hidden</p> : <ul className="ai-rchips">{hiddenChips.map((c, i) => chip(c, 'hidden', i, hiddenChips.length))}</ul>}
                    </div>
                  </>
                )}
              </div>
            ) : (
              <div className="ai-stack-sm">
                <div className="ai-row">
                  <strong>Text in image{st.text && !item.inferredOcrText ? ' (edited)' : ''}</strong>
                  <span className="ai-row-start">
                    <FButton size="sm" variant="ghost" onClick={() => setEditing((v) => !v)}>{editing ? 'Done' : 'Edit'} <kbd>E</kbd></FButton>
                    <FButton size="sm" variant="ghost" disabled={!st.text} onClick={copy}>Copy <kbd>C</kbd></FButton>
                  </span>
                </div>
                {editing ? (
                  <textarea className="ai-input" rows={4} autoFocus placeholder="Type the text shown in this image..." aria-label="Recognized text" value={st.text}
                    onChange={(e) => setSt({ ...st, text: e.target.value })} onBlur={() => setEditing(false)}
                    onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setEditing(false); } }} />
                ) : st.text ? <p className={st.excluded ? 'is-struck' : ''}>{st.text}</p> : (
                  <p className="ai-muted">No recognized text in this image. <FButton size="sm" variant="ghost" text="Add text" onClick={() => setEditing(true)} /></p>
                )}
                <label className="ai-switch-row">
                  <FSwitch checked={st.excluded} onCheckedChange={(v) => setSt({ ...st, excluded: v })} ariaLabel="Exclude from search" />
                  <span>Exclude from search <kbd>X</kbd> <span className="ai-muted">— recognized text can be wrong</span></span>
                </label>
              </div>
            )}
            {saveError && <p className="ai-error ai-review-error" role="alert" data-testid="ai-save-error">{saveError}</p>}
            <div className="ai-review-actions">
              <FButton variant="outline" text="Skip" onClick={skip} />
              <FButton variant="primary" text="Accept" onClick={accept} />
            </div>
          </section>
        </>
      )}
      {asking && (
        <div className="ai-review-ask" role="alertdialog" aria-modal="true" aria-labelledby="ai-exit-title">
          <div className="ai-card ai-stack-sm">
            <h3 id="ai-exit-title">Exit review?</h3>
            <p>Are you sure you want to exit? Reviewed items are already saved. You can pick up where you left off anytime.</p>
            <div className="form-buttons">
              <FButton size="sm" variant="outline" text="Keep reviewing" onClick={keepReviewing} />
              <FButton ref={exitRef} size="sm" variant="primary" text="Exit" onClick={onClose} />
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

type Leave = 'up' | 'left' | 'right';
const STACK = [
  { x: 0, y: 0, s: 1, r: 0, o: 1, b: 0 },
  { x: 27, y: -3, s: 0.8, r: 3, o: 0.92, b: 0.6 },
  { x: 39, y: -6, s: 0.64, r: 5, o: 0.5, b: 1.6 },
  { x: 47, y: -9, s: 0.52, r: 6, o: 0.28, b: 3 },
];
const SPRING = { type: 'spring', stiffness: 560, damping: 40, mass: 0.55 } as const;
const LEAVE = { duration: 0.16, ease: 'easeIn' } as const;

/** Where a stack position sits, offsets in pixels of the window. */
function place(depth: number) {
  const p = STACK[depth]!;
  return { x: (p.x / 100) * window.innerWidth, y: (p.y / 100) * window.innerHeight, scale: p.s, rotate: p.r, opacity: p.o, filter: `blur(${p.b}px)` };
}
function leaveTo(dir: Leave, reduced: boolean) {
  if (reduced) return { opacity: 0, transition: LEAVE };
  const away = dir === 'up' ? { y: -0.6 * window.innerHeight } : { x: (dir === 'left' ? -0.6 : 0.6) * window.innerWidth };
  return { ...away, opacity: 0, transition: LEAVE };
}

// Kept while its props are: a key press or a chip change renders the panel, not the stack.
const Card = memo(function Card({ item, depth, dataDir, reduced }: { item: ReviewItem; depth: number; dataDir: string; reduced: boolean }) {
  // A leaving card keeps its last props; it is no longer the current one.
  const present = useIsPresent();
  const current = present && depth === 0;
  const image = item.kind === 'file' && item.thumbnailExt;
  const at = place(depth);
  return (
    <motion.figure className={`ai-card-item${depth > 0 ? ' is-behind' : ''}`} aria-hidden={!current} data-testid={current ? 'ai-current-card' : undefined}
      initial={reduced ? { opacity: 0 } : { ...at, opacity: 0 }} animate={reduced ? { opacity: 1 } : at}
      variants={{ leave: (dir: Leave) => leaveTo(dir, reduced) }} exit="leave" transition={reduced ? LEAVE : SPRING} style={{ zIndex: 10 - depth }}>
      {image ? <img src={thumbnailUrl(dataDir, item.id, item.thumbnailExt ?? 'webp')} alt={item.name ?? ''} /> : (
        <div className="ai-card-tile"><strong>{item.name || 'Untitled'}</strong><span>{item.kind === 'canvas' ? 'Canvas summary' : 'Folder summary'}</span></div>
      )}
      {/* The cards behind are faded pictures; only the current one is named. */}
      {current && <figcaption>{item.name || 'Untitled'}</figcaption>}
    </motion.figure>
  );
});

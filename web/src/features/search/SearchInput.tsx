// The search field with its syntax guide and completions, and the result count.
import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { IconButton } from '../../ui/IconButton';
import { Icon } from '../../ui/icons';
import { completionsAt, parseSearchQuery, syntaxGuideLines, type Completion } from '../../libs/search/query';
import { formatCount } from '../../libs/format';

export interface SearchInputProps {
  value: string;
  onChange: (text: string) => void;
  onClear?: () => void;
  placeholder?: string;
  autoFocus?: boolean;
  onKeyDown?: (e: ReactKeyboardEvent<HTMLInputElement>) => void;
  onFilterClick?: (e: ReactMouseEvent<HTMLButtonElement>) => void;
}
export interface SearchInputHandle { focus: () => void }

const AUTOFOCUS_MS = 50;

export const SearchInput = forwardRef<SearchInputHandle, SearchInputProps>(function SearchInput(
  { value, onChange, onClear, placeholder = 'Search...', autoFocus, onKeyDown, onFilterClick }, ref,
) {
  // Typed operators whose value does not parse, marked where they stand in the text shown.
  const invalid = useMemo(() => parseSearchQuery(value).errors.map((t) => ({
    start: t.start, end: t.end, raw: t.raw, reason: t.validation.status === 'invalid' ? t.validation.reason : '',
  })), [value]);
  const input = useRef<HTMLInputElement>(null);
  const [guide, setGuide] = useState(false);
  const [caret, setCaret] = useState(0);
  const [active, setActive] = useState(0);
  const [dismissed, setDismissed] = useState(false);
  useImperativeHandle(ref, () => ({ focus: () => input.current?.focus() }), []);
  useEffect(() => {
    if (!autoFocus) return;
    const t = setTimeout(() => input.current?.focus(), AUTOFOCUS_MS);
    return () => clearTimeout(t);
  }, [autoFocus]);

  const [focused, setFocused] = useState(false);
  const found = focused && !dismissed ? completionsAt(value, caret) : { start: 0, end: 0, items: [] as Completion[] };
  const items = found.items.slice(0, 8);
  const shown = items.length > 0;
  const choose = (c: Completion) => {
    const next = value.slice(0, found.start) + c.insert + value.slice(found.end).replace(/^\s+/, c.insert.endsWith(' ') ? '' : '');
    const at = found.start + c.insert.length;
    onChange(next);
    setCaret(at);
    setActive(0);
    requestAnimationFrame(() => { input.current?.setSelectionRange(at, at); });
  };

  const keyDown = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (shown && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      setActive((i) => (i + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length);
      return;
    }
    if (shown && (e.key === 'Enter' || e.key === 'Tab') && !e.shiftKey) {
      e.preventDefault();
      choose(items[Math.min(active, items.length - 1)]!);
      return;
    }
    if (e.key === 'Escape') {
      // Leaves the field (or the completions) only; the overlay stays open.
      e.stopPropagation();
      e.preventDefault();
      if (shown) { setDismissed(true); return; }
      input.current?.blur();
      return;
    }
    onKeyDown?.(e);
  };
  const track = () => setCaret(input.current?.selectionStart ?? value.length);

  return (
    <div className="search-input">
      {guide && <SearchSyntaxGuide onClose={() => { setGuide(false); input.current?.focus(); }} />}
      <IconButton icon="help" tooltip="Search syntax guide" pressed={guide} onClick={() => setGuide((g) => !g)} />
      <Icon name="search" />
      <div className="search-input__box">
      {invalid.length > 0 && <Marks value={value} marks={invalid} scrollLeft={input.current?.scrollLeft ?? 0} />}
      <input
        ref={input}
        className="search-input__field"
        aria-label="Search"
        role="combobox"
        aria-expanded={shown}
        aria-controls="search-completions"
        aria-autocomplete="list"
        aria-activedescendant={shown ? `search-completion-${Math.min(active, items.length - 1)}` : undefined}
        placeholder={placeholder}
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        value={value}
        onChange={(e) => { onChange(e.target.value); setCaret(e.target.selectionStart ?? e.target.value.length); setActive(0); setDismissed(false); }}
        onKeyDown={keyDown}
        onKeyUp={track}
        onClick={track}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        aria-invalid={invalid.length > 0 || undefined}
        aria-describedby={invalid.length > 0 ? 'search-invalid' : undefined}
      />
      </div>
      {shown && (
        <ul id="search-completions" className="search-completions" role="listbox" aria-label="Completions">
          {items.map((c, i) => (
            <li key={c.insert} id={`search-completion-${i}`} role="option" aria-selected={i === active} className={i === active ? 'is-active' : ''}
              onMouseDown={(e) => { e.preventDefault(); choose(c); }}>
              <span className="search-completions__label">{c.label}</span>
              <span className="search-completions__desc">{c.description}</span>
            </li>
          ))}
        </ul>
      )}
      {invalid.length > 0 && (
        <div id="search-invalid" className="search-input__invalid" role="status" data-testid="search-invalid">
          {invalid.map((t) => <span key={t.start}><code>{t.raw}</code> {t.reason}</span>)}
        </div>
      )}
      {value !== '' && <IconButton icon="close" tooltip="Clear search" onClick={() => { onChange(''); onClear?.(); input.current?.focus(); }} />}
      {onFilterClick && <IconButton icon="filter" tooltip="Add filter" onClick={onFilterClick} />}
    </div>
  );
});

/** The typed text again, behind the field, with the bad operators underlined. */
function Marks({ value, marks, scrollLeft }: { value: string; marks: ReadonlyArray<{ start: number; end: number }>; scrollLeft: number }) {
  const parts: React.ReactNode[] = [];
  let at = 0;
  for (const m of [...marks].sort((a, b) => a.start - b.start)) {
    if (m.start < at || m.end > value.length) continue;
    parts.push(value.slice(at, m.start));
    parts.push(<mark key={m.start} className="search-input__mark">{value.slice(m.start, m.end)}</mark>);
    at = m.end;
  }
  parts.push(value.slice(at));
  return <div className="search-input__marks" aria-hidden="true" style={{ transform: `translateX(${-scrollLeft}px)` }}>{parts}</div>;
}

export function SearchSyntaxGuide({ onClose }: { onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  // It opens above the field: never taller than the room up there, the list giving way first.
  const [room, setRoom] = useState<number | undefined>(undefined);
  useLayoutEffect(() => {
    const fit = () => {
      const top = ref.current?.parentElement?.getBoundingClientRect().top;
      if (top !== undefined) setRoom(Math.max(160, top - 16));
    };
    fit();
    window.addEventListener('resize', fit);
    return () => window.removeEventListener('resize', fit);
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') { e.stopPropagation(); e.preventDefault(); onClose(); } };
    const onDown = (e: PointerEvent) => { if (!ref.current?.contains(e.target as Node)) onClose(); };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('pointerdown', onDown, true);
    return () => { window.removeEventListener('keydown', onKey, true); window.removeEventListener('pointerdown', onDown, true); };
  }, [onClose]);
  return (
    <div ref={ref} className="search-guide" role="dialog" aria-label="Search Operators" data-testid="search-guide" style={{ maxHeight: room }}>
      <div className="search-guide__head">
        <h2 className="search-guide__title">Search Operators</h2>
        <IconButton icon="close" tooltip="Close guide" onClick={onClose} />
      </div>
      <dl className="search-guide__list" tabIndex={0} aria-label="Operators">
        {syntaxGuideLines().map((l) => (
          <div key={l.keyword} className="search-guide__row">
            <dt><code>{l.keyword}</code></dt>
            <dd><span className="search-guide__desc">{l.description}</span><code className="search-guide__syntax">{l.syntax}</code></dd>
          </div>
        ))}
      </dl>
      <hr />
      <ul className="search-guide__notes">
        <li><b>Quotes</b> for spaces: <code>tag:"digital art"</code></li>
        <li><b>Negate</b> tags: <code>-tag:nsfw</code></li>
        <li><b>Comma</b> for multiple: <code>type:image,video</code></li>
        <li><b>Duplicates</b> <code>is:duplicate</code> applies to images only. Results are grouped by near-identical pHash; within each group the highest-resolution file appears first. Sort is disabled while this filter is active.</li>
      </ul>
    </div>
  );
}

export function SearchResultCount({ count, isLoading, hasQuery }: { count: number; isLoading: boolean; hasQuery: boolean }) {
  const text = isLoading ? '...' : hasQuery ? formatCount(count) : '–';
  return <span className="search-count" data-testid="search-count" aria-live="polite" aria-label={isLoading ? 'Loading results' : `${text} results`} key={text}>{text}</span>;
}

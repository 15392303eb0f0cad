// The chooser the page shows where the run has no native dialog: one folder's
// entries, a path field for typed or pasted paths, shortcuts (parent, home,
// the open workspace's roots) and the keys of a native chooser.
import { useCallback, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { ChooserListing, ChooserRequest } from '../../platform/dialog';
import { describe } from '../../platform/errors';
import { Icon } from '../../ui/icons';
import { baseName, joinChild, parentOf, resolveTyped, visibleEntries } from './chooserModel';
import './chooser.css';

export interface Shortcut {
  label: string;
  path: string;
}

export interface ChooserProps {
  request: ChooserRequest;
  list: (path: string, hidden: boolean) => Promise<ChooserListing>;
  shortcuts: Shortcut[];
  /** Hands the choice (null: cancelled) over; a rejection is shown and the chooser stays. */
  onDone: (paths: string[] | null) => Promise<void> | void;
}

const NOT_FOLDER = /not a folder|no such folder/i;

function titleOf(request: ChooserRequest): string {
  if (request.title) return request.title;
  if (request.mode === 'folder') return 'Choose a folder';
  if (request.mode === 'save') return 'Save as';
  return request.multiple ? 'Choose files' : 'Choose a file';
}

export function Chooser({ request, list, shortcuts, onDone }: ChooserProps) {
  const ids = useId();
  const [listing, setListing] = useState<ChooserListing | null>(null);
  const [pathText, setPathText] = useState(request.start);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(true);
  const [hidden, setHidden] = useState(false);
  const [filterIndex, setFilterIndex] = useState(0);
  const [active, setActive] = useState(-1);
  const [selected, setSelected] = useState<string[]>([]);
  const [saveName, setSaveName] = useState(request.defaultName);
  const pathField = useRef<HTMLInputElement>(null);
  const listBox = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const seq = useRef(0);
  // Bumped on every edit of the path field, so a late answer does not replace what was typed meanwhile.
  const edits = useRef(0);

  const filter = request.filters[filterIndex];
  const entries = useMemo(() => visibleEntries(listing?.entries ?? [], request.mode, filter), [listing, request.mode, filter]);
  const folder = listing?.path ?? null;

  // 'stale': a later request (or a typed path) took over, so nothing of this answer is applied.
  const navigate = useCallback(
    async (path: string, showHidden = hidden): Promise<'shown' | 'failed' | 'stale'> => {
      const mine = ++seq.current;
      const typed = edits.current;
      setBusy(true);
      try {
        const next = await list(path, showHidden);
        if (mine !== seq.current) return 'stale';
        setListing(next);
        if (typed === edits.current) setPathText(next.path);
        setActive(-1);
        setSelected([]);
        setError(null);
        return 'shown';
      } catch (e) {
        if (mine !== seq.current) return 'stale';
        setError(describe(e));
        return 'failed';
      } finally {
        if (mine === seq.current) setBusy(false);
      }
    },
    [hidden, list],
  );

  useEffect(() => {
    const typed = edits.current;
    void navigate(request.start).then((outcome) => {
      // Home stands in for a start folder that failed, unless the user has gone on since.
      if (outcome === 'failed' && typed === edits.current && request.home && request.home !== request.start) void navigate(request.home);
    });
    pathField.current?.focus();
    // Only the first folder is loaded here; later ones follow the user.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const finish = (paths: string[] | null) => {
    Promise.resolve()
      .then(() => onDone(paths))
      .catch((e: unknown) => setError(describe(e)));
  };
  const choose = (paths: string[]) => finish(paths);

  const submitPath = async () => {
    const target = resolveTyped(pathText, folder ?? request.home, request.home);
    if (!target) return;
    if (target === folder) return;
    const mine = ++seq.current;
    setBusy(true);
    try {
      const next = await list(target, hidden);
      if (mine !== seq.current) return;
      setListing(next);
      setPathText(next.path);
      setActive(-1);
      setSelected([]);
      setError(null);
    } catch (e) {
      if (mine !== seq.current) return;
      const text = describe(e);
      // A typed file (or a new name to save under) is the answer itself.
      if (request.mode === 'file' && /not a folder/i.test(text)) return choose([target]);
      if (request.mode === 'save' && NOT_FOLDER.test(text)) return choose([target]);
      setError(text);
    } finally {
      if (mine === seq.current) setBusy(false);
    }
  };

  const openEntry = (index: number) => {
    const entry = entries[index];
    if (!entry || folder === null) return;
    const path = joinChild(folder, entry.name);
    if (entry.dir) void navigate(path);
    else if (request.mode === 'file') choose(request.multiple && selected.length > 0 ? selected : [path]);
    else if (request.mode === 'save') setSaveName(entry.name);
  };

  const toggle = (index: number, additive: boolean) => {
    const entry = entries[index];
    if (!entry || entry.dir || folder === null) return;
    const path = joinChild(folder, entry.name);
    if (request.mode === 'save') return setSaveName(entry.name);
    if (request.multiple && additive) setSelected((s) => (s.includes(path) ? s.filter((p) => p !== path) : [...s, path]));
    else setSelected([path]);
  };

  const goUp = () => {
    const up = folder === null ? null : (listing?.parent ?? parentOf(folder));
    if (up) void navigate(up);
  };

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const last = entries.length - 1;
    if (e.key === 'ArrowDown') setActive((a) => Math.min(last, a + 1));
    else if (e.key === 'ArrowUp' && e.altKey) goUp();
    else if (e.key === 'ArrowUp') setActive((a) => Math.max(0, a - 1));
    else if (e.key === 'Home') setActive(0);
    else if (e.key === 'End') setActive(last);
    else if (e.key === 'Backspace' || e.key === 'ArrowLeft') goUp();
    else if (e.key === 'ArrowRight' && entries[active]?.dir) openEntry(active);
    else if (e.key === 'Enter' && active >= 0) openEntry(active);
    else if (e.key === ' ' && active >= 0) toggle(active, true);
    else return;
    e.preventDefault();
  };

  useEffect(() => {
    if (active < 0) return;
    document.getElementById(`${ids}-opt-${active}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [active, ids]);

  // Escape cancels; Tab stays inside the chooser.
  const onRootKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      finish(null);
      return;
    }
    if (e.key !== 'Tab' || !root.current) return;
    const focusable = Array.from(
      root.current.querySelectorAll<HTMLElement>('button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex="0"]'),
    );
    if (focusable.length === 0) return;
    const first = focusable[0]!;
    const lastEl = focusable[focusable.length - 1]!;
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      lastEl.focus();
    } else if (!e.shiftKey && document.activeElement === lastEl) {
      e.preventDefault();
      first.focus();
    }
  };

  const primary = (() => {
    if (request.mode === 'folder') return { label: 'Select folder', enabled: folder !== null, run: () => folder && choose([folder]) };
    if (request.mode === 'save') {
      const name = saveName.trim();
      return { label: 'Save', enabled: folder !== null && name !== '' && !name.includes('/'), run: () => folder && choose([joinChild(folder, name)]) };
    }
    return { label: 'Open', enabled: selected.length > 0, run: () => choose(selected) };
  })();

  const upTarget = folder === null ? null : (listing?.parent ?? parentOf(folder));
  const emptyText = request.mode === 'folder' ? 'No sub-folders here.' : 'This folder is empty.';
  const titleId = `${ids}-title`;
  return (
    <div className="chooser-layer">
      <div className="chooser-backdrop" onClick={() => finish(null)} />
      <div ref={root} className="chooser" role="dialog" aria-modal="true" aria-labelledby={titleId} onKeyDown={onRootKey} data-testid="chooser">
        <h2 id={titleId} className="chooser-title">{titleOf(request)}</h2>
        <form className="chooser-path" onSubmit={(e) => { e.preventDefault(); void submitPath(); }}>
          <label htmlFor={`${ids}-path`} className="chooser-label">Path</label>
          <input id={`${ids}-path`} ref={pathField} className="chooser-input" value={pathText} spellCheck={false} autoComplete="off"
            aria-describedby={error ? `${ids}-error` : undefined} aria-invalid={error ? true : undefined}
            onChange={(e) => { edits.current += 1; setPathText(e.target.value); }} />
          <button type="submit" className="chooser-go">Go</button>
        </form>
        {error && <p id={`${ids}-error`} className="chooser-error" role="alert">{error}</p>}
        <nav className="chooser-shortcuts" aria-label="Shortcuts">
          <button type="button" disabled={!upTarget} onClick={goUp}><Icon name="arrowUp" aria-hidden="true" />Parent folder</button>
          {request.home && <button type="button" onClick={() => void navigate(request.home)}><Icon name="home" aria-hidden="true" />Home</button>}
          {shortcuts.map((s) => (
            <button type="button" key={s.path} title={s.path} onClick={() => void navigate(s.path)}><Icon name="folder" aria-hidden="true" /><span className="chooser-ellipsis">{s.label}</span></button>
          ))}
        </nav>
        <div className="chooser-list-frame">
        <div ref={listBox} className="chooser-list" role="listbox" tabIndex={0} aria-label={folder ? `Contents of ${baseName(folder)}` : 'Folder contents'}
          aria-busy={busy} aria-multiselectable={request.mode === 'file' && request.multiple ? true : undefined}
          aria-activedescendant={active >= 0 && entries[active] ? `${ids}-opt-${active}` : undefined}
          onKeyDown={onListKey} onFocus={() => { if (active < 0 && entries.length > 0) setActive(0); }}>
          {entries.map((entry, i) => {
            const path = folder === null ? entry.name : joinChild(folder, entry.name);
            const isSelected = !entry.dir && (selected.includes(path) || (request.mode === 'save' && saveName === entry.name));
            return (
              <div key={entry.name} id={`${ids}-opt-${i}`} role="option" aria-selected={isSelected}
                className={`chooser-row${i === active ? ' chooser-row-active' : ''}${entry.dir ? '' : ' chooser-row-file'}`}
                onClick={(e) => { setActive(i); if (entry.dir) openEntry(i); else toggle(i, e.ctrlKey || e.metaKey); }}
                onDoubleClick={() => { if (!entry.dir) openEntry(i); }}>
                <Icon name={entry.dir ? 'folder' : 'file'} aria-hidden="true" />
                <span className="chooser-ellipsis">{entry.name}</span>
              </div>
            );
          })}
        </div>
          {!busy && listing && entries.length === 0 && <p className="chooser-empty">{emptyText}</p>}
          {listing?.truncated && <p className="chooser-empty">Only the first entries are shown; type a path to go further.</p>}
        </div>
        <div className="chooser-foot">
          <label className="chooser-check">
            <input type="checkbox" checked={hidden} onChange={(e) => { setHidden(e.target.checked); if (folder) void navigate(folder, e.target.checked); }} />
            Show hidden
          </label>
          {request.mode !== 'folder' && request.filters.length > 0 && (
            <select aria-label="File type" className="chooser-select" value={filterIndex} onChange={(e) => setFilterIndex(Number(e.target.value))}>
              {request.filters.map((f, i) => <option key={i} value={i}>{f.name || f.extensions.join(', ')}</option>)}
            </select>
          )}
          {request.mode === 'save' && (
            <input aria-label="File name" className="chooser-input chooser-name" value={saveName} onChange={(e) => setSaveName(e.target.value)}
              onKeyDown={(e) => { if (e.key === 'Enter' && primary.enabled) { e.preventDefault(); primary.run(); } }} />
          )}
          <span className="grow" />
          <button type="button" className="fbutton fbutton-outline fbutton-sm" onClick={() => finish(null)}>Cancel</button>
          <button type="button" className="fbutton fbutton-sm chooser-primary" disabled={!primary.enabled} onClick={primary.run}>{primary.label}</button>
        </div>
      </div>
    </div>
  );
}

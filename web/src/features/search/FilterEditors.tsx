// The editor popup of each filter type, and the menu that adds one. Every
// popup lives in the window's one context menu; "applies" hands the new
// filter to `onApply`, which replaces the chip of that type.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { colorLabelHex } from '../../libs/format';
import { contextMenuStore } from '../../stores/contextMenuStore';
import type { Entity } from '../../libs/schema';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { SegmentedControl } from '../../ui/controls';
import { Icon } from '../../ui/icons';
import { TagEditor, useTagMacros } from '../tags';
import { tagName, type ContentSegment, type TagMacro } from '../tags';
import {
  COLOR_LABELS, isUuid, relativeRange, type FilterOf, type SearchFilter, type SearchFilterType, type TagsMode,
} from '../../libs/search/query';

export interface EditorProps<T extends SearchFilterType> {
  current: FilterOf<T> | null;
  onApply: (filter: SearchFilter) => void;
  onRemove: (type: SearchFilterType) => void;
}

const close = () => contextMenuStore.getState().closeMenu();

/** Focus the first control of a popup when it opens. */
function useAutoFocus<T extends HTMLElement>(): React.RefObject<T | null> {
  const ref = useRef<T>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const first = el.querySelector<HTMLElement>('input, button:not([disabled]):not(.search-popup__close), [tabindex="0"]');
    (first ?? el).focus();
  }, []);
  return ref;
}

function Popup({ title, children, label }: { title?: string; children: ReactNode; label: string }) {
  const ref = useAutoFocus<HTMLDivElement>();
  return (
    <div ref={ref} className="search-popup" role="dialog" aria-label={label} tabIndex={-1} data-testid="search-popup">
      {title && (
        <div className="search-popup__head">
          <span className="search-popup__title">{title}</span>
          <button type="button" className="search-popup__close" aria-label="Close filter menu" onClick={close}><Icon name="close" /></button>
        </div>
      )}
      {children}
    </div>
  );
}

function FileTypeEditor({ current, onApply, onRemove }: EditorProps<'fileType'>) {
  const [values, setValues] = useState<FilterOf<'fileType'>['values']>(current?.values ?? []);
  const options = [['image', 'Image'], ['canvas', 'Canvas'], ['directory', 'Folder']] as const;
  return (
    <Popup title="File Type" label="File Type">
      {options.map(([value, label]) => (
        <label key={value} className="search-popup__check">
          <input type="checkbox" checked={values.includes(value)} onChange={() => {
            const next = values.includes(value) ? values.filter((v) => v !== value) : [...values, value];
            setValues(next);
            if (next.length === 0) { onRemove('fileType'); close(); } else onApply({ type: 'fileType', values: next });
          }} />
          {label}
        </label>
      ))}
    </Popup>
  );
}

/** The names of a tags filter as editor chips; a name no tag has (typed by hand) keeps a chip of its own. */
function namesToSegments(names: readonly string[], byName: ReadonlyMap<string, Entity>): ContentSegment[] {
  return names.map((name) => ({ type: 'tag', tag: byName.get(name.toLowerCase()) ?? ({ id: `name:${name}`, kind: 'tag', name } as Entity) }));
}
const segmentsToNames = (segments: readonly ContentSegment[]): string[] => segments.flatMap((s) => (s.type === 'tag' ? [tagName(s.tag)] : []));

function TagList({ names, onChange, placeholder, label, tags, macros }: { names: string[]; onChange: (names: string[]) => void; placeholder: string; label: string; tags: readonly Entity[]; macros: readonly TagMacro[] }) {
  const tagsByName = tagLookupStore((s) => s.tagsByName);
  const value = useMemo(() => namesToSegments(names, tagsByName), [names, tagsByName]);
  return <TagEditor mode="tags-only" dropdown="inline" title={label} placeholder={placeholder} value={value} tags={tags} macros={macros} onChange={(next) => onChange(segmentsToNames(next))} />;
}

function TagsEditor({ current, onApply, onRemove }: EditorProps<'tags'>) {
  const [mode, setMode] = useState<TagsMode>(current?.mode ?? 'any');
  const [include, setInclude] = useState<string[]>(current?.include ?? []);
  const [exclude, setExclude] = useState<string[]>(current?.exclude ?? []);
  const [changed, setChanged] = useState(false);
  const change = <T,>(set: (v: T) => void) => (v: T) => { set(v); setChanged(true); };
  const tagsById = tagLookupStore((s) => s.tagsById);
  const tags = useMemo(() => [...tagsById.values()], [tagsById]);
  const macros = useTagMacros(workspaceStore((s) => s.workspace?.id), tags);
  const canApply = mode === 'untagged' ? changed : include.length > 0 || exclude.length > 0 || changed;
  const apply = () => {
    if (mode === 'untagged') onApply({ type: 'tags', mode: 'untagged', include: [], exclude: [] });
    else if (include.length === 0 && exclude.length === 0) onRemove('tags');
    else onApply({ type: 'tags', mode, include, exclude: mode === 'none' ? [] : exclude });
    close();
  };
  return (
    <Popup title="Tags" label="Tags">
      <SegmentedControl<TagsMode> ariaLabel="Tag mode" value={mode} onValueChange={(v) => {
        setMode(v);
        setChanged(true);
        if (v === 'untagged') { setInclude([]); setExclude([]); }
      }} options={[
        { value: 'any', label: 'Any' }, { value: 'all', label: 'All' }, { value: 'exact', label: 'Exact' },
        { value: 'none', label: 'None' }, { value: 'untagged', label: 'Untagged' },
      ]} />
      {mode !== 'untagged' && <TagList label="Include" names={include} onChange={change(setInclude)} placeholder="Type tag name..." tags={tags} macros={macros} />}
      {mode !== 'untagged' && mode !== 'none' && <TagList label="Exclude" names={exclude} onChange={change(setExclude)} placeholder="Tags to exclude..." tags={tags} macros={macros} />}
      <div className="search-popup__actions">
        <button type="button" className="fbutton fbutton-primary fbutton-sm" disabled={!canApply} onClick={apply}>Apply</button>
      </div>
    </Popup>
  );
}

function RatingEditor({ current, onApply }: EditorProps<'rating'>) {
  const [operator, setOperator] = useState(current?.operator ?? 'gte');
  const value = current?.value ?? 3;
  return (
    <Popup title="Rating" label="Rating">
      <SegmentedControl<'gte' | 'eq' | 'lte'> ariaLabel="Comparison" value={operator} onValueChange={(v) => { setOperator(v); onApply({ type: 'rating', operator: v, value }); }}
        options={[{ value: 'gte', label: '>=' }, { value: 'eq', label: '=' }, { value: 'lte', label: '<=' }]} />
      <div className="search-popup__stars">
        {[1, 2, 3, 4, 5].map((n) => (
          <button key={n} type="button" className={`search-popup__star${n <= value ? ' is-lit' : ''}`} aria-label={`${n} ${n > 1 ? 'stars' : 'star'}`}
            onClick={() => { onApply({ type: 'rating', operator, value: n }); close(); }}>
            <Icon name={n <= value ? 'starSolid' : 'star'} />
          </button>
        ))}
      </div>
    </Popup>
  );
}

function ColorLabelEditor({ current, onApply, onRemove }: EditorProps<'colorLabel'>) {
  const [values, setValues] = useState<string[]>(current?.values ?? []);
  return (
    <Popup title="Color Label" label="Color Label">
      <div className="search-popup__swatches">
        {COLOR_LABELS.map((name) => {
          const on = values.includes(name);
          return (
            <button key={name} type="button" className={`search-popup__swatch${on ? ' is-on' : ''}`} style={{ background: colorLabelHex(name) }}
              aria-label={on ? `${name} (selected)` : name} aria-pressed={on} onClick={() => {
                const next = on ? values.filter((v) => v !== name) : [...values, name];
                setValues(next);
                if (next.length === 0) { onRemove('colorLabel'); close(); } else onApply({ type: 'colorLabel', values: next });
              }} />
          );
        })}
      </div>
    </Popup>
  );
}

function DateEditor({ type, current, onApply }: EditorProps<'dateAdded' | 'dateModified'> & { type: 'dateAdded' | 'dateModified' }) {
  const [from, setFrom] = useState(current?.from ?? '');
  const [to, setTo] = useState(current?.to ?? '');
  const quick = (word: 'today' | 'thisweek' | 'thismonth') => { onApply({ type, ...relativeRange(word, new Date(), true) }); close(); };
  return (
    <Popup title={type === 'dateAdded' ? 'Date Added' : 'Date Modified'} label={type === 'dateAdded' ? 'Date Added' : 'Date Modified'}>
      <div className="search-popup__row">
        <button type="button" className="fbutton fbutton-outline fbutton-sm" onClick={() => quick('today')}>Today</button>
        <button type="button" className="fbutton fbutton-outline fbutton-sm" onClick={() => quick('thisweek')}>This Week</button>
        <button type="button" className="fbutton fbutton-outline fbutton-sm" onClick={() => quick('thismonth')}>This Month</button>
      </div>
      <label className="search-popup__field"><span className="search-popup__label">From</span>
        <input type="date" className="search-popup__input" value={from} onChange={(e) => setFrom(e.target.value)} /></label>
      <label className="search-popup__field"><span className="search-popup__label">To</span>
        <input type="date" className="search-popup__input" value={to} onChange={(e) => setTo(e.target.value)} /></label>
      <div className="search-popup__actions">
        <button type="button" className="fbutton fbutton-primary fbutton-sm" onClick={() => { onApply({ type, from: from || null, to: to || null }); close(); }}>Apply</button>
      </div>
    </Popup>
  );
}

const TEXT_EDITORS = {
  source: ['Source', 'e.g. dribbble, pinterest'],
  creator: ['Creator', 'e.g. artist name'],
  location: ['Location', 'e.g. /References or FolderName'],
} as const;

function TextEditor({ type, current, onApply }: { type: 'source' | 'creator' | 'location'; current: SearchFilter | null; onApply: (f: SearchFilter) => void }) {
  const initial = current?.type === 'location' ? current.path : current && 'value' in current && typeof current.value === 'string' ? current.value : '';
  const [text, setText] = useState(initial);
  const [title, placeholder] = TEXT_EDITORS[type];
  const apply = () => {
    const v = text.trim();
    if (!v) return;
    onApply(type === 'location' ? { type, path: v } : { type, value: v });
    close();
  };
  return (
    <Popup title={title} label={title}>
      <input className="search-popup__input" aria-label={title} placeholder={placeholder} value={text} onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); apply(); } }} />
      <div className="search-popup__actions">
        <button type="button" className="fbutton fbutton-primary fbutton-sm" disabled={!text.trim()} onClick={apply}>Apply</button>
      </div>
    </Popup>
  );
}

const CHOICES: Record<string, Array<[string, SearchFilter]>> = {
  hasDescription: [['Has description', { type: 'hasDescription', value: true }], ['No description', { type: 'hasDescription', value: false }]],
  hasNotes: [['Has notes', { type: 'hasNotes', value: true }], ['No notes', { type: 'hasNotes', value: false }]],
  isNSFW: [['NSFW', { type: 'isNSFW', value: true }], ['Not NSFW', { type: 'isNSFW', value: false }]],
  derived: [['Cropped from another image', { type: 'derived' }]],
  duplicate: [['Has duplicates (images only)', { type: 'duplicate', value: true }], ['No duplicates (images only)', { type: 'duplicate', value: false }]],
};

function ChoiceEditor({ type, onApply }: { type: keyof typeof CHOICES; onApply: (f: SearchFilter) => void }) {
  return (
    <Popup label={type}>
      {CHOICES[type]!.map(([label, filter]) => (
        <button key={label} type="button" role="menuitem" className="menu-item" onClick={() => { onApply(filter); close(); }}>{label}</button>
      ))}
    </Popup>
  );
}

export const DEFAULT_COLOR = '#3b82f6';
const COLOR_DEBOUNCE_MS = 200;

/** The colour well and hex field; six hex digits apply 200 ms after the last change. */
export function ColorEditor({ hex, onApply }: { hex: string | null; onApply: (hex: string) => void }) {
  const [text, setText] = useState((hex ?? DEFAULT_COLOR).replace(/^#/, ''));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  const schedule = (value: string) => {
    if (timer.current) clearTimeout(timer.current);
    if (!/^[0-9a-fA-F]{6}$/.test(value)) return;
    timer.current = setTimeout(() => onApply('#' + value.toLowerCase()), COLOR_DEBOUNCE_MS);
  };
  const bad = text.length === 6 && !/^[0-9a-fA-F]{6}$/.test(text);
  const shown = '#' + (/^[0-9a-fA-F]*$/.test(text) ? text.padEnd(6, '0') : '000000');
  return (
    <Popup title="Image Color" label="Image Color">
      <div className="search-popup__row">
        <input type="color" className="search-popup__well" aria-label="Color well" value={shown.toLowerCase()} onChange={(e) => {
          const v = e.target.value.replace(/^#/, '');
          setText(v);
          schedule(v);
        }} />
        <span className="search-popup__hash">#</span>
        <input className={`search-popup__input search-popup__hex${bad ? ' is-bad' : ''}`} aria-label="Hex color" aria-invalid={bad || undefined} maxLength={7} value={text}
          onChange={(e) => {
            const v = e.target.value.replace(/^#/, '').slice(0, 6);
            setText(v);
            schedule(v);
          }} />
      </div>
    </Popup>
  );
}

function LinkEditor({ current, onApply }: EditorProps<'link'>) {
  const startLinked = current ? current.kind === 'cross-ref' || current.kindExclude === 'member-of' : false;
  const [tab, setTab] = useState<'group' | 'linked'>(startLinked ? 'linked' : 'group');
  const [id, setId] = useState('');
  const group = tab === 'group';
  const pick = (mode: 'has' | 'none') => {
    onApply(group ? { type: 'link', mode, kind: 'member-of' } : { type: 'link', mode, kind: '', kindExclude: 'member-of' });
    close();
  };
  const exact = () => {
    if (!isUuid(id.trim())) return;
    onApply({ type: 'link', mode: 'exact-container', kind: group ? 'member-of' : 'cross-ref', containerId: id.trim().toLowerCase() });
    close();
  };
  return (
    <Popup title={group ? 'Group' : 'Linked'} label={group ? 'Group' : 'Linked'}>
      <SegmentedControl<'group' | 'linked'> ariaLabel="Relation" value={tab} onValueChange={setTab} options={[{ value: 'group', label: 'Group' }, { value: 'linked', label: 'Linked' }]} />
      <button type="button" role="menuitem" className="menu-item" onClick={() => pick('has')}>{group ? 'Grouped (in any group)' : 'Linked'}</button>
      <button type="button" role="menuitem" className="menu-item" onClick={() => pick('none')}>{group ? 'Not grouped' : 'Not linked'}</button>
      <div className="menu-divider" role="separator" />
      <span className="search-popup__label">{group ? 'Specific group' : 'Linked to item'}</span>
      <input className="search-popup__input mono-input" aria-label={group ? 'Specific group' : 'Linked to item'} placeholder={group ? 'container UUID' : 'item UUID'}
        value={id} onChange={(e) => setId(e.target.value)} onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); exact(); } }} />
      <div className="search-popup__actions">
        <button type="button" className="fbutton fbutton-primary fbutton-sm" disabled={!isUuid(id.trim())} onClick={exact}>Apply</button>
      </div>
    </Popup>
  );
}

/** The editor of `type` with the filter's current values (or none). */
export function editorFor(type: SearchFilterType, current: SearchFilter | null, onApply: (f: SearchFilter) => void, onRemove: (t: SearchFilterType) => void): ReactNode {
  const c = current as never;
  switch (type) {
    case 'fileType': return <FileTypeEditor current={c} onApply={onApply} onRemove={onRemove} />;
    case 'tags': return <TagsEditor current={c} onApply={onApply} onRemove={onRemove} />;
    case 'rating': return <RatingEditor current={c} onApply={onApply} onRemove={onRemove} />;
    case 'colorLabel': return <ColorLabelEditor current={c} onApply={onApply} onRemove={onRemove} />;
    case 'dateAdded': case 'dateModified': return <DateEditor type={type} current={c} onApply={onApply} onRemove={onRemove} />;
    case 'source': case 'creator': case 'location': return <TextEditor type={type} current={current} onApply={onApply} />;
    case 'hasDescription': case 'hasNotes': case 'isNSFW': case 'derived': case 'duplicate': return <ChoiceEditor type={type} onApply={onApply} />;
    case 'color': return <ColorEditor hex={current?.type === 'color' ? current.hex : null} onApply={(hex) => onApply({ type: 'color', hex })} />;
    case 'link': return <LinkEditor current={c} onApply={onApply} onRemove={onRemove} />;
    case 'favourite': return null;
  }
}

interface AddEntry { group: string; label: string; description: string; example: string; type: SearchFilterType }
const ADD_ENTRIES: AddEntry[] = [
  { group: 'Content', label: 'File Type', description: 'image, video, canvas, document', example: 'type:image', type: 'fileType' },
  { group: 'Content', label: 'Tags', description: 'any, all, exact, none, untagged', example: 'tag:all:a,b', type: 'tags' },
  { group: 'Content', label: 'Location', description: 'Filter by folder path', example: 'in:references', type: 'location' },
  { group: 'Content', label: 'Derived', description: 'Cropped or generated from another item', example: 'derived:crop', type: 'derived' },
  { group: 'Content', label: 'Duplicates', description: 'Images with near-identical pHash (groups by size)', example: 'is:duplicate', type: 'duplicate' },
  { group: 'Metadata', label: 'Rating', description: 'By star rating (1–5)', example: 'rating:>=3', type: 'rating' },
  { group: 'Metadata', label: 'Favourite', description: 'Favourites or untagged items', example: 'is:fav', type: 'favourite' },
  { group: 'Metadata', label: 'NSFW', description: 'NSFW or not NSFW', example: 'is:nsfw', type: 'isNSFW' },
  { group: 'Metadata', label: 'Color Label', description: 'red, blue, green, purple...', example: 'label:red', type: 'colorLabel' },
  { group: 'Fields', label: 'Description', description: 'Has or missing description', example: 'has:description', type: 'hasDescription' },
  { group: 'Fields', label: 'Notes', description: 'Has or missing notes', example: 'has:notes', type: 'hasNotes' },
  { group: 'Fields', label: 'Source', description: 'Filter by source name', example: 'source:dribbble', type: 'source' },
  { group: 'Fields', label: 'Creator', description: 'Filter by creator name', example: 'creator:john', type: 'creator' },
  { group: 'Dates', label: 'Date Added', description: 'today, thisweek, or range', example: 'added:thisweek', type: 'dateAdded' },
  { group: 'Dates', label: 'Date Modified', description: 'today, thismonth, or range', example: 'modified:today', type: 'dateModified' },
  { group: 'Visual', label: 'Image Color', description: 'Search by hex color', example: 'color:#ff6600', type: 'color' },
  { group: 'Relations', label: 'Group', description: 'Grouped, ungrouped, or members of a specific group', example: 'grouped:true', type: 'link' },
];

/** The types the add menu offers next to `present`: tags always, every other type once. */
export function addableEntries(present: readonly SearchFilterType[]): AddEntry[] {
  return ADD_ENTRIES.filter((e) => e.type === 'tags' || !present.includes(e.type));
}

export function AddFilterMenu({ present, onPick }: { present: readonly SearchFilterType[]; onPick: (type: SearchFilterType) => void }) {
  const ref = useAutoFocus<HTMLDivElement>();
  const entries = addableEntries(present);
  const groups = [...new Set(entries.map((e) => e.group))];
  return (
    <div ref={ref} className="search-popup search-popup--add" role="dialog" aria-label="Add Filter" tabIndex={-1} data-testid="add-filter-menu">
      <div className="search-popup__head"><span className="search-popup__title">Add Filter</span></div>
      <div className="search-add__list">
        {groups.map((g) => (
          <div key={g} className="search-add__group" role="group" aria-label={g}>
            <span className="search-add__group-name">{g}</span>
            {entries.filter((e) => e.group === g).map((e) => (
              <button key={e.label} type="button" role="menuitem" className="search-add__entry" onClick={() => onPick(e.type)}>
                <span className="search-add__label">{e.label}</span>
                <span className="search-add__desc">{e.description}</span>
                <code className="search-add__example">{e.example}</code>
              </button>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

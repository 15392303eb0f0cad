// The View Settings and Show Subfolders menus of a grid page.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { create } from 'zustand';
import { getDbNative } from '../../libs/db/facade';
import { queryKeys } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { FolderCustomization, type Entity } from '../../libs/schema';
import { useGridSettings } from '../../libs/useFolderSettings';
import type { GridSettings } from '../../libs/folderSettings';
import { savePreference } from '../../libs/preferences';
import { useAppStore } from '../../stores/appStore';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { FSwitch } from '../../ui/FSwitch';
import { SegmentedControl } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { FSlider } from '../../ui/FSlider';
import { CAPTION_ORDER, type CaptionField, type LayoutMode } from '../../shared/grid/layouts';
import { parseDirectoryPreferences, subfolderSettings, writeDirectoryPreferences } from './pageState';

/** The menu's unsaved edits, shown by the page's grid at once (saving waits 300 ms). */
export const gridDraftStore = create<{ scope: string | null; patch: Partial<GridSettings> | null }>(() => ({ scope: null, patch: null }));

const CAPTION_LABELS: Record<CaptionField, string> = { name: 'Name', path: 'Path', dimensions: 'Dimensions', fileSize: 'File size', itemCount: 'Item count' };

export function useDirectory(id: string | null | undefined) {
  return useQuery({
    queryKey: queryKeys.directoryById(id ?? ''),
    enabled: Boolean(id),
    queryFn: async () => (await (await getDbNative()).get.any(id!)) as Entity | null,
  });
}

export function parseCustomization(value: unknown): Record<string, unknown> {
  if (value === null || value === undefined || value === '') return {};
  try {
    const raw = typeof value === 'string' ? (JSON.parse(value) as unknown) : value;
    const parsed = FolderCustomization.safeParse(raw);
    if (parsed.success) return parsed.data as Record<string, unknown>;
  } catch { /* below */ }
  logger.warn('[customization] unreadable folder customization, shown plain');
  return {};
}

export function groupModeKey(workspaceId: string): string { return `groupViewMode-${workspaceId}`; }

/** The group display of a folder: its own unless absent or "default", then the workspace's. */
export function useGroupViewMode(directory: Entity | null | undefined): 'collapsed' | 'grouped' {
  const workspaceId = workspaceStore((s) => s.workspace?.id ?? '');
  const stored = useAppStore((s) => s.data[groupModeKey(workspaceId)]);
  const own = directory ? parseCustomization(directory.customization).groupViewMode : undefined;
  if (own === 'collapsed' || own === 'grouped') return own;
  return stored === 'collapsed' ? 'collapsed' : 'grouped';
}

function Slider({ value, min, max, step, onChange, label }: { value: number; min: number; max: number; step: number; onChange: (v: number) => void; label: string }) {
  return (
    <div className="folder-menu__slider">
      <FSlider value={value} min={min} max={max} step={step} onValueChange={onChange} ariaLabel={label} />
      <span className="folder-menu__value">{value}px</span>
    </div>
  );
}

function MenuFrame({ title, onClose, children, testId }: { title: string; onClose: () => void; children: ReactNode; testId: string }) {
  return (
    <div className="folder-menu" role="dialog" aria-label={title} data-testid={testId} onPointerDown={(e) => e.stopPropagation()}>
      <div className="folder-menu__head">
        <span className="folder-menu__title">{title}</span>
        <IconButton icon="close" ariaLabel="Close" size="sm" onClick={onClose} />
      </div>
      {children}
    </div>
  );
}

/** The Grid section's badge and note name the level being edited, whichever level the shown values come from. */
export function gridLevelLabels(level: 'folder' | 'workspace'): { badge: 'Local' | 'Global'; note: string } {
  return level === 'folder'
    ? { badge: 'Local', note: 'Grid changes apply to this folder only.' }
    : { badge: 'Global', note: 'Workspace default for all folders.' };
}

function Section({ title, badge, note, children }: { title: string; badge?: string; note: string; children: ReactNode }) {
  return (
    <section className="folder-menu__section">
      <div className="folder-menu__section-head"><span>{title}</span>{badge && <span className="folder-menu__badge">{badge}</span>}</div>
      <p className="folder-menu__note">{note}</p>
      {children}
    </section>
  );
}

export function ViewSettingsMenu({ directoryId }: { directoryId?: string | null }) {
  const dir = useDirectory(directoryId);
  const directory = directoryId ? dir.data ?? null : null;
  const grid = useGridSettings(directory ? { directory } : {});
  const level: 'folder' | 'workspace' = directoryId ? 'folder' : 'workspace';
  const [draft, setDraft] = useState(grid.settings);
  const pending = useRef<Record<string, unknown>>({});
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => { if (!timer.current) setDraft(grid.settings); }, [grid.settings]);
  const scope = directoryId ?? 'workspace';
  const change = (patch: Partial<typeof draft>) => {
    setDraft((d) => ({ ...d, ...patch }));
    pending.current = { ...pending.current, ...patch };
    gridDraftStore.setState({ scope, patch: { ...pending.current } as Partial<GridSettings> });
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      const p = pending.current;
      pending.current = {};
      void grid.updateGridSettings(p).finally(() => {
        if (Object.keys(pending.current).length === 0) gridDraftStore.setState({ scope: null, patch: null });
      });
    }, 300);
  };
  const differs = JSON.stringify(grid.settings) !== JSON.stringify(grid.parentSettings);
  const labels = gridLevelLabels(level);
  const toggleCaption = (f: CaptionField) => {
    const set = new Set(draft.captionFields);
    if (set.has(f)) set.delete(f); else set.add(f);
    change({ captionFields: CAPTION_ORDER.filter((x) => set.has(x)) });
  };
  const close = () => contextMenuStore.getState().closeMenu();
  const n = draft.captionFields.length;

  // Group display and open behaviour.
  const workspaceId = workspaceStore((s) => s.workspace?.id ?? '');
  const wsGroup = useAppStore((s) => s.data[groupModeKey(workspaceId)]) === 'collapsed' ? 'collapsed' : 'grouped';
  const setData = useAppStore((s) => s.setData);
  const ownGroup = directory ? (parseCustomization(directory.customization).groupViewMode as string | undefined) ?? 'default' : wsGroup;
  const qc = useQueryClient();
  const writeFolder = async (edit: (d: Entity) => Entity) => {
    if (!directoryId) return;
    const db = await getDbNative();
    const fresh = (await db.get.any(directoryId)) as Entity | null;
    if (!fresh) return;
    await db.update.any(edit(fresh));
    void qc.invalidateQueries({ queryKey: queryKeys.directoryById(directoryId) });
  };
  const setGroup = (mode: string) => {
    if (!directory) { setData(groupModeKey(workspaceId), mode); return; }
    void writeFolder((d) => {
      const c = { ...parseCustomization(d.customization) };
      if (mode === 'default') delete c.groupViewMode; else c.groupViewMode = mode;
      return { ...d, customization: Object.keys(c).length ? JSON.stringify(c) : null } as Entity;
    });
  };
  const userQuick = userStore((s) => s.user?.preferences?.quickPreview) !== false;
  const prefs = directory ? parseDirectoryPreferences(directory.directoryPreferences) : {};
  const quick = typeof prefs.quickPreview === 'boolean' ? prefs.quickPreview : userQuick;
  const setQuick = (value: boolean | null) => {
    if (!directory) { void savePreference('quickPreview', value ?? true); return; }
    void writeFolder((d) => {
      const p = { ...parseDirectoryPreferences(d.directoryPreferences) };
      if (value === null) delete p.quickPreview; else p.quickPreview = value;
      return { ...d, directoryPreferences: writeDirectoryPreferences(p) } as Entity;
    });
  };

  return (
    <MenuFrame title="View Settings" onClose={close} testId="view-settings">
      <Section title="Grid" badge={labels.badge} note={labels.note}>
        <div className="folder-menu__row">
          <span className="folder-menu__label" id="vs-layout">Layout</span>
          <SegmentedControl<LayoutMode> value={draft.layoutMode} onValueChange={(v) => change({ layoutMode: v })} ariaLabel="Layout"
            options={[{ value: 'vertical', label: 'Masonry' }, { value: 'horizontal', label: 'Horizontal' }, { value: 'justified', label: 'Justified' }]} />
        </div>
        <div className="folder-menu__row"><span className="folder-menu__label">Image Size</span><Slider value={draft.imageSize} min={100} max={400} step={10} onChange={(v) => change({ imageSize: v })} label="Image Size" /></div>
        <div className="folder-menu__row"><span className="folder-menu__label">Gap</span><Slider value={draft.gap} min={0} max={32} step={2} onChange={(v) => change({ gap: v })} label="Gap" /></div>
        <div className="folder-menu__row"><span className="folder-menu__label">Padding</span><Slider value={draft.padding} min={0} max={48} step={4} onChange={(v) => change({ padding: v })} label="Padding" /></div>
        <div className="folder-menu__row folder-menu__row--top">
          <span className="folder-menu__label">Item caption <span className="muted">{n === 0 ? 'Off' : `${n} field${n > 1 ? 's' : ''}`}</span></span>
          <div className="folder-menu__chips" role="group" aria-label="Item caption">
            {CAPTION_ORDER.map((f) => (
              <button key={f} type="button" className={`folder-chip${draft.captionFields.includes(f) ? ' is-on' : ''}`} aria-pressed={draft.captionFields.includes(f)} onClick={() => toggleCaption(f)}>{CAPTION_LABELS[f]}</button>
            ))}
          </div>
        </div>
        {differs && <button type="button" className="folder-menu__link" onClick={() => void grid.resetGridSettings()}>{level === 'workspace' ? 'Reset to defaults' : 'Reset to workspace default'}</button>}
      </Section>
      <Section title="Group display" note={level === 'folder' ? 'Show member-of groups as fan cards or expanded items in this folder.' : 'Workspace default for member-of groups.'}>
        <SegmentedControl<string> value={ownGroup} onValueChange={setGroup} ariaLabel="Group display"
          options={level === 'folder' ? [{ value: 'default', label: 'Default' }, { value: 'collapsed', label: 'Collapsed' }, { value: 'grouped', label: 'Grouped' }] : [{ value: 'collapsed', label: 'Collapsed' }, { value: 'grouped', label: 'Grouped' }]} />
      </Section>
      <Section title="Open Behavior" note={level === 'folder' ? 'Click behavior for images in this folder.' : 'Workspace default for image clicks.'}>
        <div className="folder-menu__row">
          <span className="folder-menu__label">Quick Preview <span className="muted">{quick ? 'Click shows in-page preview' : 'Click opens full image page'}</span></span>
          <FSwitch checked={quick} onCheckedChange={(v) => setQuick(v)} ariaLabel="Quick Preview" />
        </div>
        {level === 'folder' && quick !== userQuick && <button type="button" className="folder-menu__link" onClick={() => setQuick(null)}>Reset to workspace default</button>}
      </Section>
    </MenuFrame>
  );
}

export function SubfolderMenu({ directoryId }: { directoryId: string }) {
  const dir = useDirectory(directoryId);
  const qc = useQueryClient();
  const prefs = parseDirectoryPreferences(dir.data?.directoryPreferences);
  const s = subfolderSettings(prefs);
  const store = async (patch: Record<string, unknown>) => {
    const db = await getDbNative();
    const fresh = (await db.get.any(directoryId)) as Entity | null;
    if (!fresh) return;
    const next = { ...parseDirectoryPreferences(fresh.directoryPreferences), ...patch };
    await db.update.any({ ...fresh, directoryPreferences: writeDirectoryPreferences(next) } as Entity);
    void qc.invalidateQueries({ queryKey: queryKeys.directoryById(directoryId) });
  };
  const both = { subfolderInGrid: s.inGrid, subfolderInSearch: s.inSearch, subfolderDepth: s.depth };
  const depthValue = s.depth >= 99 ? '99' : String(s.depth);
  return (
    <MenuFrame title="Show Subfolders" onClose={() => contextMenuStore.getState().closeMenu()} testId="subfolder-menu">
      <div className="folder-menu__row">
        <span className="folder-menu__label">Show in grid <span className="muted">{s.inGrid ? 'Subfolder items flattened into the grid' : "This folder's items only"}</span></span>
        <FSwitch checked={s.inGrid} onCheckedChange={(v) => void store({ ...both, subfolderInGrid: v })} ariaLabel="Show in grid" />
      </div>
      <div className="folder-menu__row">
        <span className="folder-menu__label">Include in search <span className="muted">{s.inSearch ? 'Local search covers subfolders' : 'Local search stays in this folder'}</span></span>
        <FSwitch checked={s.inSearch} onCheckedChange={(v) => void store({ ...both, subfolderInSearch: v })} ariaLabel="Include in search" />
      </div>
      <div className="folder-menu__row">
        <span className="folder-menu__label">Depth <span className="muted">levels deep</span></span>
        <SegmentedControl<string> value={depthValue} ariaLabel="Depth"
          onValueChange={(v) => { const n = Number(v); if (Number.isFinite(n) && n >= 1) void store({ subfolderDepth: n }); }}
          options={[['1', '1'], ['2', '2'], ['3', '3'], ['99', 'All']].map(([value, label]) => ({ value: value!, label, disabled: !s.inGrid && !s.inSearch }))} />
      </div>
      <p className="folder-menu__note">Depth applies to both. Turn on the Path caption in View Settings to see where each item lives.</p>
    </MenuFrame>
  );
}

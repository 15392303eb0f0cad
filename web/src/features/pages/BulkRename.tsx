// Renaming one item, or numbering several under one base name, on disk and in
// the database. Names swapped within one folder go through temporary names so
// no rename lands on a file another selected item still holds; a failure on the
// way back from them puts every item still under one back to its old name.
import { useEffect, useRef, useState } from 'react';
import { invalidateKind, invalidateSearchRefresh, withInvalidationsHeld } from '../../libs/db/invalidate';
import { getEntitiesByIds } from '../../libs/db/operations';
import { queryClient } from '../../libs/db/queryKeys';
import { eachLimited } from '../../libs/async';
import { entitiesIn, renameEntityWithDb, renameFilesWithDb } from '../../libs/fs';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { withNavigatorLocked } from '../../stores/navigatorLock';
import { overlayStack } from '../../stores/overlayStack';
import { toast } from '../../ui/toast';
import { FButton, TextField } from '../../ui/controls';
import { renameError, splitExtension, useCloseGuard, useFocusTrap } from '../../shared/items/dialogs';
import './bulkRename.css';

export const TEMP_MARK = '.lumora-rename-tmp';

/** Stem and extension; folders keep their whole name as the stem. */
export function nameParts(e: Pick<Entity, 'kind' | 'name'>): { stem: string; ext: string } {
  const name = String(e.name ?? '');
  if (e.kind === 'directory') return { stem: name, ext: '' };
  const { base, ext } = splitExtension(name);
  return { stem: base, ext };
}

/** The new name of each item, in order: the field alone for one, numbered from 1 for several. */
export function plannedNames(items: Array<Pick<Entity, 'kind' | 'name'>>, field: string): string[] {
  const digits = String(items.length).length;
  return items.map((e, i) => {
    const { ext } = nameParts(e);
    return items.length === 1 ? field + ext : `${field}-${String(i + 1).padStart(digits, '0')}${ext}`;
  });
}

const folderKey = (e: Pick<Entity, 'rootId' | 'workspaceId' | 'path'>) => `${String(e.rootId || e.workspaceId || '')}\u0000${String(e.path ?? '/')}`;

/** True when some new name is the current name of another selected item in the same folder. */
export function needsTwoPasses(items: Entity[], plan: Array<{ entity: Entity; name: string }>): boolean {
  const taken = new Map<string, string>();
  for (const e of items) taken.set(`${folderKey(e)}\u0000${String(e.name ?? '')}`, e.id);
  return plan.some((p) => {
    const holder = taken.get(`${folderKey(p.entity)}\u0000${p.name}`);
    return holder !== undefined && holder !== p.entity.id;
  });
}

export interface RenameStep { entity: Entity; name: string }
export type RenameOne = (entity: Entity, newName: string) => Promise<void>;
/** Renames files of one root together; throws at the first failure, the ones before it stay renamed. */
export type RenameFiles = (steps: RenameStep[]) => Promise<void>;

// Files of one root go to the back end this many at a time: one row write and
// one disk call each, instead of six requests per file.
export const FILES_AT_ONCE = 500;

// Renames of distinct files are independent: a few at a time keep the back end
// busy while each waits for the browser's round trip (a few ms per call).
export const RENAMES_AT_ONCE = 6;

const NAMES_NOT_ALLOWED = new Set(['', '.', '..']);

/**
 * What makes the planned names unusable, before anything is renamed: an empty
 * or dot-only name, a slash, or one name given twice in one folder (the names
 * of the selected items that stay as they are included).
 */
export function planProblem(items: Entity[], names: string[]): string | null {
  const given = new Map<string, number>();
  for (let i = 0; i < items.length; i += 1) {
    const name = names[i]!;
    if (NAMES_NOT_ALLOWED.has(name.trim())) return `"${name}" is not a valid name`;
    if (/[\\/]/.test(name)) return 'Name cannot contain / or \\';
    const key = `${folderKey(items[i]!)}\u0000${name}`;
    given.set(key, (given.get(key) ?? 0) + 1);
  }
  for (let i = 0; i < items.length; i += 1) {
    const n = given.get(`${folderKey(items[i]!)}\u0000${names[i]!}`) ?? 0;
    if (n > 1) return `"${names[i]}" would be given to ${n} items in ${folderLabel(String(items[i]!.path ?? '/'))}`;
  }
  return null;
}

const folderLabel = (path: string) => (path === '/' ? 'this folder' : path);
const tempName = (e: Entity) => `${e.id}${TEMP_MARK}${nameParts(e).ext}`;

interface Tracked { step: RenameStep; temp: string; at: 'old' | 'temp' | 'new' }

/**
 * Puts the items still under a temporary name back to their old names. An
 * item that already took one of those names goes back first (through its own
 * temporary name, which is free again), so nothing lands on a taken name.
 * Answers the items left under a temporary name.
 */
async function rollBack(tracked: Tracked[], renameOne: RenameOne): Promise<string[]> {
  const back = new Set(tracked.filter((t) => t.at === 'temp'));
  for (let grew = true; grew;) {
    grew = false;
    const wanted = new Set([...back].map((t) => `${folderKey(t.step.entity)}\u0000${String(t.step.entity.name ?? '')}`));
    for (const t of tracked) {
      if (t.at === 'new' && !back.has(t) && wanted.has(`${folderKey(t.step.entity)}\u0000${t.step.name}`)) { back.add(t); grew = true; }
    }
  }
  const stuck: string[] = [];
  for (const t of back) {
    if (t.at !== 'new') continue;
    try {
      await renameOne({ ...t.step.entity, name: t.step.name }, t.temp);
      t.at = 'temp';
    } catch (error) {
      logger.error('[BulkRename] Could not undo a rename:', error);
    }
  }
  for (const t of back) {
    if (t.at !== 'temp') continue;
    try {
      await renameOne({ ...t.step.entity, name: t.temp }, String(t.step.entity.name ?? ''));
      t.at = 'old';
    } catch (error) {
      logger.error('[BulkRename] Could not put back a name:', error);
      stuck.push(t.temp);
    }
  }
  return stuck;
}

/**
 * Runs the renames, directly or in two passes. The first failure of the
 * temporary pass stops it; the items that reached a temporary name still get
 * their new one, and that failure is thrown afterwards. A failure of the second
 * pass rolls the items still under a temporary name back before it is thrown.
 */
export async function runRenames(
  items: Entity[], plan: RenameStep[], renameOne: RenameOne, progress: (done: number) => void, renameFiles?: RenameFiles,
): Promise<void> {
  let done = 0;
  if (!needsTwoPasses(items, plan)) {
    let rest = plan;
    if (renameFiles) {
      // Files before folders: a file inside a selected folder still has its old path.
      const byRoot = new Map<string, RenameStep[]>();
      for (const step of plan) {
        if (step.entity.kind === 'directory') continue;
        const key = String(step.entity.rootId || step.entity.workspaceId || '');
        byRoot.set(key, [...(byRoot.get(key) ?? []), step]);
      }
      for (const steps of byRoot.values()) {
        for (let i = 0; i < steps.length; i += FILES_AT_ONCE) {
          const chunk = steps.slice(i, i + FILES_AT_ONCE);
          await renameFiles(chunk);
          done += chunk.length;
          progress(done);
        }
      }
      rest = plan.filter((step) => step.entity.kind === 'directory');
    }
    await eachLimited(rest, RENAMES_AT_ONCE, async (step) => {
      await renameOne(step.entity, step.name);
      progress(++done);
    }, true);
    return;
  }
  const tracked: Tracked[] = plan.map((step) => ({ step, temp: tempName(step.entity), at: 'old' }));
  // One at a time: the first failure stops the temporary pass before the next item moves.
  let firstError: unknown = null;
  await eachLimited(tracked, 1, async (t) => {
    await renameOne(t.step.entity, t.temp);
    t.at = 'temp';
  }, true).catch((error: unknown) => { firstError = error; });
  let secondError: unknown = null;
  await eachLimited(tracked.filter((t) => t.at === 'temp'), 1, async (t) => {
    await renameOne({ ...t.step.entity, name: t.temp }, t.step.name);
    t.at = 'new';
    progress(++done);
  }, false).catch((error: unknown) => { secondError = error; });
  if (secondError !== null) {
    const stuck = await rollBack(tracked, renameOne);
    const text = secondError instanceof Error && secondError.message ? secondError.message : 'Failed to rename';
    if (stuck.length === 0) throw secondError;
    throw new Error(`${text}; ${stuck.length === 1 ? '1 item keeps' : `${stuck.length} items keep`} a temporary name: ${stuck.join(', ')}`, { cause: secondError });
  }
  if (firstError !== null) throw firstError;
}

export interface BulkRenameProps {
  ids: string[];
  workspaceId: string;
  rootPath: string;
  onCancel: () => void;
  /** Replaced in tests; the disk-and-database rename otherwise. */
  renameOne?: RenameOne;
}

export function BulkRename(p: BulkRenameProps) {
  const [items, setItems] = useState<Entity[] | null>(null);
  const [field, setField] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [typed, setTyped] = useState(false);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const form = useRef<HTMLFormElement>(null);
  useFocusTrap(form);

  useEffect(() => {
    let live = true;
    getEntitiesByIds(p.ids).then((rows) => {
      if (!live) return;
      const byId = new Map(rows.map((r) => [r.id, r]));
      const list = p.ids.map((id) => byId.get(id)).filter((e): e is Entity => Boolean(e && typeof e.path === 'string'));
      setItems(list);
      if (list.length === 1) setField(nameParts(list[0]!).stem);
    }, (e: unknown) => {
      logger.error('[BulkRename] Failed to load entities:', e);
      if (live) setItems([]);
    });
    return () => { live = false; };
  }, [p.ids]);

  useEffect(() => {
    if (items && items.length > 0) { input.current?.focus(); input.current?.select(); }
  }, [items]);

  useCloseGuard(busy);

  if (items === null) return <div className="item-form" data-testid="bulk-rename"><p className="item-dialog__text">Loading items...</p></div>;
  if (items.length === 0) {
    return (
      <div className="item-form" data-testid="bulk-rename">
        <p className="item-dialog__text">Nothing here can be renamed.</p>
        <div className="item-form__buttons"><FButton variant="outline" text="Close" onClick={p.onCancel} /></div>
      </div>
    );
  }

  const one = items.length === 1;
  const n = items.length;
  const names = plannedNames(items, field.trim());
  const plainError = renameError(field);

  const submit = async () => {
    if (busy || plainError) return;
    const plan = items.map((entity, i) => ({ entity, name: names[i]! })).filter((s) => s.name !== s.entity.name);
    if (plan.length === 0) { p.onCancel(); return; }
    const problem = planProblem(items, names);
    if (problem) { setError(problem); return; }
    setBusy(true);
    setError(null);
    try {
      const selected = new Set(items.map((e) => e.id));
      const clashes: string[] = [];
      // One read per folder, not per name.
      const folders = new Map<string, RenameStep[]>();
      for (const step of plan) {
        const key = folderKey({ ...step.entity, rootId: step.entity.rootId ?? p.workspaceId });
        folders.set(key, [...(folders.get(key) ?? []), step]);
      }
      await eachLimited([...folders.values()], RENAMES_AT_ONCE, async (steps) => {
        if (clashes.length > 0) return;
        const path = String(steps[0]!.entity.path ?? '/');
        const there = await entitiesIn(p.workspaceId, path, (steps[0]!.entity.rootId as string | null | undefined) ?? p.workspaceId);
        for (const step of steps) {
          const other = there.get(step.name);
          if (other && !selected.has(other.id)) { clashes.push(`"${step.name}" already exists in ${folderLabel(path)}`); return; }
        }
      }, true);
      if (clashes.length > 0) {
        setBusy(false);
        setError(clashes[0]!);
        return;
      }
      const renameOne: RenameOne = p.renameOne ?? ((entity, name) => renameEntityWithDb(p.rootPath, entity, name, p.workspaceId));
      const renameFiles: RenameFiles | undefined = p.renameOne ? undefined : async (steps) => { await renameFilesWithDb(p.rootPath, steps); };
      // Each rename writes its row; the pages below re-read once at the end, not after every
      // file, and the toast does not wait for those re-reads.
      await withNavigatorLocked(() => withInvalidationsHeld(() => runRenames(items, plan, renameOne, setProgress, renameFiles), { waitForRefetch: false }));
      invalidateKind(queryClient, 'file');
      invalidateKind(queryClient, 'directory');
      invalidateSearchRefresh(queryClient);
      overlayStack.getState().setCloseGuard(null);
      toast.success(one ? `Renamed to "${plan[0]!.name}"` : `Renamed ${n} items`);
      p.onCancel();
    } catch (e) {
      logger.error('[BulkRename] Rename failed:', e);
      setProgress(null);
      setBusy(false);
      setError(e instanceof Error && e.message ? e.message : 'Failed to rename');
    }
  };

  const working = progress === null ? 'Renaming...' : `Renaming ${progress}/${items.length}...`;
  return (
    <form ref={form} className="item-form bulk-rename" data-testid="bulk-rename" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <h2 className="item-dialog__title">{one ? 'Rename item' : `Rename ${n} items`}</h2>
      <p className="item-dialog__text">{one ? 'This will rename the actual file on your disk.' : "Each item is numbered and renamed on your disk. This can't be undone in bulk."}</p>
      <TextField ref={input} id="bulk-rename-basename" title={one ? 'Name' : 'Base name'} placeholder={one ? 'Enter name...' : 'e.g. vacation'} value={field}
        onChange={(e) => { setField(e.target.value); setTyped(true); setError(null); }} error={(typed ? plainError : null) ?? error ?? undefined} disabled={busy} />
      <div className="bulk-rename__preview" data-testid="bulk-rename-preview">
        {one ? (
          <><span className="bulk-rename__label">Final name:</span> <span className="bulk-rename__name">{names[0]}</span></>
        ) : (
          <>
            <span className="bulk-rename__label">Items will be named:</span>
            <ul className="bulk-rename__list">{names.slice(0, 3).map((name) => <li key={name} className="bulk-rename__name">{name}</li>)}</ul>
            {n > 3 && <span className="bulk-rename__more">...and {n - 3} more</span>}
          </>
        )}
      </div>
      <div className="item-form__buttons">
        <FButton variant="outline" text="Cancel" onClick={p.onCancel} disabled={busy} />
        <FButton type="submit" variant="primary" text={busy ? working : one ? 'Rename' : `Rename ${n} items`} disabled={busy || field.trim() === ''} />
      </div>
    </form>
  );
}

/** Opens the rename dialog for `ids` on the overlay stack. */
export function openBulkRename(o: { ids: string[]; workspaceId: string; rootPath: string }): void {
  const close = () => overlayStack.getState().pop();
  overlayStack.getState().push(<BulkRename ids={o.ids} workspaceId={o.workspaceId} rootPath={o.rootPath} onCancel={close} />);
}

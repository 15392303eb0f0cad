// The import section's library importers: an Eagle library folder, an
// Allusion backup file, a PureRef board and a collection from the web
// companion. The first three run in the back end behind a confirmation; the
// web collection is imported here.
import { useEffect, useRef, useState } from 'react';
import { runLibraryImport } from '../../intake/LibraryImport';
import { invokeLogged, newId } from '../../../libs/db/client';
import { getDbNative } from '../../../libs/db/facade';
import { invalidateAll } from '../../../libs/db/invalidate';
import { queryClient } from '../../../libs/db/queryKeys';
import { withWatcherPaused } from '../../../libs/fs';
import { logger } from '../../../libs/logger';
import { native } from '../../../libs/native';
import * as dialog from '../../../platform/dialog';
import { readTextFile } from '../../../platform/fs';
import { LIBRARY_IMPORT_STORES } from '../../../stores/libraryImportStores';
import { overlayStack } from '../../../stores/overlayStack';
import { userStore } from '../../../stores/userStore';
import { workspaceStore } from '../../../stores/workspaceStore';
import { FButton } from '../../../ui/controls';
import { SettingsRow, SettingsSection } from '../../../ui/Settings';
import { toast } from '../../../ui/toast';
import { AllusionImportDialog, EagleImportDialog, PurerefImportDialog } from './ImportConfirmDialogs';
import { importWebCollection, webCollectionToast, type WebCollectionDeps } from './webCollection';
import { webCollectionImportStore } from './webCollectionStore';
import './import.css';

export const NOT_EAGLE_TEXT = 'Not a valid Eagle library. Expected metadata.json, tags.json and an images/ folder.';

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');
const join = (dir: string, name: string): string => (dir.endsWith('/') ? dir + name : `${dir}/${name}`);

/** The user and the open workspace's root, or null when either is missing. */
function importContext(): { userId: string; workspaceId: string; workspaceRoot: string } | null {
  const user = userStore.getState().user;
  const workspace = workspaceStore.getState().workspace;
  if (!user || !workspace?.rootPath) return null;
  return { userId: user.id, workspaceId: workspace.id, workspaceRoot: workspace.rootPath };
}

/** The dialog's choice, or null when cancelled or when the dialog failed (with a toast). */
async function choose(options: dialog.OpenDialogOptions): Promise<string | null> {
  try {
    return await dialog.open({ ...options, multiple: false });
  } catch (error) {
    logger.warn('[Import] dialog failed:', error);
    toast.error(`Couldn't open the ${options.directory ? 'folder' : 'file'} dialog: ${messageOf(error) || 'unknown error'}`);
    return null;
  }
}

export async function browseEagle(): Promise<void> {
  const ctx = importContext();
  if (!ctx) return;
  const folder = await choose({ directory: true, title: 'Select Eagle Library Folder' });
  if (!folder) return;
  const fs = native().fs;
  const present = await Promise.all(['metadata.json', 'tags.json', 'images'].map((name) => fs.exists(join(folder, name)).catch(() => false)));
  if (!present.every(Boolean)) {
    toast.error(NOT_EAGLE_TEXT);
    return;
  }
  overlayStack.getState().push(
    <EagleImportDialog folder={folder} onImport={(includeTrashed) => void runLibraryImport('Eagle', ctx.workspaceRoot, { libraryPath: folder, includeTrashed, ...ctx })} />,
  );
}

export async function browseAllusion(setChecking: (checking: boolean) => void): Promise<void> {
  const ctx = importContext();
  if (!ctx) return;
  const file = await choose({ title: 'Select Allusion Backup File', filters: [{ name: 'Allusion backup', extensions: ['json'] }] });
  if (!file) return;
  let peek: { fileCount: number; tagCount: number };
  setChecking(true);
  try {
    const answer = await invokeLogged<{ fileCount?: unknown; tagCount?: unknown }>('db_peek_allusion_backup', { backupPath: file });
    const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    peek = { fileCount: count(answer?.fileCount), tagCount: count(answer?.tagCount) };
  } catch (e) {
    toast.error(messageOf(e) || 'Not a valid Allusion backup');
    return;
  } finally {
    setChecking(false);
  }
  overlayStack.getState().push(
    <AllusionImportDialog file={file} {...peek} onImport={(reuseInPlace) => void runLibraryImport('Allusion', ctx.workspaceRoot, { backupPath: file, reuseInPlace, ...ctx })} />,
  );
}

export async function browsePureref(): Promise<void> {
  const ctx = importContext();
  if (!ctx) return;
  const file = await choose({ title: 'Select PureRef Board File', filters: [{ name: 'PureRef board', extensions: ['pur'] }] });
  if (!file) return;
  overlayStack.getState().push(
    <PurerefImportDialog file={file} onImport={(reuseInPlace) => void runLibraryImport('PureRef', ctx.workspaceRoot, { purFilePath: file, reuseInPlace, ...ctx })} />,
  );
}

/** The web-collection import's file and database calls, on the platform. */
export async function platformWebCollectionDeps(): Promise<WebCollectionDeps> {
  const db = await getDbNative();
  const fs = native().fs;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    exists: (p) => fs.exists(p),
    readText: readTextFile,
    mkdir: (p) => fs.mkdir(p, { recursive: true }),
    copyFile: (from, to) => fs.copyFile(from, to),
    freeNames: async (names) => {
      const free = await invokeLogged<string[]>('outside_file_names', { names });
      if (!Array.isArray(free) || free.length !== names.length) throw new Error('the folder name for the import could not be chosen');
      return free;
    },
    fileFacts: async (path) => {
      const facts = (await invokeLogged<Record<string, unknown> | null>('get_file_metadata', { path })) ?? {};
      return { size: num(facts.size), width: num(facts.width), height: num(facts.height) };
    },
    listTags: async (workspaceId) => (await db.get.many.tag({ workspaceId })).map((t) => ({ id: String(t.id), name: String(t.name ?? '') })),
    createTag: async (fields) => {
      const created = await db.create.tag(fields, { skipInvalidate: true });
      if (!created?.id) throw new Error(`Couldn't create the tag "${String(fields.name)}"`);
      return { id: created.id };
    },
    createDirectory: async (fields) => { await db.create.directory(fields); },
    createImage: async (fields) => { await db.create.image(fields, { skipInvalidate: true }); },
    newId,
    guarded: (root, expected, task) => withWatcherPaused(root, task, expected),
    finish: async (workspaceId, workspaceRoot) => {
      await invokeLogged('db_refresh_workspace_counts', { workspaceId }).catch(() => undefined);
      invalidateAll(queryClient);
      const release = workspaceStore.getState().acquirePipelineLock();
      try {
        await invokeLogged('db_process_thumbnails_streaming', { workspaceRoot, workspaceId });
      } catch (e) {
        logger.warn('[Import] thumbnails after the web collection failed:', e);
      } finally {
        release();
      }
    },
  };
}

export async function browseWebCollection(deps?: () => Promise<WebCollectionDeps>): Promise<void> {
  const ctx = importContext();
  if (!ctx) return;
  const folder = await choose({ directory: true, title: 'Select Lumora Web Collection Folder' });
  if (!folder) return;
  const store = webCollectionImportStore.getState();
  store.start();
  try {
    const result = await importWebCollection(
      { folder, ...ctx, onProgress: (i, n) => webCollectionImportStore.getState().setProgress(i, n) },
      await (deps ?? platformWebCollectionDeps)(),
    );
    if (result.invalidIdCount > 0) logger.warn(`[Import] ${result.invalidIdCount} web-collection record(s) skipped: their id or file type is not a plain file name`);
    toast.success(webCollectionToast(result));
  } catch (e) {
    toast.error(messageOf(e) || 'Import failed');
  } finally {
    webCollectionImportStore.getState().finish();
  }
}

function BrowseButton({ label, busy, busyText, onClick }: { label: string; busy: boolean; busyText: string; onClick: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const hadFocus = useRef(false);
  // A disabled button drops the focus; once it is usable again the keyboard
  // user gets it back, unless the focus went somewhere else meanwhile.
  useEffect(() => {
    if (busy) return;
    if (hadFocus.current && (document.activeElement === document.body || document.activeElement === null)) button.current?.focus();
  }, [busy]);
  return (
    <FButton ref={button} size="sm" variant="outline" text={busy ? busyText : 'Browse'} aria-label={busy ? undefined : `Browse: ${label}`}
      disabled={busy} onClick={onClick}
      onFocus={() => { hadFocus.current = true; }}
      onBlur={(e) => { if (e.relatedTarget !== null) hadFocus.current = false; }} />
  );
}

/** The import section's library importers (boards, other libraries, backup files). */
export function LibraryImportRows() {
  const eagle = LIBRARY_IMPORT_STORES.Eagle((s) => s.isImporting);
  const allusion = LIBRARY_IMPORT_STORES.Allusion((s) => s.isImporting);
  const pureref = LIBRARY_IMPORT_STORES.PureRef((s) => s.isImporting);
  const web = webCollectionImportStore((s) => s.isImporting);
  const webProgress = webCollectionImportStore((s) => s.progressMessage);
  const [checking, setChecking] = useState(false);
  const rows: Array<{ section: string; label: string; description: string; busy: boolean; busyText: string; browse: () => Promise<void> }> = [
    { section: 'Eagle', label: 'Import Eagle Library', busy: eagle, busyText: 'Importing...', browse: browseEagle,
      description: 'Select a .library folder from Eagle. Folders, tags, ratings, sources and notes are preserved. This is a best-effort import, so some details may not carry over perfectly.' },
    { section: 'Allusion', label: 'Import Allusion Library', busy: allusion || checking, busyText: checking ? 'Checking...' : 'Importing...', browse: () => browseAllusion(setChecking),
      description: 'In Allusion, go to Settings → Import/Export → “Backup database to file”, then select that .json here. Folders, tags and the tag hierarchy are preserved. This is a best-effort import, so some details may not carry over perfectly.' },
    { section: 'PureRef', label: 'Import PureRef Board', busy: pureref, busyText: 'Importing...', browse: browsePureref,
      description: "Select a .pur board from PureRef. It's recreated as a folder with all its images plus an editable canvas. Your .pur file is not modified. This is a best-effort import, so some details may not carry over perfectly." },
    { section: 'Lumora Web', label: 'Import Web Collection', busy: web, busyText: 'Importing...', browse: () => browseWebCollection(),
      description: 'Select the extracted folder containing your images and metadata files. Supports both JSON and CSV metadata formats.' },
  ];
  return (
    <div className="library-import-rows" data-testid="library-import-rows">
      {rows.map((row) => (
        <SettingsSection key={row.section} title={row.section}>
          <SettingsRow label={row.label} description={row.description} controlWraps
            control={<BrowseButton label={row.label} busy={row.busy} busyText={row.busyText} onClick={() => void row.browse()} />}>
            {row.section === 'Lumora Web' && webProgress && <span className="library-import-rows__progress" role="status">{webProgress}</span>}
          </SettingsRow>
        </SettingsSection>
      ))}
    </div>
  );
}

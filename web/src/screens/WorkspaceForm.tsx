// New workspace: name, content folders and where lumora keeps its data.
import { useState } from 'react';
import { useForm } from 'react-hook-form';
import { invokeLogged } from '../libs/db/client';
import { getDbNative } from '../libs/db/facade';
import { normalizeFsPath, pathsOverlap } from '../libs/db/paths';
import { queryClient, queryKeys } from '../libs/db/queryKeys';
import { logger } from '../libs/logger';
import { folderBaseName } from '../libs/roots';
import type { Workspace } from '../libs/schema';
import { overlayStack } from '../stores/overlayStack';
import { FButton, TextField } from '../ui/controls';
import { toast } from '../ui/toast';
import { pickFolder } from './pickFolder';
import { ExistingWorkspaceFolders } from './roots/ExistingWorkspaceFolders';
import { FORM_RULES, hasReservedSegment } from './profileRules';

interface Values { name: string; description: string }
interface ExtraRoot { path: string; alias: string | null }
type Availability = { available?: boolean; collision?: { candidate?: string } | null } | null;
interface PeekResult { workspaceId?: string | null; itemCount?: number; multipleUuids?: boolean }

const OVERLAP_DATA = "The data folder can't be inside one of your content folders. Pick a separate location.";

const pick = () => pickFolder();

export function WorkspaceForm({ existingWorkspace, onSubmit, submitLabel, userId }: { existingWorkspace?: Workspace; onSubmit: (w: Workspace) => void; submitLabel: string; userId?: string }) {
  const { register, handleSubmit, formState } = useForm<Values>({
    defaultValues: { name: existingWorkspace?.name ?? '', description: existingWorkspace?.description ?? '' },
  });
  const [root, setRoot] = useState<string | null>(null);
  const [extras, setExtras] = useState<ExtraRoot[]>([]);
  const [separate, setSeparate] = useState(false);
  const [dataPath, setDataPath] = useState<string | null>(null);
  const [rootError, setRootError] = useState<string | undefined>();
  const [dataError, setDataError] = useState<string | undefined>();

  const dataOverlap = separate && dataPath !== null && [root, ...extras.map((e) => e.path)].some((p) => p && pathsOverlap(p, dataPath));

  const addExtra = async () => {
    const path = await pick();
    if (!path) return;
    const others = [root, dataPath, ...extras.map((e) => e.path)].filter((p): p is string => !!p);
    if (others.some((p) => pathsOverlap(p, path))) {
      toast.error('That folder overlaps another content folder or the data folder for this workspace.');
      return;
    }
    setExtras((list) => [...list, { path, alias: null }]);
  };

  const save = handleSubmit(async (values) => {
    const db = await getDbNative();
    if (existingWorkspace) {
      const fresh = (await db.get.many.workspace({ userId: existingWorkspace.userId })).find((w) => w.id === existingWorkspace.id) ?? existingWorkspace;
      const updated = await db.update.any({ ...fresh, name: values.name.trim(), description: values.description.trim() });
      logger.info('UPDATED', updated);
      onSubmit(updated);
      return;
    }
    setRootError(undefined);
    setDataError(undefined);
    if (!root) return setRootError('Choose a folder for this workspace.');
    if (hasReservedSegment(root)) return setRootError("Path cannot contain a folder named 'lumora-thumbnails'. This name is reserved by lumora.");
    const rootPath = normalizeFsPath(root);
    if (separate && !dataPath) return setDataError("Choose a folder for lumora's data.");
    if (dataOverlap) return setDataError(OVERLAP_DATA);

    try {
      const args: Record<string, unknown> = { rootPath };
      if (separate && dataPath) args.dataPath = dataPath;
      if (extras.length > 0) args.extraRoots = extras.map((e) => normalizeFsPath(e.path));
      const collision = (await invokeLogged<Availability>('db_check_workspace_paths_available', args))?.collision;
      if (collision) {
        if (collision.candidate === 'dataPath') setDataError("This data folder overlaps another workspace's folder. Pick a separate location.");
        else setRootError("This folder overlaps another workspace's folder. Pick a different folder.");
        return;
      }
    } catch (error) {
      logger.error('[WORKSPACE] checkWorkspacePathsAvailable failed:', error);
    }

    let adoptId: string | undefined;
    try {
      const peek = await invokeLogged<PeekResult | null>('db_peek_workspace_id', separate && dataPath ? { workspaceRoot: rootPath, dataPath } : { workspaceRoot: rootPath });
      const foundId = peek?.workspaceId;
      if (foundId) {
        const known = (await db.get.many.workspace()).some((w) => w.id === foundId);
        if (!known) {
          const adopt = await existingLibraryDialog(rootPath, peek.itemCount ?? 0, !!peek.multipleUuids);
          if (!adopt) {
            setRoot(null);
            return;
          }
          adoptId = foundId;
        }
      }
    } catch (error) {
      logger.error('[WORKSPACE] peekWorkspaceId failed:', error);
    }

    const created = await db.create.workspace({
      userId, name: values.name.trim(), rootPath, description: values.description.trim(),
      dataPath: separate ? dataPath : null, ...(adoptId ? { id: adoptId } : {}),
    });
    logger.info('CREATED', created);
    if (!created) return setRootError('A workspace with this path already exists');
    let changed = false;
    if (separate) {
      for (const extra of extras) {
        try {
          await invokeLogged('db_register_workspace_root', { workspaceId: created.id, path: extra.path, alias: extra.alias });
          changed = true;
        } catch (error) {
          logger.error('[multi-root] create-time root register failed', error);
          toast.error(`Couldn't add root ${extra.path}: ${error instanceof Error ? error.message : String(error)}`);
        }
      }
    }
    if (changed) {
      await queryClient.invalidateQueries({ queryKey: queryKeys.workspaces() });
      const again = (await db.get.many.workspace({ userId: created.userId })).find((w) => w.id === created.id);
      onSubmit(again ?? created);
    } else {
      onSubmit(created);
    }
  });

  return (
    <form className="form" onSubmit={(e) => void save(e)} noValidate>
      <TextField title="Workspace name*" placeholder="Art workspace" error={formState.errors.name?.message}
        {...register('name', { ...FORM_RULES.required('Workspace name is required.'), maxLength: FORM_RULES.maxLength(64) })} />
      <TextField title="Description" placeholder="What is this workspace for?" error={formState.errors.description?.message}
        {...register('description', { maxLength: FORM_RULES.maxLength(200) })} />
      {existingWorkspace && <ExistingWorkspaceFolders workspace={existingWorkspace} />}
      {!existingWorkspace && (
        <>
          <div className="stack">
            <span className="section-title">Content folders</span>
            <span className="muted">Your files stay in place. lumora indexes them when the workspace opens.</span>
            <div className="folder-row" data-testid="primary-folder">
              {root ? (
                <>
                  <span className="grow"><strong>{folderBaseName(root)}</strong> <span className="muted">{root}</span></span>
                  <FButton size="sm" variant="outline" text="Change" onClick={() => void pick().then((p) => p && setRoot(p))} />
                </>
              ) : (
                <>
                  <span className="grow muted">Choose where your files live</span>
                  <FButton size="sm" variant="outline" text="Select" onClick={() => void pick().then((p) => p && setRoot(p))} />
                </>
              )}
            </div>
            {rootError && <span className="field-error" role="alert">{rootError}</span>}
            {extras.map((extra) => (
              <div className="folder-row" key={extra.path} data-testid="extra-folder">
                <span className="grow"><strong>{extra.alias || folderBaseName(extra.path)}</strong> <span className="muted">{extra.path}</span></span>
                <FButton size="sm" variant="outline" text="Remove folder" onClick={() => setExtras((l) => l.filter((e) => e !== extra))} />
              </div>
            ))}
            <FButton size="sm" variant="outline" text="Add another folder" disabled={!separate || !dataPath} onClick={() => void addExtra()} />
            <span className="muted">{!separate ? 'To add more folders, keep app data in a separate folder below.' : !dataPath ? 'Choose the app data folder below to add more folders.' : ''}</span>
          </div>
          <div className="stack">
            <span className="section-title">App data</span>
            <span className="muted">Database, thumbnails, and backups. Your original files stay untouched.</span>
            <label className="row">
              <input type="radio" name="data-mode" checked={!separate} onChange={() => { setSeparate(false); setDataPath(null); setExtras([]); }} />
              <span><strong>In your content folder</strong> <span className="muted">Simple default. Data lives inside the folder above. Single root content folder only.</span></span>
            </label>
            <label className="row">
              <input type="radio" name="data-mode" checked={separate} onChange={() => setSeparate(true)} />
              <span><strong>Separate folder</strong> <span className="muted">Keeps content folders untouched. Unlocks multiple root content folders.</span></span>
            </label>
            {separate && (
              <TextField readOnly aria-label="App data folder" placeholder="Choose a folder for lumora's data" value={dataPath ?? ''}
                error={dataError ?? (dataOverlap ? OVERLAP_DATA : undefined)}
                onClick={() => void pick().then((p) => p && setDataPath(p))} />
            )}
            {!separate && dataError && <span className="field-error" role="alert">{dataError}</span>}
          </div>
        </>
      )}
      <FButton type="submit" variant="primary" disabled={formState.isSubmitting} text={submitLabel} />
    </form>
  );
}

function existingLibraryDialog(path: string, count: number, multiple: boolean): Promise<boolean> {
  return new Promise((resolve) => {
    let answered = false;
    const done = (adopt: boolean) => {
      if (answered) return;
      answered = true;
      overlayStack.getState().setCloseGuard(null);
      overlayStack.getState().pop();
      resolve(adopt);
    };
    overlayStack.getState().push(
      <div className="stack" style={{ maxWidth: 480 }}>
        <h2>This folder already has a lumora library</h2>
        <p>We found an existing lumora library with {count} {count === 1 ? 'item' : 'items'} in this folder. Open it here to pick up right where it left off — your folders, tags, and metadata come along.</p>
        <p className="mono">{path}</p>
        <p className="muted">
          Creating a separate, empty workspace here instead would clash with the existing library and fail to open. If you want a fresh, empty workspace, choose a different folder.
          {multiple ? " (This folder's database carries data from more than one past workspace; opening it will surface the rest for review.)" : ''}
        </p>
        <div className="row">
          <FButton variant="outline" text="Choose another folder" onClick={() => done(false)} />
          <FButton variant="primary" text="Open existing library" onClick={() => done(true)} />
        </div>
      </div>,
    );
    // Not closable by the backdrop or Escape.
    overlayStack.getState().setCloseGuard(() => false);
  });
}

// The forms that create folders, canvases and smart folders. A name is
// checked 100 ms after typing stops and again on submit; nothing reaches the
// disk with a name the form refuses.
import { useEffect, useMemo, useRef, useState } from 'react';
import { createCanvasWithDb, createFolderWithDb } from '../../libs/fs';
import { joinPath } from '../../libs/db/paths';
import { logger } from '../../libs/logger';
import { parseRoots, rootById, rootLabel } from '../../libs/roots';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton, TextField } from '../../ui/controls';
import { SelectMenu } from '../../ui/SelectMenu';
import { toast } from '../../ui/toast';

export interface CreatedItem { id: string; name: string; path: string; rootId: string | null }

type Kind = 'folder' | 'canvas';

const WORD: Record<Kind, { field: string; placeholder: string; required: string; slash: string; where: string; id: string }> = {
  folder: { field: 'Folder Name', placeholder: 'New folder', required: 'Folder name is required', slash: 'Folder name cannot contain / or \\', where: 'New folder will be created in ', id: 'create-folder-name' },
  canvas: { field: 'Canvas Name', placeholder: 'New canvas', required: 'Canvas name is required', slash: 'Canvas name cannot contain / or \\', where: 'New canvas will be created in ', id: 'create-canvas-name' },
};

export function createNameError(kind: Kind, name: string): string | null {
  if (name.trim() === '') return WORD[kind].required;
  if (/[\\/]/.test(name)) return WORD[kind].slash;
  return null;
}

function useDebouncedError(kind: Kind, name: string): [string | null, (e: string | null) => void] {
  const [shown, setShown] = useState<string | null>(null);
  useEffect(() => {
    const t = setTimeout(() => setShown(name === '' ? null : createNameError(kind, name)), 100);
    return () => clearTimeout(t);
  }, [kind, name]);
  return [shown, setShown];
}

function CreateForm({ kind, path, rootId, onSuccess, onCancel }: { kind: Kind; path: string; rootId?: string | null; onSuccess: (item: CreatedItem) => void; onCancel: () => void }) {
  const words = WORD[kind];
  const workspace = workspaceStore((s) => s.workspace);
  const roots = useMemo(() => (workspace ? parseRoots(workspace) : []), [workspace]);
  const topLevel = !path || path === '/';
  const [chosenRoot, setChosenRoot] = useState<string>(() => rootById(roots, rootId ?? null)?.id ?? '');
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useDebouncedError(kind, name);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const error = createNameError(kind, name);

  const submit = async () => {
    const user = userStore.getState().user;
    const ws = workspaceStore.getState().workspace;
    if (error) { setShown(error); return; }
    if (!user || !ws || busy) return;
    const root = rootById(parseRoots(ws), chosenRoot || rootId || null);
    if (!root) return;
    const parent = topLevel ? '/' : path;
    const extraRoot = root.id === ws.id ? undefined : root.id;
    setBusy(true);
    try {
      if (kind === 'folder') {
        const work = createFolderWithDb(joinPath(root.path, parent, name.trim()), user.id, ws.id, root.path, extraRoot);
        toast.promise(work, { loading: 'Creating folder...', success: 'Folder created successfully!', error: (e) => (e instanceof Error && e.message) || 'Failed to create folder!' });
        const created = await work;
        setName('');
        onSuccess({ id: created.id, name: created.name, path: parent, rootId: extraRoot ?? null });
      } else {
        const work = createCanvasWithDb(name.trim(), parent, user.id, ws.id, root.path, extraRoot).then((r) => {
          if (!r) throw new Error('Failed to create canvas');
          return r;
        });
        toast.promise(work, { loading: 'Creating canvas...', success: 'Canvas created!', error: (e) => (e instanceof Error && e.message) || 'Failed to create canvas!' });
        const created = await work;
        setName('');
        onSuccess({ id: created.id, name: created.name, path: parent, rootId: extraRoot ?? null });
      }
    } catch (e) {
      logger.error(kind === 'folder' ? 'Failed to create folder:' : 'Failed to create canvas:', e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="item-form"
      data-testid={`create-${kind}-form`}
      onSubmit={(e) => { e.preventDefault(); void submit(); }}
      onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); onCancel(); } }}
    >
      {topLevel && roots.length > 1
        ? <SelectMenu<string> title="Root folder" ariaLabel="Root folder" value={chosenRoot} onChange={setChosenRoot} zIndex={200000}
            items={roots.map((r) => ({ key: r.id, value: r.id, display: rootLabel(r, roots) }))} />
        : <p className="item-form__hint">{words.where}{topLevel ? 'the root directory' : path}</p>}
      <TextField ref={input} id={words.id} title={words.field} placeholder={words.placeholder} value={name} onChange={(e) => setName(e.target.value)} error={shown ?? undefined} />
      <div className="item-form__buttons">
        <FButton size="sm" variant="outline" type="button" text="Cancel" onClick={onCancel} />
        <FButton size="sm" type="submit" text="Create" disabled={Boolean(error) || busy} />
      </div>
    </form>
  );
}

export function CreateFolderForm(p: { path: string; rootId?: string | null; onSuccess: (item: CreatedItem) => void; onCancel: () => void }) {
  return <CreateForm kind="folder" {...p} />;
}

export function CreateCanvasForm(p: { path: string; rootId?: string | null; onSuccess: (item: CreatedItem) => void; onCancel: () => void }) {
  return <CreateForm kind="canvas" {...p} />;
}

export function NewSmartFolderForm({ onSuccess, onCancel }: { onSuccess: (name: string) => void; onCancel: () => void }) {
  const [name, setName] = useState('');
  const [shown, setShown] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const blank = name.trim() === '';
  return (
    <form className="item-form" data-testid="create-smart-folder-form"
      onSubmit={(e) => { e.preventDefault(); if (blank) { setShown('Name is required'); return; } onSuccess(name.trim()); }}
      onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); onCancel(); } }}>
      <TextField ref={input} id="smart-folder-name" title="Name" placeholder="New smart folder" value={name}
        onChange={(e) => { setName(e.target.value); if (shown) setShown(null); }} error={shown ?? undefined} />
      <p className="item-form__hint">You can configure what to display via Edit Rules.</p>
      <div className="item-form__buttons">
        <FButton size="sm" variant="outline" type="button" text="Cancel" onClick={onCancel} />
        <FButton size="sm" type="submit" text="Create" disabled={blank} />
      </div>
    </form>
  );
}

// The alias of a content root, edited in a small popup.
import { useEffect, useRef, useState } from 'react';
import { invokeLogged } from '../../libs/db/client';
import { folderBaseName, rootLabel, type RootEntry } from '../../libs/roots';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton, TextField } from '../../ui/controls';
import { toast } from '../../ui/toast';

export function RootAliasForm({ root, roots, onClose }: { root: RootEntry; roots: RootEntry[]; onClose: () => void }) {
  const [alias, setAlias] = useState(root.alias ?? '');
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const placeholder = rootLabel({ ...root, alias: null }, roots.map((r) => (r.id === root.id ? { ...r, alias: null } : r))) || folderBaseName(root.path);

  const save = async () => {
    const ws = workspaceStore.getState().workspace;
    if (!ws || busy) return;
    setBusy(true);
    const trimmed = alias.trim();
    try {
      const next = await invokeLogged<RootEntry[]>('db_set_workspace_root_alias', { workspaceId: ws.id, rootId: root.id, alias: trimmed === '' ? null : trimmed });
      const current = workspaceStore.getState().workspace;
      if (current && current.id === ws.id) workspaceStore.getState().setWorkspace({ ...current, roots: JSON.stringify(next) });
    } catch (e) {
      toast.error(`Couldn't rename root: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setBusy(false);
      onClose();
    }
  };

  return (
    <form className="root-alias-form" data-testid="root-alias-form" onSubmit={(e) => { e.preventDefault(); void save(); }}>
      <TextField ref={input} id="root-alias" title="Root folder name" placeholder={placeholder} value={alias} onChange={(e) => setAlias(e.target.value)}
        description="Leave blank to use the folder name." onKeyDown={(e) => { if (e.key === 'Escape') onClose(); }} />
      <div className="form-buttons">
        <FButton size="sm" variant="outline" text="Cancel" onClick={onClose} />
        <FButton size="sm" type="submit" text="Save" disabled={busy} />
      </div>
    </form>
  );
}

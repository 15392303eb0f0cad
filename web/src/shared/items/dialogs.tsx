// The confirmation and rename dialogs of the item commands. Both sit on the
// overlay stack, keep Tab inside themselves and give focus back on close.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { findEntityAt } from '../../libs/fs';
import { overlayStack } from '../../stores/overlayStack';
import { FButton, TextField } from '../../ui/controls';
import { openConfirmDialog } from '../../ui/ConfirmDialog';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * While `busy`, the open dialog refuses to close. Set and cleared in the commit
 * that starts and ends the work: a passive effect let the guard outlive it, so
 * an Escape pressed as the result showed was refused.
 */
export function useCloseGuard(busy: boolean): void {
  useLayoutEffect(() => {
    if (!busy) return undefined;
    overlayStack.getState().setCloseGuard(() => false);
    return () => overlayStack.getState().setCloseGuard(null);
  }, [busy]);
}

/** Keeps Tab inside `ref` while mounted and returns focus to where it was. */
export function useFocusTrap(ref: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const onKey = (e: KeyboardEvent) => {
      const root = ref.current;
      if (e.key !== 'Tab' || !root) return;
      const list = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
      if (list.length === 0) return;
      const first = list[0]!;
      const last = list[list.length - 1]!;
      const inside = root.contains(document.activeElement);
      if (e.shiftKey && (document.activeElement === first || !inside)) { e.preventDefault(); last.focus(); }
      else if (!e.shiftKey && (document.activeElement === last || !inside)) { e.preventDefault(); first.focus(); }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (before && before.isConnected) before.focus();
    };
  }, [ref]);
}

/** The shared confirmation on the overlay stack; resolves true when confirmed. */
export function confirmDialog(o: { title: string; text: ReactNode; confirmLabel: string }): Promise<boolean> {
  return new Promise((resolve) => {
    openConfirmDialog({ title: o.title, description: o.text, confirmLabel: o.confirmLabel, onConfirm: () => resolve(true), onCancel: () => resolve(false) });
  });
}

/** A file name split at its last full stop, unless that is the first character. */
export function splitExtension(name: string): { base: string; ext: string } {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return { base: name, ext: '' };
  return { base: name.slice(0, dot), ext: name.slice(dot) };
}

export function renameError(value: string): string | null {
  if (value.trim() === '') return 'Name is required';
  if (/[\\/]/.test(value)) return 'Name cannot contain / or \\';
  return null;
}

export interface RenameDialogProps {
  name: string;
  isDirectory: boolean;
  workspaceId: string;
  path: string;
  entityId: string;
  rootId: string | null;
  onRename: (newName: string) => Promise<void>;
  onCancel: () => void;
}

export function RenameDialog(p: RenameDialogProps) {
  const { base, ext } = p.isDirectory ? { base: p.name, ext: '' } : splitExtension(p.name);
  const [value, setValue] = useState(base);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const ref = useRef<HTMLFormElement>(null);
  useFocusTrap(ref);
  useEffect(() => { input.current?.focus(); input.current?.select(); }, []);
  // The extension typed again is not added twice: the name written is the one shown.
  const finalName = (candidate: string) => (ext && candidate.toLowerCase().endsWith(ext.toLowerCase()) ? candidate : candidate + ext);
  const full = finalName(value);
  const unchanged = full === p.name;

  const check = async (candidate: string): Promise<string | null> => {
    const plain = renameError(candidate);
    if (plain) return plain;
    if (finalName(candidate) === p.name) return null;
    const other = await findEntityAt(p.workspaceId, p.path, finalName(candidate), { rootId: p.rootId ?? p.workspaceId });
    if (other && other.id !== p.entityId) return p.isDirectory || other.kind === 'directory' ? 'A folder with the same name already exists here' : 'A file with the same name already exists here';
    return null;
  };

  // Checked 100 ms after typing stops, and again on submit.
  useEffect(() => {
    let live = true;
    const t = setTimeout(() => { void check(value).then((e) => { if (live) setError(e); }); }, 100);
    return () => { live = false; clearTimeout(t); };
  }, [value]);

  useCloseGuard(busy);

  const submit = async () => {
    if (busy || unchanged) return;
    const found = await check(value);
    setError(found);
    if (found) return;
    setBusy(true);
    try {
      await p.onRename(full);
    } catch (e) {
      setBusy(false);
      setError(e instanceof Error && e.message ? e.message : 'Failed to rename');
    }
  };

  const plainError = renameError(value);
  return (
    <form ref={ref} className="item-form" data-testid="rename-dialog" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <h2 className="item-dialog__title">{p.isDirectory ? 'Rename folder' : 'Rename file'}</h2>
      <p className="item-dialog__text">{p.isDirectory ? 'This will rename the actual folder on your disk.' : 'This will rename the actual file on your disk.'}</p>
      <TextField ref={input} id="rename-name" title="Name" placeholder="Enter name..." value={value}
        // A checked error belongs to the old text: kept, it would disable Rename and swallow an Enter typed within the check's pause.
        onChange={(e) => { setValue(e.target.value); setError(null); }}
        description={ext ? `Final name: ${full}` : undefined} error={error ?? undefined} disabled={busy} />
      <div className="item-form__buttons">
        <FButton variant="outline" text="Cancel" onClick={p.onCancel} disabled={busy} />
        <FButton type="submit" variant="primary" text={busy ? <><span className="spinner" style={{ width: 12, height: 12 }} /> Renaming...</> : 'Rename'}
          disabled={busy || unchanged || Boolean(plainError) || Boolean(error)} />
      </div>
    </form>
  );
}

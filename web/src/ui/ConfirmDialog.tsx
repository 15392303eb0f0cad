// A confirmation for destructive actions, drawn in the overlay stack. The
// confirm button takes the focus (or the type-to-confirm field when there is
// one); Escape, the backdrop and "Cancel" cancel; while the action runs the
// overlay cannot be closed.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { overlayStack } from '../stores/overlayStack';
import { FButton, Spinner } from './controls';

export interface ConfirmDialogProps {
  title: ReactNode;
  description?: ReactNode;
  confirmLabel?: string;
  /** When set, this exact text must be typed before confirming. */
  typeToConfirm?: string;
  typeToConfirmLabel?: string;
  onConfirm: () => void | Promise<void>;
  onCancel?: () => void;
  /** How the dialog closes itself; the default pops the overlay stack. */
  onClose?: () => void;
}

const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), [tabindex]:not([tabindex="-1"])';

export function ConfirmDialog({
  title, description, confirmLabel = 'Delete', typeToConfirm, typeToConfirmLabel, onConfirm, onCancel, onClose,
}: ConfirmDialogProps) {
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const fieldId = useId();
  const titleId = useId();
  const textId = useId();
  const settled = useRef(false);
  const cancelRef = useRef(onCancel);
  cancelRef.current = onCancel;
  const allowed = !busy && (typeToConfirm === undefined || typed === typeToConfirm);

  const close = () => {
    if (onClose) onClose();
    else overlayStack.getState().pop();
  };

  // Focus moves in on open and back to where it was on close. Leaving by any
  // way other than a successful confirm (Escape, backdrop, close button) is a cancel.
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    (field.current ?? confirmButton.current)?.focus();
    return () => {
      if (!settled.current) cancelRef.current?.();
      if (before && before.isConnected) before.focus();
    };
  }, []);

  const confirm = async () => {
    if (!allowed) return;
    setBusy(true);
    // Another overlay's guard is put back afterwards.
    const previous = overlayStack.getState().closeGuard;
    overlayStack.getState().setCloseGuard(() => false);
    try {
      await onConfirm();
    } catch {
      overlayStack.getState().setCloseGuard(previous);
      setBusy(false);
      return;
    }
    overlayStack.getState().setCloseGuard(previous);
    settled.current = true;
    close();
  };

  const cancel = () => {
    if (busy) return;
    settled.current = true;
    onCancel?.();
    close();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') {
      // Handled here so the overlay host does not pop a second time.
      e.preventDefault();
      e.stopPropagation();
      cancel();
    } else if (e.key === 'Enter' && !(e.target instanceof HTMLButtonElement)) {
      e.preventDefault();
      void confirm();
    } else if (e.key === 'Tab' && root.current) {
      // Keep Tab inside the dialog.
      const items = Array.from(root.current.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) return;
      const first = items[0]!;
      const last = items[items.length - 1]!;
      if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
      else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
    }
  };

  return (
    <div ref={root} className="confirm-dialog stack" onKeyDown={onKeyDown} data-testid="confirm-dialog"
      role="alertdialog" aria-labelledby={titleId} aria-describedby={description ? textId : undefined}>
      <h2 className="confirm-dialog-title" id={titleId}>{title}</h2>
      {description && <div className="confirm-dialog-description" id={textId}>{description}</div>}
      {typeToConfirm !== undefined && (
        <div className="field">
          <label htmlFor={fieldId}>{typeToConfirmLabel ?? `Type "${typeToConfirm}" to confirm`}</label>
          <div className="field-box">
            <input
              ref={field}
              id={fieldId}
              value={typed}
              placeholder={typeToConfirm}
              autoComplete="off"
              spellCheck={false}
              disabled={busy}
              onChange={(e) => setTyped(e.target.value)}
            />
          </div>
        </div>
      )}
      <div className="confirm-dialog-buttons">
        <FButton size="sm" variant="outline" text="Cancel" disabled={busy} onClick={cancel} />
        <FButton ref={confirmButton} size="sm" variant="danger" disabled={!allowed} aria-busy={busy || undefined} onClick={() => void confirm()}>
          {busy ? <><Spinner size="sm" label="Working" /> Deleting...</> : confirmLabel}
        </FButton>
      </div>
    </div>
  );
}

/** Shows a confirmation in the overlay stack; returns the overlay's id. */
export function openConfirmDialog(props: Omit<ConfirmDialogProps, 'onClose'>): number {
  return overlayStack.getState().push(<ConfirmDialog {...props} />);
}

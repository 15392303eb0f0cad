// A blocking modal over long item work: a spinner, the title, what is being
// done, "<i> of <n>" as it goes and a Cancel that stops after the current item.
// Escape and the backdrop cannot close it; the result is told in a toast.
import { useEffect, useRef } from 'react';
import { create } from 'zustand';
import { overlayStack } from '../../stores/overlayStack';
import { FButton } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { useFocusTrap } from './dialogs';

interface ProgressState { current: number; total: number; cancelling: boolean }
type Store = ReturnType<typeof makeStore>;
const makeStore = () => create<ProgressState>(() => ({ current: 0, total: 0, cancelling: false }));

function ProgressModal({ store, title, description, onCancel }: { store: Store; title: string; description?: string; onCancel: () => void }) {
  const { current, total, cancelling } = store();
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  useEffect(() => { ref.current?.querySelector<HTMLElement>('button')?.focus(); }, []);
  return (
    <div ref={ref} className="item-dialog__panel progress-modal" data-testid="progress-modal" role="alertdialog" aria-modal="true" aria-label={title} aria-busy="true">
      <div className="progress-modal__head"><span className="spinner" aria-hidden /><h2 className="item-dialog__title">{title}</h2></div>
      {description && <p className="item-dialog__text">{description}</p>}
      {total > 1 && (
        <>
          <progress className="progress-modal__bar" max={total} value={current} aria-label="Progress" />
          <p className="item-dialog__text" data-testid="progress-count">{current} of {total}</p>
        </>
      )}
      <div className="item-dialog__buttons">
        <FButton variant="outline" text={cancelling ? 'Cancelling...' : 'Cancel'} disabled={cancelling} onClick={onCancel} />
      </div>
    </div>
  );
}

export interface ProgressHandle {
  report: (current: number, total: number) => void;
  signal: AbortSignal;
}

type Text<T> = string | ((v: T) => string);

/**
 * Runs `work` behind the modal. A rejection shows the error text and
 * resolves to nothing. Cancel aborts the signal; the work stops where it can
 * and says so in its result.
 */
export async function withProgressModal<T>(
  work: (p: ProgressHandle) => Promise<T>,
  o: { title: string; description?: string; success: Text<T>; error: Text<unknown> },
): Promise<T | undefined> {
  const store = makeStore();
  const abort = new AbortController();
  const onCancel = () => { store.setState({ cancelling: true }); abort.abort(); };
  overlayStack.getState().push(<ProgressModal store={store} title={o.title} description={o.description} onCancel={onCancel} />);
  overlayStack.getState().setCloseGuard(() => false);
  const done = () => {
    overlayStack.getState().setCloseGuard(null);
    overlayStack.getState().pop();
  };
  try {
    const value = await work({ report: (current, total) => store.setState({ current, total }), signal: abort.signal });
    done();
    toast.success(typeof o.success === 'function' ? o.success(value) : o.success);
    return value;
  } catch (error) {
    done();
    toast.error(typeof o.error === 'function' ? o.error(error) : o.error);
    return undefined;
  }
}

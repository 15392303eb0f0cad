// The toast facade every screen uses; one host at the bottom right.
import { toast as sonner, Toaster } from 'sonner';
import type { ReactNode } from 'react';

export const UNDO_WINDOW_MS = 5000;

type Id = string | number;

function Dismiss({ id }: { id: Id }) {
  return (
    <button type="button" className="toast-dismiss" onClick={() => sonner.dismiss(id)}>
      Dismiss
    </button>
  );
}

export const toast = {
  success: (message: ReactNode, duration?: number) => sonner.success(message, duration === undefined ? {} : { duration }),
  error: (message: ReactNode) => sonner.error(message),
  neutral: (message: ReactNode, options: { id?: Id; duration?: number } = {}) => sonner(message, options),
  promise: <T,>(
    promise: Promise<T>,
    o: { loading: string; success: string | ((v: T) => string); error: string | ((e: unknown) => string); successDuration?: number },
  ) => sonner.promise(promise, { loading: o.loading, success: o.success, error: o.error }),
  successPersistent: (message: ReactNode, id: Id = 'success-persistent') =>
    sonner.success(message, { id, duration: Infinity, action: <Dismiss id={id} /> }),
  errorPersistent: (message: ReactNode, id: Id = 'error-persistent') =>
    sonner.error(<span className="toast-wrap">{message}</span>, { id, duration: Infinity, action: <Dismiss id={id} /> }),
  loading: (message: ReactNode, id: Id) => sonner.loading(message, { id }),
  dismiss: (id?: Id) => sonner.dismiss(id),
  action: (message: ReactNode, label: string, onAction: () => void, id: Id = 'action-toast', duration = Infinity) =>
    sonner(message, {
      id,
      duration,
      action: (
        <span className="toast-actions">
          <button
            type="button"
            onClick={() => {
              sonner.dismiss(id);
              onAction();
            }}
          >
            {label}
          </button>
          <Dismiss id={id} />
        </span>
      ),
    }),
};

export function ToastHost() {
  return <Toaster position="bottom-right" className="toast-host" toastOptions={{ className: 'toast' }} />;
}

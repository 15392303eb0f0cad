// Runs one drop with its toasts: "Working...", progress for batches, the
// result with its one chance to undo, or the error.
import { logger } from '../../libs/logger';
import { toast } from '../../ui/toast';
import type { DragPayload, DropTarget } from './dragPayload';
import { runDropOperation, type ExecuteContext } from './dropOperations';
import { errorText } from './moves';

/** How long the Undo of a drop or a picker move stays offered. */
export const DROP_UNDO_MS = 8000;

let seq = 0;

function progressToast(id: string, verb: string) {
  return (current: number, total: number, noun = 'items') => {
    if (total > 1) toast.loading(`${verb} ${current} of ${total} ${noun}...`, id);
  };
}

export async function executeDrop(payload: DragPayload, target: DropTarget, ctx: ExecuteContext): Promise<void> {
  seq += 1;
  const id = `drop-${seq}`;
  toast.loading('Working...', id);
  try {
    const result = await runDropOperation(payload, target, { ...ctx, onProgress: progressToast(id, 'Moving') });
    toast.dismiss(id);
    ctx.clearSelection();
    if (result.undoable === false) {
      if (result.successMessage) toast.success(result.successMessage);
      return;
    }
    toast.action(result.successMessage, 'Undo', () => {
      const undoId = `${id}-undo`;
      toast.loading('Undoing...', undoId);
      void result.undo(progressToast(undoId, 'Restoring')).then(
        () => { toast.dismiss(undoId); toast.success(result.undoSuccessMessage); },
        (error: unknown) => {
          toast.dismiss(undoId);
          toast.error(`Couldn't undo: ${error instanceof Error && error.message ? error.message : 'unknown error'}`);
        },
      );
    }, `${id}-done`, DROP_UNDO_MS);
  } catch (error) {
    toast.dismiss(id);
    logger.error('[gridDrop] execute failed', { target, error: errorText(error) });
    toast.error(error instanceof Error && error.message ? error.message : 'Couldn\'t complete drop');
  }
}

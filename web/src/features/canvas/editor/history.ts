// Undo history of {elements, layers}: snapshots taken before each change.
import type { CanvasElement, CanvasLayer } from '../../../libs/canvasFormat';

export interface Snapshot { elements: CanvasElement[]; layers: CanvasLayer[] }
export const HISTORY_LIMIT = 50;

export class CanvasHistory {
  private undoStack: Snapshot[] = [];
  private redoStack: Snapshot[] = [];

  reset(): void { this.undoStack = []; this.redoStack = []; }

  /** Records the state before a change; a new change drops the redo entries. */
  push(current: Snapshot): void {
    this.undoStack.push(structuredClone(current));
    if (this.undoStack.length > HISTORY_LIMIT) this.undoStack.shift();
    this.redoStack = [];
  }

  get canUndo(): boolean { return this.undoStack.length > 0; }
  get canRedo(): boolean { return this.redoStack.length > 0; }
  get size(): number { return this.undoStack.length; }

  /** The state to restore, given the one it replaces; null when nothing to undo. */
  undo(current: Snapshot): Snapshot | null {
    const prev = this.undoStack.pop();
    if (!prev) return null;
    this.redoStack.push(structuredClone(current));
    return prev;
  }

  redo(current: Snapshot): Snapshot | null {
    const next = this.redoStack.pop();
    if (!next) return null;
    this.undoStack.push(structuredClone(current));
    return next;
  }
}

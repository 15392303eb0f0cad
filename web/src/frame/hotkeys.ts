// The frame's keyboard shortcuts. The table is fixed here; each action is
// supplied by the screen that builds its target, and a row without an action
// does nothing (the key keeps its normal meaning).
import { isBulkSelectionActive, selectionStore } from '../stores/selectionStore';
import { overlayStack } from '../stores/overlayStack';
import { isTypingTarget } from '../ui/typingTarget';

export type ShortcutId =
  | 'toggle-search' | 'dissolve-groups' | 'link-selection' | 'empty-link-basket' | 'open-popout'
  | 'paste-files' | 'delete-selection';

export interface ShortcutContext {
  /** The route shows a file or canvas (kind not directory). */
  routeShowsFile: boolean;
  onTrashPage: boolean;
  workspaceOpen: boolean;
}

interface Row {
  id: ShortcutId;
  matches: (e: KeyboardEvent) => boolean;
  when: (ctx: ShortcutContext) => boolean;
  /** Also fires while the focus is in a text field. */
  inTextFields?: boolean;
}

const mod = (e: KeyboardEvent) => e.ctrlKey || e.metaKey;
const key = (e: KeyboardEvent, k: string) => e.key.toLowerCase() === k;
const selectionActive = () => isBulkSelectionActive(selectionStore.getState());
const noOverlay = () => overlayStack.getState().overlays.length === 0 && overlayStack.getState().blockerCount === 0;

export const SHORTCUTS: Row[] = [
  { id: 'toggle-search', matches: (e) => mod(e) && !e.shiftKey && key(e, 'k'), when: () => true },
  { id: 'dissolve-groups', matches: (e) => mod(e) && e.shiftKey && key(e, 'g'), when: selectionActive },
  { id: 'link-selection', matches: (e) => mod(e) && !e.shiftKey && key(e, 'l'), when: selectionActive },
  { id: 'empty-link-basket', matches: (e) => e.key === 'Escape', when: noOverlay },
  { id: 'open-popout', matches: (e) => e.ctrlKey && e.shiftKey && key(e, 'o'), when: (c) => c.routeShowsFile },
  { id: 'paste-files', matches: (e) => mod(e) && !e.shiftKey && key(e, 'v'), when: () => true },
  {
    id: 'delete-selection', matches: (e) => e.key === 'Delete' && !mod(e),
    when: (c) => selectionActive() && noOverlay() && !c.onTrashPage && c.workspaceOpen,
  },
];

/** Returns true when it acted; `false` leaves the key to the page. */
export type ShortcutAction = (e: KeyboardEvent) => boolean | void;
const actions = new Map<ShortcutId, ShortcutAction>();

export function setShortcutAction(id: ShortcutId, action: ShortcutAction | null): void {
  if (action) actions.set(id, action);
  else actions.delete(id);
}

export const isTextTarget = isTypingTarget;

/** Runs the first matching row whose action exists; true when one acted. */
export function handleShortcut(e: KeyboardEvent, ctx: ShortcutContext): boolean {
  for (const row of SHORTCUTS) {
    if (!row.matches(e)) continue;
    if (!row.inTextFields && isTextTarget(e.target)) return false;
    const action = actions.get(row.id);
    if (!action || !row.when(ctx)) continue;
    if (action(e) === false) continue;
    e.preventDefault();
    return true;
  }
  return false;
}

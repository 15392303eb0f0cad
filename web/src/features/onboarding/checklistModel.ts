// The getting-started checklist's steps, its automatic rules and when it shows.
export type ChecklistStepId = 'import' | 'migrate' | 'folder' | 'tag' | 'color' | 'canvas' | 'extension';
export type CountKind = 'image' | 'directory' | 'tag' | 'canvas';
export type ChecklistAction = 'import' | 'import-library' | 'create-folder' | 'open-search' | 'create-canvas';

export interface ChecklistStep {
  id: ChecklistStepId;
  title: string;
  description: string;
  /** The button's label and what it does; none for steps done only in the library. */
  action?: { label: string; kind: ChecklistAction };
  skippable?: boolean;
  /** Counted in the workspace: the step ticks itself once the count meets its rule. */
  auto?: CountKind;
  storeLinks?: boolean;
}

export const CHECKLIST_STEPS: readonly ChecklistStep[] = [
  { id: 'import', title: 'Add your references', description: 'Drag images in, paste, or browse to import them.', action: { label: 'Import', kind: 'import' }, auto: 'image' },
  { id: 'migrate', title: 'Bring your existing library', description: 'Coming from Eagle, PureRef, Allusion, or lumora web? Import it all in one go.', action: { label: 'Import library', kind: 'import-library' }, skippable: true },
  { id: 'folder', title: 'Organize with folders', description: 'Group related references to keep things tidy.', action: { label: 'Create', kind: 'create-folder' }, auto: 'directory' },
  { id: 'tag', title: 'Tag an image', description: 'Select an image and add tags in the metadata sidebar.', auto: 'tag' },
  { id: 'color', title: 'Search by color', description: 'Find references by their colors.', action: { label: 'Open search', kind: 'open-search' } },
  { id: 'canvas', title: 'Create a canvas', description: 'Arrange references freely on an infinite canvas.', action: { label: 'Create', kind: 'create-canvas' }, auto: 'canvas' },
  { id: 'extension', title: 'Get the browser clipper', description: 'Save images from any website in one click — pick your browser.', storeLinks: true },
];

export const CHECKLIST_POLL_MS = 2500;

/** A count meets its step: a workspace has its first folder already, so the second one counts. */
const RULES: Record<CountKind, (n: number) => boolean> = {
  image: (n) => n > 0,
  directory: (n) => n > 1,
  tag: (n) => n > 0,
  canvas: (n) => n > 0,
};

export type ChecklistCounts = Partial<Record<CountKind, number>>;

/** The automatic steps still open, in table order. */
export function openAutomaticKinds(completed: readonly string[]): CountKind[] {
  return CHECKLIST_STEPS.filter((s) => s.auto && !completed.includes(s.id)).map((s) => s.auto!);
}

/** The open steps whose counts now meet their rule. */
export function stepsMetBy(counts: ChecklistCounts, completed: readonly string[]): ChecklistStepId[] {
  return CHECKLIST_STEPS.filter((s) => {
    if (!s.auto || completed.includes(s.id)) return false;
    const n = counts[s.auto];
    return typeof n === 'number' && RULES[s.auto](n);
  }).map((s) => s.id);
}

export interface VisibilityInputs {
  userId: string | null | undefined;
  workspaceId: string | null | undefined;
  dismissed: boolean;
  pipelineActive: boolean;
  overlayOpen: boolean;
  searchOpen: boolean;
}

export function checklistVisible(v: VisibilityInputs): boolean {
  return Boolean(v.userId && v.workspaceId) && !v.dismissed && !v.pipelineActive && !v.overlayOpen && !v.searchOpen;
}

/** The row open at first: the first step not done. */
export function firstOpenStep(completed: readonly string[]): ChecklistStepId | null {
  return CHECKLIST_STEPS.find((s) => !completed.includes(s.id))?.id ?? null;
}

export const twoDigits = (n: number): string => String(n).padStart(2, '0');

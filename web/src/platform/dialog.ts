import { PluginError } from './errors';
import { pluginCall } from './plugin';

// Native dialogs. What the user picks in an open or save dialog is granted to
// this run: the back end then lets the interface read (or, for a save dialog,
// write) exactly those paths.
//
// Where the run has no native dialog (a browser tab, no display), the back
// end answers an open or save call with a chooser ticket instead: the page
// shows its own chooser, lists folders through dialog/list under that
// ticket and hands the choice back through dialog/answer, which grants it
// as the native dialog would and answers in the same shape.

export interface DialogFilter {
  name: string;
  /** Extensions without the dot: ["png", "jpg"]. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** What the back end hands over when the page must show its own chooser. */
export interface ChooserRequest {
  ticket: string;
  mode: 'folder' | 'file' | 'save';
  multiple: boolean;
  title: string;
  filters: DialogFilter[];
  /** The folder to start in (absolute). */
  start: string;
  /** For a save dialog: the file name the request proposed. */
  defaultName: string;
  home: string;
}

export interface ChooserListing {
  path: string;
  parent: string | null;
  entries: Array<{ name: string; dir: boolean }>;
  truncated: boolean;
}

/**
 * Shows the in-page chooser for a request. The chooser hands each choice (or
 * null for a cancel) to `submit`, which the back end checks and grants; a
 * refused choice keeps the chooser open with the reason. Resolves with what
 * `submit` answered once the chooser has closed.
 */
export type ChooserPresenter = (request: ChooserRequest, submit: (paths: string[] | null) => Promise<unknown>) => Promise<unknown>;

let presenter: ChooserPresenter | null = null;

export function setChooserPresenter(next: ChooserPresenter | null): void {
  presenter = next;
}

export function listFolder(ticket: string, path: string, hidden: boolean): Promise<ChooserListing> {
  return pluginCall<ChooserListing>('dialog/list', { ticket, path, hidden });
}

function isChooser(answer: unknown): answer is { chooser: ChooserRequest } {
  return typeof answer === 'object' && answer !== null && !Array.isArray(answer) && 'chooser' in answer;
}

// Runs the in-page chooser for a ticket; the answer is the native dialog's
// (a list for open, a path for save, null).
async function viaChooser<T>(operation: string, request: ChooserRequest): Promise<T | null> {
  const cancel = () => pluginCall('dialog/answer', { ticket: request.ticket, paths: null }).catch(() => undefined);
  if (!presenter) {
    await cancel();
    throw new PluginError(operation, 'no folder chooser in this window', 422);
  }
  try {
    return (await presenter(request, (paths) => pluginCall<T | null>('dialog/answer', { ticket: request.ticket, paths }))) as T | null;
  } catch (error) {
    // A failing chooser still frees its ticket.
    await cancel();
    throw error;
  }
}

/**
 * An open dialog. Resolves with null when cancelled, else one path, or a list
 * of paths when `multiple` is set.
 */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const answer = await pluginCall<string[] | null | { chooser: ChooserRequest }>('dialog/open', {
    title: options.title ?? null,
    defaultPath: options.defaultPath ?? null,
    filters: options.filters ?? [],
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
  });
  const paths = isChooser(answer) ? await viaChooser<string[]>('dialog/open', answer.chooser) : answer;
  if (paths === null) return null;
  return options.multiple ? paths : (paths[0] ?? null);
}

/** A save dialog; resolves with the chosen path, or null when cancelled. */
export async function save(options: SaveDialogOptions = {}): Promise<string | null> {
  const answer = await pluginCall<string | null | { chooser: ChooserRequest }>('dialog/save', {
    title: options.title ?? null,
    defaultPath: options.defaultPath ?? null,
    filters: options.filters ?? [],
  });
  return isChooser(answer) ? viaChooser<string>('dialog/save', answer.chooser) : answer;
}

function messageArgs(text: string, options: string | MessageDialogOptions | undefined, buttons: string) {
  const o: MessageDialogOptions = typeof options === 'string' ? { title: options } : (options ?? {});
  return {
    message: text,
    title: o.title ?? null,
    kind: o.kind ?? 'info',
    buttons,
    okLabel: o.okLabel ?? null,
    cancelLabel: o.cancelLabel ?? null,
  };
}

/** A message box with one button. */
export async function message(text: string, options?: string | MessageDialogOptions): Promise<void> {
  await pluginCall<boolean>('dialog/message', messageArgs(text, options, 'ok'));
}

/** A question with Yes and No; resolves true for Yes. */
export function ask(text: string, options?: string | MessageDialogOptions): Promise<boolean> {
  return pluginCall<boolean>('dialog/message', messageArgs(text, options, 'yes-no'));
}

/** A confirmation with OK and Cancel; resolves true for OK. */
export function confirm(text: string, options?: string | MessageDialogOptions): Promise<boolean> {
  return pluginCall<boolean>('dialog/message', messageArgs(text, options, 'ok-cancel'));
}

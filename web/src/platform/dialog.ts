import { pluginCall } from './plugin';

// Native dialogs. What the user picks in an open or save dialog is granted to
// this run: the back end then lets the interface read (or, for a save dialog,
// write) exactly those paths.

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

/**
 * An open dialog. Resolves with null when cancelled, else one path, or a list
 * of paths when `multiple` is set.
 */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const paths = await pluginCall<string[] | null>('dialog/open', {
    title: options.title ?? null,
    defaultPath: options.defaultPath ?? null,
    filters: options.filters ?? [],
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
  });
  if (paths === null) return null;
  return options.multiple ? paths : (paths[0] ?? null);
}

/** A save dialog; resolves with the chosen path, or null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return pluginCall<string | null>('dialog/save', {
    title: options.title ?? null,
    defaultPath: options.defaultPath ?? null,
    filters: options.filters ?? [],
  });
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

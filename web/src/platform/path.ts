import { pluginCall } from './plugin';

// Paths, POSIX style (lumora runs on Linux). The known folders come from the
// back end once per page; the string functions are local but keep the async
// shape callers expect of the path plug-in.

export const sep = '/';
export const delimiter = ':';

interface KnownFolders {
  appData: string;
  appLog: string;
  home: string;
  desktop: string | null;
  picture: string | null;
  download: string | null;
  document: string | null;
  temp: string;
}

let known: Promise<KnownFolders> | null = null;

function folders(): Promise<KnownFolders> {
  if (!known) {
    known = pluginCall<KnownFolders>('path/known_folders', {});
    // A failed look-up is not cached: the next caller asks again.
    known.catch(() => {
      known = null;
    });
  }
  return known;
}

async function required(name: keyof KnownFolders): Promise<string> {
  const value = (await folders())[name];
  if (value === null || value === '') throw new Error(`the ${name} folder is not known on this system`);
  return value;
}

export const appDataDir = (): Promise<string> => required('appData');
export const appLogDir = (): Promise<string> => required('appLog');
export const homeDir = (): Promise<string> => required('home');
export const desktopDir = (): Promise<string> => required('desktop');
export const pictureDir = (): Promise<string> => required('picture');
export const downloadDir = (): Promise<string> => required('download');
export const documentDir = (): Promise<string> => required('document');
export const tempDir = (): Promise<string> => required('temp');

/** Collapses ".", ".." and repeated separators; "" becomes ".". */
export function normalizeSync(path: string): string {
  if (path === '') return '.';
  const absolute = path.startsWith('/');
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (out.length > 0 && out.at(-1) !== '..') out.pop();
      else if (!absolute) out.push('..');
      continue;
    }
    out.push(part);
  }
  const body = out.join('/');
  if (absolute) return '/' + body;
  return body === '' ? '.' : body;
}

export function joinSync(...parts: string[]): string {
  const nonEmpty = parts.filter((p) => p !== '');
  return nonEmpty.length === 0 ? '.' : normalizeSync(nonEmpty.join('/'));
}

export function isAbsoluteSync(path: string): boolean {
  return path.startsWith('/');
}

export function dirnameSync(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  if (trimmed === '') return path.startsWith('/') ? '/' : '.';
  const i = trimmed.lastIndexOf('/');
  if (i < 0) return '.';
  if (i === 0) return '/';
  return trimmed.slice(0, i).replace(/\/+$/, '') || '/';
}

export function basenameSync(path: string, ext?: string): string {
  const trimmed = path.replace(/\/+$/, '');
  let base = trimmed.slice(trimmed.lastIndexOf('/') + 1);
  if (ext && base !== ext && base.endsWith(ext)) base = base.slice(0, -ext.length);
  return base;
}

/** The extension without its dot ("png"); "" when there is none. */
export function extnameSync(path: string): string {
  const base = basenameSync(path);
  const dot = base.lastIndexOf('.');
  return dot <= 0 ? '' : base.slice(dot + 1);
}

export const normalize = async (path: string): Promise<string> => normalizeSync(path);
export const join = async (...parts: string[]): Promise<string> => joinSync(...parts);
export const isAbsolute = async (path: string): Promise<boolean> => isAbsoluteSync(path);
export const dirname = async (path: string): Promise<string> => dirnameSync(path);
export const basename = async (path: string, ext?: string): Promise<string> => basenameSync(path, ext);
export const extname = async (path: string): Promise<string> => extnameSync(path);

/** Like join, but a later absolute part restarts from there; relative results start at the home folder. */
export async function resolve(...parts: string[]): Promise<string> {
  let start = 0;
  for (let i = parts.length - 1; i >= 0; i--) {
    if (isAbsoluteSync(parts[i]!)) {
      start = i;
      break;
    }
  }
  const chosen = parts.slice(start);
  if (chosen.length === 0 || !isAbsoluteSync(chosen[0]!)) chosen.unshift(await homeDir());
  return joinSync(...chosen);
}

// Path text helpers shared by every screen. Pure string work, no disk access.
import { logger } from '../logger';

export function normalizeFsPath(p: string): string {
  if (!p) return '';
  let out = p.replace(/\\/g, '/');
  // Collapse runs of "/" except right after ":" (keeps "file://" and "C://" forms).
  out = out.replace(/([^:])\/{2,}/g, '$1/').replace(/^\/{2,}/, '/');
  if (out.length > 1 && out.endsWith('/')) out = out.slice(0, -1);
  return out;
}

/**
 * The part of `absolute` below `root`, starting with "/". The root must end at
 * a "/" boundary and the comparison is case-sensitive: "/a/Art2" is not under
 * "/a/Art", and "/Photos" is not "/photos" on Linux.
 */
export function relativeToRoot(root: string, absolute: string): string {
  const abs = absolute.replace(/\\/g, '/');
  let base = root.replace(/\\/g, '/');
  while (base.length > 1 && base.endsWith('/')) base = base.slice(0, -1);
  if (abs === base) return '/';
  const prefix = base === '/' ? '/' : base + '/';
  if (!abs.startsWith(prefix)) {
    logger.warn(`Path "${absolute}" is not inside root "${root}"`);
    return absolute;
  }
  const rest = abs.slice(prefix.length - 1);
  return rest.startsWith('/') ? rest : '/' + rest;
}

export function joinPath(...parts: string[]): string {
  if (parts.length === 0) return '';
  const sep = parts[0]!.includes('\\') ? '\\' : '/';
  const last = parts.length - 1;
  const cleaned: string[] = [];
  parts.forEach((raw, i) => {
    let part = raw.replace(/[\\/]/g, sep);
    if (i > 0) part = part.replace(/^[\\/]+/, '');
    if (i < last) part = part.replace(/[\\/]+$/, '');
    if (part !== '') cleaned.push(part);
  });
  const first = parts[0]!;
  const joined = cleaned.join(sep);
  if (/^[\\/]+$/.test(first) && !joined.startsWith(sep)) return sep + joined;
  return joined;
}

export function isSameOrUnder(a: string, b: string): boolean {
  return a === b || a.startsWith(b + '/');
}

export function pathsOverlap(a: string, b: string): boolean {
  const x = normalizeFsPath(a).toLowerCase();
  const y = normalizeFsPath(b).toLowerCase();
  return x === y || x.startsWith(y + '/') || y.startsWith(x + '/');
}

export function stripLongPathPrefix(p: string): string {
  if (p.startsWith('\\\\?\\UNC\\')) return '\\\\' + p.slice(8);
  if (p.startsWith('\\\\?\\')) return p.slice(4);
  return p;
}

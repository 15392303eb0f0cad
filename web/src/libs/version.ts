// Semantic versions ("1.4.0", "v2.0.0-rc.1"; build metadata ignored), compared
// as the back end's updater compares them.
interface Parsed { core: number[]; pre: string[] }

const CORE = /^\d{1,15}$/;
const PRE_ID = /^[0-9A-Za-z-]+$/;

function parse(text: string): Parsed | null {
  let s = text.trim().replace(/^[vV]/, '');
  const plus = s.indexOf('+');
  if (plus >= 0) s = s.slice(0, plus);
  const dash = s.indexOf('-');
  const core = (dash >= 0 ? s.slice(0, dash) : s).split('.');
  const pre = dash >= 0 ? s.slice(dash + 1).split('.') : [];
  if (core.length !== 3 || !core.every((p) => CORE.test(p)) || !pre.every((p) => PRE_ID.test(p))) return null;
  return { core: core.map(Number), pre };
}

const sign = (a: number | string, b: number | string): number => (a < b ? -1 : a > b ? 1 : 0);

/** <0, 0 or >0 as `a` is older than, the same as or newer than `b`; null when either is not a version. */
export function compareVersions(a: string, b: string): number | null {
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) return null;
  for (let i = 0; i < 3; i += 1) if (x.core[i] !== y.core[i]) return sign(x.core[i]!, y.core[i]!);
  // A pre-release comes before its release.
  if (x.pre.length === 0 || y.pre.length === 0) return x.pre.length === y.pre.length ? 0 : x.pre.length === 0 ? 1 : -1;
  for (let i = 0; i < Math.min(x.pre.length, y.pre.length); i += 1) {
    const p = x.pre[i]!;
    const q = y.pre[i]!;
    if (p === q) continue;
    const np = /^\d+$/.test(p);
    const nq = /^\d+$/.test(q);
    if (np && nq) return sign(Number(p), Number(q));
    if (np !== nq) return np ? -1 : 1;
    return sign(p, q);
  }
  return sign(x.pre.length, y.pre.length);
}

/** True only when `offered` is a version newer than `current`. */
export function isNewerVersion(offered: string, current: string): boolean {
  const order = compareVersions(offered, current);
  return order !== null && order > 0;
}

// The Auto Tagger page's rules without the screen: which components show,
// which experts a run may use, the run's parameters from the stored settings,
// the tag-name suggestions and the review deck's moves.
import type { AiComponent, AiRunParams, AiStatus, DownloadProgress, ExpertId, FolderScope, OutputTag, OutputTagSource, ReviewItem, Tier } from '../../libs/aiApi';
import { parseInferredTags } from '../../libs/schema';

export const COMPONENT_EXPERTS: Readonly<Record<string, ExpertId>> = { embeddings: 'clip', 'tagger-art': 'wd', ocr: 'ocr', captions: 'cap' };
export const TIER_COMPONENTS: Readonly<Record<Tier, readonly string[]>> = {
  basic: ['runtime', 'embeddings', 'ocr'],
  standard: ['runtime', 'embeddings', 'ocr', 'tagger-art'],
  full: ['runtime', 'embeddings', 'ocr', 'tagger-art', 'captions'],
};
export const HIDDEN_COMPONENTS: ReadonlySet<string> = new Set(['captions']);
export const TIER_LABELS: Readonly<Record<Tier, string>> = { basic: 'Basic', standard: 'Standard', full: 'Full' };
export const EXPERT_LABELS: Readonly<Record<ExpertId, string>> = { clip: 'General tags + search index', wd: 'Art tags', ocr: 'Text (OCR)', cap: 'Descriptions' };
export const STATE_LABELS: Readonly<Record<string, string>> = {
  loading: 'Loading models...', running: 'Tagging images', paused: 'Paused while the workspace pipeline finishes', containers: 'Summarizing folders & canvases',
};
export const SOURCE_LABELS: Readonly<Record<OutputTagSource, string>> = { general: 'General', art: 'Art', character: 'Character', other: 'Special' };
export const COMPONENT_TEXT: Readonly<Record<string, { blurb: string; model: string }>> = {
  runtime: { blurb: 'Required once and shared by every model below. Install this first.', model: 'ONNX Runtime' },
  embeddings: { blurb: 'Broad subject tags for any photo or artwork, plus the index behind search by meaning. Recommended for every device.', model: 'SigLIP 2 (large)' },
  ocr: { blurb: 'Reads text inside images like screenshots, posters, and comics so you can search for it. Very light.', model: 'PP-OCRv4' },
  'tagger-art': { blurb: 'Detailed tags for illustration and anime-style art: subjects, styles, and composition.', model: 'CAFormer B36 (animetimm)' },
  captions: { blurb: 'Writes a short natural-language description for each image. Heavier, best on a fast machine.', model: 'Florence-2' },
};

export const DOWNLOAD_FAILED_TEXT = 'Download failed. Check your connection and retry.';

/**
 * The card's line for a failed download. A server that answered with an
 * error status was reached: the connection is not the cause, so the line
 * names the file it refused and its answer.
 */
export function downloadFailureText(error: string | null | undefined): string {
  const m = /^download (\S+): HTTP (\d{3})(?: (.*))?$/.exec(error ?? '');
  if (!m) return DOWNLOAD_FAILED_TEXT;
  const url = m[1] ?? '';
  const code = m[2] ?? '';
  const reason = m[3];
  let path = url;
  try { path = new URL(url).pathname; } catch { /* not an address: its own last part */ }
  const last = path.split('/').filter(Boolean).pop() ?? url;
  let file = last;
  try { file = decodeURIComponent(last); } catch { /* kept as sent */ }
  return `Download failed: the server refused ${file} (HTTP ${code}${reason ? ` ${reason}` : ''}).`;
}

export const visibleComponents = (status: AiStatus): AiComponent[] => status.components.filter((c) => !HIDDEN_COMPONENTS.has(c.id));

/** The installed visible components that have an expert, as expert ids in catalogue order. */
export function enabledExperts(status: AiStatus): ExpertId[] {
  return visibleComponents(status).filter((c) => c.installed && COMPONENT_EXPERTS[c.id]).map((c) => COMPONENT_EXPERTS[c.id]!);
}

/** The suggested tier's components still to fetch: visible, not installed, not under way or done. */
export function recommendedToInstall(status: AiStatus, downloads: readonly DownloadProgress[]): AiComponent[] {
  const busy = new Set(downloads.filter((d) => d.phase === 'downloading' || d.phase === 'done').map((d) => d.componentId));
  const tier = new Set(TIER_COMPONENTS[status.device.suggestedTier]);
  return visibleComponents(status).filter((c) => tier.has(c.id) && !c.installed && !busy.has(c.id));
}

export const mb = (bytes: number): string => `${Math.max(1, Math.round(bytes / 1_048_576))} MB`;

export function etaText(seconds: number | null): string {
  if (seconds === null) return '';
  if (seconds < 60) return `~${Math.round(seconds)}s left`;
  if (seconds < 3600) return `~${Math.round(seconds / 60)}m left`;
  return `~${(seconds / 3600).toFixed(1)}h left`;
}

// Stored settings, per workspace.
export const keys = {
  threshold: (ws: string) => `aiThreshold-${ws}`,
  refreshOutdated: (ws: string) => `aiRefreshOutdated-${ws}`,
  retagTagged: (ws: string) => `aiRetagTagged-${ws}`,
  disabledExperts: (ws: string) => `aiDisabledExperts-${ws}`,
  scopeMode: (ws: string) => `aiScopeMode-${ws}`,
  scopeFolders: (ws: string) => `aiScopeFolders-${ws}`,
  scopeExcluded: (ws: string) => `aiScopeExcludedFolders-${ws}`,
  reviewFolders: (ws: string) => `aiReviewFolders-${ws}`,
  activeTab: (ws: string) => `aiActiveTab-${ws || 'global'}`,
  shortcutsCollapsed: 'aiReviewShortcutsCollapsed',
  badgeSeen: 'ai-whats-new-badge-seen-siglip2-2026-07',
  bannerDismissed: 'ai-whats-new-banner-dismissed-siglip2-2026-07',
};

export interface ScopeFolder { id: string; name: string; path: string; rootId: string; isRoot?: boolean; hasChildren?: boolean }
export interface RunSettings {
  threshold: number; refreshOutdated: boolean; retagTagged: boolean; disabledExperts: ExpertId[];
  scopeMode: 'all' | 'folders'; scopeFolders: ScopeFolder[]; scopeExcluded: ScopeFolder[];
}

const isBool = (v: unknown): v is boolean => typeof v === 'boolean';
const folders = (v: unknown): ScopeFolder[] => (Array.isArray(v) ? v.filter((f): f is ScopeFolder => Boolean(f) && typeof (f as ScopeFolder).id === 'string') : []);

/** The run settings of a workspace from the app store's data, defaults filled in. */
export function readRunSettings(data: Record<string, unknown>, ws: string): RunSettings {
  const t = data[keys.threshold(ws)];
  const disabled = data[keys.disabledExperts(ws)];
  return {
    threshold: typeof t === 'number' && t >= 0.2 && t <= 0.9 ? t : 0.5,
    refreshOutdated: isBool(data[keys.refreshOutdated(ws)]) ? data[keys.refreshOutdated(ws)] as boolean : false,
    retagTagged: isBool(data[keys.retagTagged(ws)]) ? data[keys.retagTagged(ws)] as boolean : false,
    disabledExperts: Array.isArray(disabled) ? disabled.filter((e): e is ExpertId => typeof e === 'string' && e in EXPERT_LABELS) : ['cap'],
    scopeMode: data[keys.scopeMode(ws)] === 'folders' ? 'folders' : 'all',
    scopeFolders: folders(data[keys.scopeFolders(ws)]),
    scopeExcluded: folders(data[keys.scopeExcluded(ws)]),
  };
}

const joinPath = (path: string, name: string): string => (path === '/' || path === '' ? `/${name}` : `${path}/${name}`);

/** A chosen folder as the back end's scope: a root whole, a folder by its own path. */
export function folderScope(f: ScopeFolder, ws: string): FolderScope {
  const rootId = f.rootId || ws;
  return f.isRoot ? { rootId } : { rootId, path: joinPath(f.path, f.name) };
}

/** Whether `inner` lies in the subtree of chosen folder `outer`. */
export function isUnder(inner: ScopeFolder, outer: ScopeFolder, ws: string): boolean {
  const o = folderScope(outer, ws);
  const i = folderScope(inner, ws);
  if (i.rootId !== o.rootId) return false;
  if (o.path === undefined) return true;
  return i.path !== undefined && (i.path === o.path || i.path.startsWith(o.path + '/'));
}

export interface RunTarget { workspaceId: string; workspaceRoot: string; dataDir: string }

/** The run's parameters, or null when no expert is switched on. */
export function runParams(target: RunTarget, s: RunSettings, experts: readonly ExpertId[]): AiRunParams | null {
  const on = experts.filter((e) => !s.disabledExperts.includes(e));
  if (on.length === 0) return null;
  const p: AiRunParams = { ...target, experts: on, threshold: s.threshold, refreshOutdated: s.refreshOutdated, retagTagged: s.retagTagged };
  if (s.scopeMode === 'folders' && s.scopeFolders.length > 0) {
    p.folderScopes = s.scopeFolders.map((f) => folderScope(f, target.workspaceId));
    // Stored exclusions are kept as the picker gave them; the back end wants each folder's own path.
    if (s.scopeExcluded.length > 0) p.excludeScopes = s.scopeExcluded.map((f) => folderScope({ ...f, isRoot: false }, target.workspaceId));
  }
  return p;
}

/** Blocking typed text: outer spaces dropped, inner runs of spaces a dash. */
export const normalizeRuleTag = (text: string): string => text.trim().replace(/\s+/g, '-');

const isWordChar = (c: string): boolean => /[a-z0-9]/.test(c);

/** Up to 8 output tags for the typed text: prefix matches, then after a separator, then inside a word. */
export function suggestTags(text: string, tags: readonly OutputTag[], blocked: readonly string[]): OutputTag[] {
  const q = text.trim().toLowerCase();
  if (!q) return [];
  const skip = new Set(blocked.map((b) => b.toLowerCase()));
  const starts: OutputTag[] = [];
  const afterSep: OutputTag[] = [];
  const inWord: OutputTag[] = [];
  for (const t of tags) {
    const name = t.name.toLowerCase();
    if (name === q || skip.has(name)) continue;
    if (name.startsWith(q)) {
      starts.push(t);
      if (starts.length >= 8) break;
      continue;
    }
    let at = name.indexOf(q, 1);
    let sep = false;
    let word = false;
    while (at > 0) {
      if (isWordChar(name[at - 1]!)) word = true;
      else sep = true;
      at = name.indexOf(q, at + 1);
    }
    if (sep && afterSep.length < 8) afterSep.push(t);
    else if (word && inWord.length < 8) inWord.push(t);
  }
  return [...starts, ...afterSep, ...inWord].slice(0, 8);
}

// The review deck.
export interface InferredChip { name: string; confidence: number }

/** The chips of an item and the names kept searchable at the start. */
export function initialTags(item: ReviewItem, threshold: number): { chips: InferredChip[]; kept: string[] } {
  const chips = parseInferredTags(item.inferredTags).map((t) => ({ name: t.t, confidence: t.c }));
  const lines = (item.inferredTagsText ?? '').split('\n').map((l) => l.trim()).filter(Boolean);
  return { chips, kept: lines.length > 0 ? lines : chips.filter((c) => c.confidence >= threshold).map((c) => c.name) };
}

/** The quick-mode letters of a section's chips: the first nine hidden ones, the last nine kept ones. */
export const LETTERS = ['a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l'] as const;
export function letterTargets(count: number, section: 'kept' | 'hidden'): number[] {
  const r = Math.min(count, LETTERS.length);
  return Array.from({ length: r }, (_, i) => (section === 'hidden' ? i : count - r + i));
}

export type HistoryEntry = { kind: 'skip' } | { kind: 'accept'; item: ReviewItem; index: number };
export interface Deck { items: ReviewItem[]; pos: number; reviewed: number; history: HistoryEntry[] }
export const HISTORY_MAX = 200;
export const emptyDeck = (): Deck => ({ items: [], pos: 0, reviewed: 0, history: [] });

const pushHistory = (h: HistoryEntry[], e: HistoryEntry): HistoryEntry[] => [...h, e].slice(-HISTORY_MAX);

/** Accepting the current item: it leaves the deck and is remembered as saved. */
export function acceptCurrent(d: Deck, saved: ReviewItem): Deck {
  if (d.items.length === 0) return d;
  const items = d.items.filter((_, i) => i !== d.pos);
  return { items, pos: items.length === 0 ? 0 : d.pos % items.length, reviewed: d.reviewed + 1, history: pushHistory(d.history, { kind: 'accept', item: saved, index: d.pos }) };
}

export function skipCurrent(d: Deck): Deck {
  if (d.items.length === 0) return d;
  return { ...d, pos: (d.pos + 1) % d.items.length, history: pushHistory(d.history, { kind: 'skip' }) };
}

/** The deck after undoing its last move, and the item whose accept was undone. */
export function undoLast(d: Deck): { deck: Deck; unaccepted: ReviewItem | null } | null {
  const last = d.history[d.history.length - 1];
  if (!last) return null;
  const history = d.history.slice(0, -1);
  if (last.kind === 'skip') {
    const n = d.items.length;
    return { deck: { ...d, history, pos: n === 0 ? 0 : (d.pos - 1 + n) % n }, unaccepted: null };
  }
  const at = Math.min(d.pos, d.items.length);
  const items = [...d.items.slice(0, at), last.item, ...d.items.slice(at)];
  return { deck: { items, pos: at, reviewed: Math.max(0, d.reviewed - 1), history }, unaccepted: last.item };
}

/** A new page of the queue: ids already seen are dropped. */
export function appendPage(d: Deck, page: readonly ReviewItem[], seen: Set<string>): Deck {
  const fresh = page.filter((i) => !seen.has(i.id));
  for (const i of fresh) seen.add(i.id);
  return fresh.length === 0 ? d : { ...d, items: [...d.items, ...fresh] };
}

export interface ChipBox { x: number; y: number; width: number; height: number }

/**
 * The chip in the row above (-1) or below (+1) whose centre is nearest, rows
 * being at least 6 px apart and distance 3 × vertical + horizontal; the
 * current index where there is no such row.
 */
export function nearestChip(boxes: readonly ChipBox[], from: number, dir: -1 | 1): number {
  const cur = boxes[from];
  if (!cur) return from;
  const cx = cur.x + cur.width / 2;
  const cy = cur.y + cur.height / 2;
  let best = from;
  let bestScore = Infinity;
  boxes.forEach((b, i) => {
    const dy = (b.y + b.height / 2 - cy) * dir;
    if (dy < 6) return;
    const score = 3 * dy + Math.abs(b.x + b.width / 2 - cx);
    if (score < bestScore) { bestScore = score; best = i; }
  });
  return best;
}

export interface FolderLabelRoot { id: string; label: string }

/** A review folder's chip label and hint: "[root] last segment" and "[root] path". */
export function reviewFolderLabel(rootId: string, path: string, roots: readonly FolderLabelRoot[]): { label: string; hint: string } {
  const root = roots.find((r) => r.id === rootId) ?? roots[0];
  const segment = path.split('/').filter(Boolean).pop();
  const prefix = root ? `[${root.label}]` : '';
  const label = prefix && segment ? `${prefix} ${segment}` : prefix || segment || 'Top level';
  const where = path === '/' || path === '' ? 'Top level' : path;
  return { label, hint: prefix ? `${prefix} ${where}` : where };
}

// What the pipeline progress card shows for one progress record: title,
// detail lines, the remaining-time estimate and the metadata summary.
import type { FrontendPhase } from '../../stores/workspaceStore';
import { formatCount } from '../../libs/format';

export interface PipelineProgress {
  phase: string;
  scanned: number;
  inserted: number;
  thumbsDone: number;
  thumbsTotal: number;
  rssMb: number;
  etaSeconds: number | null;
  metadataTagsApplied: number;
  metadataTagsCreated: number;
  metadataSidecarApplied: number;
  diskMode: string;
  diskAuto: boolean;
  readConcurrency: number;
}

export const PROGRESS_POLL_MS = 300;

export const DEFAULT_PROGRESS: PipelineProgress = {
  phase: 'idle', scanned: 0, inserted: 0, thumbsDone: 0, thumbsTotal: 0, rssMb: 0, etaSeconds: null,
  metadataTagsApplied: 0, metadataTagsCreated: 0, metadataSidecarApplied: 0, diskMode: 'ssd', diskAuto: true, readConcurrency: 0,
};

const FIELDS = Object.keys(DEFAULT_PROGRESS) as Array<keyof PipelineProgress>;

const num = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** The poll answer over the defaults; unknown or mistyped fields keep their default. */
export function readProgress(value: unknown): PipelineProgress {
  const v = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const d = DEFAULT_PROGRESS;
  return {
    phase: typeof v.phase === 'string' ? v.phase : d.phase,
    scanned: num(v.scanned, d.scanned),
    inserted: num(v.inserted, d.inserted),
    thumbsDone: num(v.thumbsDone, d.thumbsDone),
    thumbsTotal: num(v.thumbsTotal, d.thumbsTotal),
    rssMb: num(v.rssMb, d.rssMb),
    etaSeconds: null,
    metadataTagsApplied: num(v.metadataTagsApplied, d.metadataTagsApplied),
    metadataTagsCreated: num(v.metadataTagsCreated, d.metadataTagsCreated),
    metadataSidecarApplied: num(v.metadataSidecarApplied, d.metadataSidecarApplied),
    diskMode: typeof v.diskMode === 'string' ? v.diskMode : d.diskMode,
    diskAuto: typeof v.diskAuto === 'boolean' ? v.diskAuto : d.diskAuto,
    readConcurrency: num(v.readConcurrency, d.readConcurrency),
  };
}

export function sameProgress(a: PipelineProgress, b: PipelineProgress): boolean {
  return FIELDS.every((k) => a[k] === b[k]);
}

/**
 * Thumbnail-phase estimate: the reference is taken when the phase changes;
 * once the count grew past it and more than a second passed, the rate since
 * the reference gives the remaining time.
 */
export class EtaTracker {
  private ref: { phase: string; time: number; done: number } | null = null;

  estimate(p: PipelineProgress, now: number): number | null {
    if (!this.ref || this.ref.phase !== p.phase) this.ref = { phase: p.phase, time: now, done: p.thumbsDone };
    if (p.phase !== 'thumbs') return null;
    const elapsed = now - this.ref.time;
    const grown = p.thumbsDone - this.ref.done;
    if (grown <= 0 || elapsed <= 1000) return null;
    const rate = grown / (elapsed / 1000);
    return Math.max(0, (p.thumbsTotal - p.thumbsDone) / rate);
  }
}

const TITLES: Record<string, string> = {
  scanning: 'Indexing workspace',
  thumbs: 'Generating thumbnails',
  reconciling: 'Syncing with disk',
  migrating: 'Migrating workspace',
  rescan: 'Rescanning metadata',
  done: 'Finalizing',
};

const count = (n: number): string => formatCount(n);
const ofTotal = (total: number): string => (total > 0 ? ` of ~${count(total)}` : '');

export interface CardText {
  title: string;
  lines: string[];
  /** 0..1, or null for an indeterminate bar. */
  fraction: number | null;
  showEta: boolean;
}

/** The card for a back-end record (null before the first one arrives). */
export function cardText(p: PipelineProgress | null, queuedExtensionImports: number): CardText {
  const phase = p?.phase ?? 'idle';
  const title = TITLES[phase] ?? (queuedExtensionImports > 0 ? 'Saving from extension' : p ? 'Preparing workspace' : 'Preparing');
  const lines: string[] = [];
  if (p) {
    if (phase === 'scanning') lines.push(`└ ${count(p.scanned)} files scanned`);
    if ((phase === 'scanning' || phase === 'reconciling') && p.inserted > 0) lines.push(`└ ${count(p.inserted)} added to database`);
    if (phase === 'thumbs') lines.push(`└ ${count(p.thumbsDone)}${ofTotal(p.thumbsTotal)} thumbnails processed`);
    if (phase === 'rescan') lines.push(`└ ${count(p.thumbsDone)}${ofTotal(p.thumbsTotal)} images rescanned`);
  }
  if (lines.length === 0) {
    lines.push(queuedExtensionImports > 0
      ? `└ ${count(queuedExtensionImports)} ${queuedExtensionImports === 1 ? 'image' : 'images'} queued for download`
      : 'Preparing...');
  }
  const total = p?.thumbsTotal ?? 0;
  return {
    title,
    lines,
    fraction: total > 0 ? Math.min(1, (p?.thumbsDone ?? 0) / total) : null,
    showEta: (phase === 'thumbs' || phase === 'rescan') && total > 0,
  };
}

/** The card while the interface itself runs a long step (a data-folder move). */
export function frontendCardText(phase: FrontendPhase): CardText {
  const lines = phase.subLabel ? [phase.subLabel] : [];
  if (phase.total !== undefined) lines.push(`└ ${count(phase.current ?? 0)} of ~${count(phase.total)} files`);
  return {
    title: phase.label + '...',
    lines,
    fraction: phase.total ? Math.min(1, (phase.current ?? 0) / phase.total) : null,
    showEta: false,
  };
}

export interface DiskModeText { badge: string; tooltip: string; switchLabel: string; switchTooltip: string; other: 'hdd' | 'ssd'; switchedToast: string }

export function diskModeText(p: PipelineProgress): DiskModeText {
  const hdd = p.diskMode === 'hdd';
  return {
    badge: (hdd ? 'HDD mode' : 'SSD mode') + (p.diskAuto ? '' : ' · manual'),
    tooltip: p.diskAuto ? (hdd ? 'Auto-detected a hard drive' : 'Auto-detected an SSD') : 'Set manually in Settings',
    other: hdd ? 'ssd' : 'hdd',
    switchLabel: hdd ? 'Use SSD mode' : 'Use HDD mode',
    switchTooltip: hdd
      ? "Back to SSD? Restart indexing at full speed — your progress won't be lost."
      : "On a hard drive? Restart indexing optimized for it — your progress won't be lost.",
    switchedToast: hdd
      ? 'SSD mode on — reopen this workspace to resume at full speed.'
      : 'HDD mode on — reopen this workspace to resume at HDD speed.',
  };
}

const ACTIVE_PHASES = new Set(['scanning', 'thumbs', 'reconciling', 'rescan', 'migrating']);

export function metadataSummary(applied: number, created: number, sidecar: number): string {
  const tags = applied > 0 ? `${applied} tags${created > 0 ? ` (${created} new)` : ''}` : '';
  if (sidecar > 0) return `Imported metadata from ${sidecar} files` + (tags ? ` — ${tags}` : '');
  return `Imported ${tags}`;
}

/**
 * Decides when a finished run earns the metadata toast: only after an active
 * phase was seen, and never twice for the same counts.
 */
export class MetadataToastGate {
  private sawActive = false;
  private lastKey: string | null = null;

  /** The toast text to show for this record, or null. */
  next(p: PipelineProgress, workspaceId: string): string | null {
    if (ACTIVE_PHASES.has(p.phase)) this.sawActive = true;
    if (p.phase !== 'done') {
      this.lastKey = null;
      return null;
    }
    if (!this.sawActive || (p.metadataTagsApplied <= 0 && p.metadataSidecarApplied <= 0)) return null;
    const key = `${workspaceId}:${p.metadataTagsApplied}:${p.metadataTagsCreated}:${p.metadataSidecarApplied}`;
    if (key === this.lastKey) return null;
    this.lastKey = key;
    this.sawActive = false;
    return metadataSummary(p.metadataTagsApplied, p.metadataTagsCreated, p.metadataSidecarApplied);
  }
}

// What the library import card and the Eagle, Allusion and PureRef result
// summaries say, worked out from the progress record and the import reports.
import type { PipelineProgress } from '../pipeline/pipelineProgress';
import type { LibrarySource } from '../../stores/libraryImportStores';

const n = (v: number): string => v.toLocaleString();
const plural = (count: number, one: string, many: string): string => (count === 1 ? one : many);

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' ? (v as Record<string, unknown>) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// ---- progress card ---------------------------------------------------------

export interface LibraryCardText { title: string; line: string; fraction: number | null; showEta: boolean }

export function libraryCardText(source: LibrarySource, p: PipelineProgress | null): LibraryCardText {
  const phase = p?.phase ?? 'idle';
  if (p && phase === 'thumbs') {
    return {
      title: 'Generating thumbnails...',
      line: `└ ${n(p.thumbsDone)} of ~${n(p.thumbsTotal)} thumbnails processed`,
      fraction: p.thumbsTotal > 0 ? Math.min(1, p.thumbsDone / p.thumbsTotal) : null,
      showEta: true,
    };
  }
  if (p && (phase === 'scanning' || (phase === 'idle' && p.scanned > 0))) {
    return {
      title: `Importing ${source} library...`,
      line: `└ ${n(p.inserted)} of ~${n(p.scanned)} imported`,
      fraction: Math.min(1, p.inserted / Math.max(1, p.scanned)),
      showEta: false,
    };
  }
  return { title: `Reading ${source} library...`, line: 'Preparing...', fraction: null, showEta: false };
}

// ---- summaries -------------------------------------------------------------

export interface SummaryCount { label: string; value: number }

/** A large count with its label, singular for one. */
const count = (value: number, one: string, many: string): SummaryCount => ({ label: plural(value, one, many), value });
export interface SummaryFailure { reason: string; name: string; path: string }
export interface SummaryView {
  source: LibrarySource;
  heading: string;
  from: string;
  counts: SummaryCount[];
  notes: string[];
  /** The "Skipped" or "Details" list. */
  listTitle: string;
  listLines: string[];
  /** Eagle's failures with reason badges, and how many more the report holds. */
  failures: { title: string; items: SummaryFailure[]; more: number } | null;
  /** What the source holds that the import did not carry over, kind by kind. */
  notCarried: { title: string; lines: string[] } | null;
  /** Allusion's and PureRef's error lines. */
  errors: { title: string; lines: string[]; more: number } | null;
  folder: { id: string; name: string } | null;
  canvas: { id: string; name: string; folderPath: string } | null;
}

const FAILURE_BADGES: Record<string, string> = {
  unsupported: 'Unsupported', missing: 'Missing', unreadable: 'Unreadable', errored: 'Failed',
};
const EAGLE_FAILURES_SHOWN = 100;
const ERROR_LINES_SHOWN = 10;

function fromText(name: string, folder: string): string {
  return `Imported from “${name}”` + (folder ? ` into “${folder}”` : '');
}

function folderOf(id: unknown, name: unknown): SummaryView['folder'] {
  return str(id) && str(name) ? { id: str(id), name: str(name) } : null;
}

function bullets(rows: Array<[number, string]>): string[] {
  return rows.filter(([count]) => count > 0).map(([count, text]) => `· ${n(count)} ${text}`);
}

function unaccountedNote(count: number): string {
  return `${n(count)} item(s) were not imported. Run the import again to finish (already-imported items are skipped).`;
}

function errorLines(errors: unknown[]): SummaryView['errors'] {
  if (errors.length === 0) return null;
  const lines = errors.slice(0, ERROR_LINES_SHOWN).map((e) => {
    if (typeof e === 'string') return `▸ ${e}`;
    const o = obj(e);
    return `▸ ${str(o.fileId)}: ${str(o.message)}`;
  });
  return { title: `Errors (${n(errors.length)})`, lines, more: Math.max(0, errors.length - ERROR_LINES_SHOWN) };
}

const NAMES_SHOWN = 20;

/** "a.psd, b.psd and 3 more": the first names of a list and how many are left. */
export function namedList(names: string[], total: number): string {
  const shown = names.slice(0, NAMES_SHOWN);
  const more = Math.max(0, total - shown.length);
  return shown.join(', ') + (more > 0 ? ` and ${n(more)} more` : '');
}

function notCarried(lines: string[]): SummaryView['notCarried'] {
  return lines.length > 0 ? { title: 'Not carried over', lines } : null;
}

function eagleFailureCount(r: Record<string, unknown>): number {
  const counted = num(r.skippedUnsupported) + num(r.skippedMissing) + num(r.unreadable) + num(r.errored);
  return Math.max(counted, list(r.failedItems).length);
}

const baseName = (path: string): string => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

/** What Eagle and Allusion reports share: the state, its note, the origin line and the four counts. */
function libraryReport(source: 'Eagle' | 'Allusion', r: Record<string, unknown>, nothingNew: boolean, what: string) {
  const imported = num(r.imageCount);
  const cancelled = r.cancelled === true;
  const state = cancelled ? 'Cancelled' : nothingNew && num(r.skippedAlreadyImported) > 0 ? 'Already imported' : 'Complete';
  const notes: string[] = [];
  if (cancelled) notes.push('Import cancelled.');
  else if (num(r.unaccounted) > 0) notes.push(unaccountedNote(num(r.unaccounted)));
  else if (state === 'Already imported') notes.push(`Everything in this ${what} is already imported. Nothing new was added.`);
  return {
    source,
    heading: `${source} Import: ${state}`,
    from: fromText(str(r.libraryName), str(r.importedFolderRootName)),
    counts: [
      { label: 'Found', value: num(r.discovered) }, { label: 'Imported', value: imported },
      count(num(r.folderCount), 'Folder', 'Folders'), count(num(r.tagsCreated), 'Tag', 'Tags'),
    ],
    notes,
    folder: folderOf(r.importedFolderRootId, r.importedFolderRootName),
  };
}

export function eagleSummary(report: unknown): SummaryView {
  const r = obj(report);
  const base = libraryReport('Eagle', r, num(r.imageCount) === 0, 'library');
  const notes = base.notes;
  if (num(r.multiPlacedCount) > 0) {
    notes.push(`${n(num(r.multiPlacedCount))} item(s) lived in multiple Eagle folders and were placed in their first one. Multi-folder placement is on the way.`);
  }
  if (num(r.lockedFolderCount) > 0) {
    notes.push(`${n(num(r.lockedFolderCount))} password-protected folder(s) were imported with the lock removed (lumora has no access-gating equivalent).`);
  }
  const left = obj(r.notCarriedOver);
  const items = list(r.failedItems).map(obj);
  const total = eagleFailureCount(r);
  const shown = items.slice(0, EAGLE_FAILURES_SHOWN).map((f) => {
    const path = str(f.path);
    return { reason: FAILURE_BADGES[str(f.reason)] ?? 'Failed', name: path ? baseName(path) : str(f.eagleId), path: path || str(f.eagleId) };
  });
  return {
    ...base,
    listTitle: 'Skipped',
    listLines: bullets([
      [num(r.skippedAlreadyImported), 'already imported'], [num(r.skippedTrashed), 'trashed items'],
      [num(r.skippedDuplicatePath), 'duplicate file names'], [num(r.regexRejected), "entries that weren't Eagle items"],
    ]),
    failures: total > 0 ? { title: `Couldn’t import (${n(total)})`, items: shown, more: total - shown.length } : null,
    notCarried: notCarried(bullets([
      [num(left.tagGroups), plural(num(left.tagGroups), 'tag group', 'tag groups')],
      [num(left.smartFolders), plural(num(left.smartFolders), 'smart folder', 'smart folders')],
      [num(left.quickAccess), plural(num(left.quickAccess), 'quick-access entry', 'quick-access entries')],
    ])),
    errors: null,
    canvas: null,
  };
}

export function allusionSummary(report: unknown): SummaryView {
  const r = obj(report);
  const imported = num(r.imageCount);
  const reused = num(r.reusedInPlace);
  const base = libraryReport('Allusion', r, imported === 0 && reused === 0, 'backup');
  // "Tags" counts the backup's tags as the confirmation did: made new, or
  // joined to a workspace tag of the same name.
  const merged = num(r.tagsMerged);
  const tags = num(r.tagsCreated) + merged;
  base.counts = base.counts.map((c) => (c.label === 'Tag' || c.label === 'Tags' ? count(tags, 'Tag', 'Tags') : c));
  if (merged > 0) {
    base.notes.push(`${n(merged)} ${plural(merged, 'tag has', 'tags have')} the name of a tag already in this workspace `
      + `and ${plural(merged, 'was', 'were')} merged into ${plural(merged, 'it', 'them')}; the existing `
      + `${plural(merged, 'tag keeps its', 'tags keep their')} colour.`);
  }
  if (reused > 0) {
    base.notes.push(`${n(reused)} ${plural(reused, 'image was', 'images were')} already in this workspace and tagged in place`
      + (imported > 0 ? `; ${n(imported)} new ${plural(imported, 'file', 'files')} copied in.` : ' (no duplicates copied).'));
  }
  return {
    ...base,
    listTitle: 'Skipped',
    // Files of an unsupported format are listed once, by name, under "Not carried over".
    listLines: bullets([
      [num(r.skippedAlreadyImported), 'already imported'],
      [num(r.skippedMissing), 'missing source file'], [num(r.skippedDuplicatePath), 'duplicate file names'],
      [num(r.unreadable), 'unreadable entries'],
    ]),
    failures: null,
    notCarried: notCarried(allusionLeftOut(r)),
    errors: errorLines(list(r.errors)),
    canvas: null,
  };
}

function allusionLeftOut(r: Record<string, unknown>): string[] {
  const left = obj(r.notCarriedOver);
  const searches = num(left.savedSearches);
  const hidden = num(left.hiddenTags);
  const skipped = num(r.skippedUnsupported);
  const names = list(left.unsupportedFiles).map(str).filter(Boolean);
  const lines = bullets([
    [searches, plural(searches, 'saved search', 'saved searches')],
    // The tag itself comes over; only its hiding does not.
    [hidden, plural(hidden, 'tag’s “hidden” setting (the tag is imported and shown)', 'tags’ “hidden” setting (the tags are imported and shown)')],
  ]);
  if (skipped > 0) {
    const what = `· ${n(skipped)} ${plural(skipped, 'file', 'files')} of an unsupported format`;
    lines.push(names.length > 0 ? `${what}: ${namedList(names, skipped)}` : what);
  }
  const undated = num(r.undatedFiles);
  if (undated > 0) lines.push(`· ${n(undated)} ${plural(undated, 'date', 'dates')} that couldn’t be read (dated by the import)`);
  return lines;
}

export function purerefSummary(report: unknown): SummaryView {
  const r = obj(report);
  const missing = list(r.missingSources).map(str).filter(Boolean);
  // Every picture the import could not place counts in flaggedNoSource: the
  // linked files not found and the refused ones are told by name below, so
  // the clipboard note counts only those that had no source at all.
  const noSource = Math.max(0, num(r.flaggedNoSource) - missing.length - list(r.errors).length);
  const drawings = num(r.drawings);
  const dupes = num(r.skippedDuplicateImage);
  const folderPath = str(r.folderRootPath) || (str(r.folderRootName) ? '/' + str(r.folderRootName) : '/');
  // "Found" counts pictures as "Images" does; the board's places for them
  // (a picture may stand in several) are told apart in a note.
  const places = num(r.discovered);
  const pictures = typeof r.distinctImages === 'number' ? num(r.distinctImages) : places;
  const images = num(r.imported) + num(r.reusedInPlace);
  const notes: string[] = [];
  if (places > pictures) {
    const extra = places - pictures;
    notes.push(`The board shows ${n(pictures)} ${plural(pictures, 'picture', 'pictures')} in ${n(places)} places: `
      + `${n(extra)} ${plural(extra, 'place repeats a picture', 'places repeat a picture')}, and each picture was imported once.`);
  }
  if (missing.length > 0) {
    notes.push(`${n(missing.length)} linked ${plural(missing.length, 'picture wasn’t', 'pictures weren’t')} found: `
      + `${namedList(missing.map(baseName), missing.length)}. A grey frame with the file’s name keeps `
      + `${plural(missing.length, 'its', 'each one’s')} place on the canvas.`);
  }
  if (noSource > 0) {
    notes.push(`${n(noSource)} ${plural(noSource, 'image', 'images')} couldn’t be recovered — pasted from the clipboard with no source file.`);
  }
  return {
    source: 'PureRef',
    heading: 'PureRef Import: Complete',
    from: fromText(str(r.boardName), str(r.folderRootName)),
    counts: [
      count(images, 'Image', 'Images'), count(num(r.notes), 'Note', 'Notes'),
      count(num(r.groups), 'Group', 'Groups'), { label: 'Found', value: pictures },
    ],
    notes,
    listTitle: 'Details',
    listLines: bullets([
      [num(r.reusedInPlace), 'placed from your library (not duplicated)'], [num(r.downloadedFromWeb), 'downloaded from the web'],
      [drawings, plural(drawings, 'drawing recreated', 'drawings recreated')],
      [dupes, plural(dupes, 'duplicate image skipped', 'duplicate images skipped')],
    ]),
    failures: null,
    notCarried: null,
    errors: errorLines(list(r.errors)),
    folder: folderOf(r.folderRootId, r.folderRootName),
    canvas: str(r.canvasFileId) ? { id: str(r.canvasFileId), name: str(r.canvasFileName), folderPath } : null,
  };
}

// ---- an import that failed midway ------------------------------------------

/** What an import that failed midway brought in, from the progress record at its end. */
export function failedReport(message: string, sourcePath: string, discovered: number, imported: number): Record<string, unknown> {
  return { failed: true, message, sourceName: baseName(sourcePath), discovered, imported };
}

const isFailed = (report: unknown): boolean => obj(report).failed === true;

export function failedSummary(source: LibrarySource, report: unknown): SummaryView {
  const r = obj(report);
  const imported = num(r.imported);
  // Eagle and Allusion skip what an earlier run brought in; a board makes a new folder each time.
  const rerun = source === 'PureRef' ? '' : ' Run the import again to finish (already-imported items are skipped).';
  return {
    source,
    heading: `${source} Import: Failed`,
    from: fromText(str(r.sourceName), ''),
    counts: [{ label: 'Found', value: num(r.discovered) }, { label: 'Imported', value: imported }],
    notes: [
      `The import stopped: ${str(r.message)}`,
      `${n(imported)} ${plural(imported, 'item', 'items')} came in before it stopped and ${plural(imported, 'is', 'are')} kept in your workspace.${rerun}`,
    ],
    listTitle: '',
    listLines: [],
    failures: null,
    notCarried: null,
    errors: null,
    folder: null,
    canvas: null,
  };
}

const orFailed = (source: LibrarySource, summary: (report: unknown) => SummaryView) =>
  (report: unknown): SummaryView => (isFailed(report) ? failedSummary(source, report) : summary(report));

export const SUMMARY_OF: Record<LibrarySource, (report: unknown) => SummaryView> = {
  Eagle: orFailed('Eagle', eagleSummary), Allusion: orFailed('Allusion', allusionSummary), PureRef: orFailed('PureRef', purerefSummary),
};

/** The clipboard text of Eagle's "Copy report". */
export function eagleReportText(report: unknown): string {
  const r = obj(report);
  const lines = [
    `Eagle import — ${str(r.libraryName)}`,
    `Found ${num(r.discovered)}, imported ${num(r.imageCount)}, folders ${num(r.folderCount)}, tags ${num(r.tagsCreated)}`,
  ];
  const rows: Array<[string, unknown]> = [
    ['Unsupported format', r.skippedUnsupported], ['Missing source file', r.skippedMissing], ['Unreadable', r.unreadable],
    ['Failed to copy', r.errored], ['Trashed (skipped)', r.skippedTrashed], ['Duplicate names', r.skippedDuplicatePath],
    ['Already imported', r.skippedAlreadyImported],
  ];
  for (const [label, value] of rows) if (num(value) > 0) lines.push(`${label}: ${num(value)}`);
  const items = list(r.failedItems).map(obj);
  if (items.length > 0) {
    lines.push('', "Items that couldn't be imported:");
    for (const f of items) lines.push(`- [${str(f.reason)}] ${str(f.path) || str(f.eagleId)} — ${str(f.message)}`);
    const total = eagleFailureCount(r);
    if (total > items.length) lines.push(`...and ${total - items.length} more not listed`);
  }
  return lines.join('\n');
}

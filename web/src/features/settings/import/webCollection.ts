// A collection exported from the web companion, imported by the interface
// itself: the metadata pair (JSON or CSV) is parsed, a new folder made in the
// workspace root, every image record copied into it with its tags and fields.
// Record ids and file types come from outside and name the source files, so
// each must be a plain file name; a record that is not is skipped and counted.

export type CollectionFormat = 'json' | 'csv';

export interface CollectionRecord { id: string; name: string; description: string; tags: string[] }
export interface ImageRecord {
  id: string; originalFileName: string; fileType: string; name: string; description: string;
  sourceName: string; sourceUrl: string; tags: string[]; isNSFW: boolean;
}

export interface WebCollectionResult {
  importedCount: number;
  skippedCount: number;
  /** Tags created. */
  tagCount: number;
  /** The final folder name. */
  collectionName: string;
  errors: string[];
  /** Of the skipped records, those whose id or file type is not a plain file name. */
  invalidIdCount: number;
}

/** The file operations and database calls the import needs (the platform in the app, fakes in tests). */
export interface WebCollectionDeps {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  mkdir(path: string): Promise<void>;
  copyFile(from: string, to: string): Promise<void>;
  /** The back end's free name for each name from outside: the name itself unless it is one of lumora's own. */
  freeNames(names: string[]): Promise<string[]>;
  fileFacts(path: string): Promise<{ size: number; width: number; height: number }>;
  listTags(workspaceId: string): Promise<Array<{ id: string; name: string }>>;
  createTag(fields: Record<string, unknown>): Promise<{ id: string }>;
  createDirectory(fields: Record<string, unknown>): Promise<void>;
  createImage(fields: Record<string, unknown>): Promise<void>;
  newId(): string;
  /** Runs the writes with the root's watcher paused, the given paths declared as expected. */
  guarded<T>(root: string, expected: string[], task: () => Promise<T>): Promise<T>;
  /** Counts, queries and thumbnails once the files are in. */
  finish(workspaceId: string, workspaceRoot: string): Promise<void>;
}

export const NO_METADATA_TEXT = 'No valid metadata files found. Expected collection_metadata.json/csv and image_metadata.json/csv.';
export const NO_IMAGES_TEXT = 'No images found in metadata file.';
export const MISSING_ROW_TEXT = 'Invalid collection CSV: missing data row';
const DEFAULT_FOLDER = 'Imported Collection';

export const WEB_IMAGE_EXTENSIONS = new Set([
  'jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'svg', 'ico', 'tiff', 'tif', 'jfif', 'pjpeg', 'pjp', 'apng',
  'heic', 'heif', 'dng', 'cr2', 'cr3', 'nef', 'arw', 'orf', 'rw2', 'raf', 'sr2', 'pef', 'xbm', 'cur',
]);
const GENERIC_STEMS = new Set(['extension-saved-image', 'capture', 'image', 'download']);

const join = (dir: string, name: string): string => (dir.endsWith('/') ? dir + name : `${dir}/${name}`);

/**
 * True for a single path segment: not empty, not "." or "..", without
 * separators or control characters. Only such a name may become part of a path.
 */
export function isPlainName(name: string): boolean {
  if (name === '' || name === '.' || name === '..') return false;
  return !/[/\\\u0000-\u001f\u007f]/.test(name);
}

/** A name safe as a file or folder name; empty becomes `fallback`. */
export function safeName(name: string, fallback: string): string {
  const safe = name.replace(/[\\/:*?"<>|]/g, '_').replace(/_+/g, '_').replace(/^[\s.]+|[\s.]+$/g, '');
  return safe === '' ? fallback : safe;
}

function splitExt(name: string): { stem: string; ext: string } {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? { stem: name.slice(0, dot), ext: name.slice(dot + 1) } : { stem: name, ext: '' };
}

/** One CSV line into fields: commas separate, double quotes enclose, "" is one quote. */
export function parseCsvLine(line: string): string[] {
  const fields: string[] = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < line.length; i += 1) {
    const c = line[i];
    if (quoted) {
      if (c === '"' && line[i + 1] === '"') { field += '"'; i += 1; } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { fields.push(field); field = ''; } else field += c;
  }
  fields.push(field);
  return fields;
}

const csvLines = (text: string): string[] => text.trim().split('\n').map((l) => l.replace(/\r$/, ''));
const spaceTags = (v: string | undefined): string[] => (v ?? '').split(' ').filter((t) => t !== '');
const str = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const names = (v: unknown): string[] => (Array.isArray(v) ? v.filter((t): t is string => typeof t === 'string') : []);

export class MetadataError extends Error {}

function parseCollectionCsv(text: string): CollectionRecord {
  const lines = csvLines(text);
  if (lines.length < 2) throw new MetadataError(MISSING_ROW_TEXT);
  const [id = '', name = '', description = '', tags] = parseCsvLine(lines[1] ?? '');
  return { id, name, description, tags: spaceTags(tags) };
}

function parseImagesCsv(text: string): ImageRecord[] {
  return csvLines(text).slice(1).filter((l) => l.trim() !== '').map((line) => {
    const [id = '', originalFileName = '', fileType = '', name = '', description = '', sourceName = '', sourceUrl = '', tags, nsfw] = parseCsvLine(line);
    return { id, originalFileName, fileType, name, description, sourceName, sourceUrl, tags: spaceTags(tags), isNSFW: nsfw === 'true' };
  });
}

function imageFromJson(v: unknown): ImageRecord {
  const o = v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  return {
    id: str(o.id), originalFileName: str(o.originalFileName), fileType: str(o.fileType), name: str(o.name),
    description: str(o.description), sourceName: str(o.sourceName), sourceUrl: str(o.sourceUrl), tags: names(o.tags), isNSFW: o.isNSFW === true,
  };
}

/** Both files' text into records; throws MetadataError with the text the user sees. */
export function parseWebCollection(format: CollectionFormat, collectionText: string, imagesText: string): { collection: CollectionRecord; images: ImageRecord[] } {
  let collection: CollectionRecord;
  let images: ImageRecord[];
  if (format === 'csv') {
    collection = parseCollectionCsv(collectionText);
    images = parseImagesCsv(imagesText);
  } else {
    let c: unknown;
    let i: unknown;
    try {
      c = JSON.parse(collectionText);
      i = JSON.parse(imagesText);
    } catch {
      throw new MetadataError('Failed to parse JSON metadata files. The files may be corrupted.');
    }
    const co = c && typeof c === 'object' && !Array.isArray(c) ? (c as Record<string, unknown>) : {};
    collection = { id: str(co.id), name: str(co.name), description: str(co.description), tags: names(co.tags) };
    const list = Array.isArray(i) ? i : i && typeof i === 'object' && Array.isArray((i as { images?: unknown }).images) ? (i as { images: unknown[] }).images : [];
    images = list.map(imageFromJson);
  }
  if (images.length === 0) throw new MetadataError(NO_IMAGES_TEXT);
  return { collection, images };
}

/** The metadata pair in the folder: JSON when both pairs are there. */
export async function findMetadata(folder: string, exists: (p: string) => Promise<boolean>): Promise<CollectionFormat | null> {
  for (const format of ['json', 'csv'] as const) {
    const [c, i] = await Promise.all([exists(join(folder, `collection_metadata.${format}`)), exists(join(folder, `image_metadata.${format}`))]);
    if (c && i) return format;
  }
  return null;
}

/** The file name an image record is saved under, before it is made unique. */
export function targetFileName(record: ImageRecord): string {
  const fallback = `${record.id}.${record.fileType}`;
  const original = splitExt(record.originalFileName);
  if (original.stem === '' || GENERIC_STEMS.has(original.stem.toLowerCase())) return fallback;
  const stem = safeName(original.stem, record.id);
  // The extension came from outside too: it must not smuggle a separator in.
  const ext = original.ext !== '' ? safeName(original.ext, record.fileType) : record.fileType;
  return `${stem}.${ext}`;
}

function uniqueIn(used: Set<string>, name: string): string {
  if (!used.has(name)) { used.add(name); return name; }
  const { stem, ext } = splitExt(name);
  for (let n = 2; ; n += 1) {
    const candidate = ext ? `${stem} (${n}).${ext}` : `${stem} (${n})`;
    if (!used.has(candidate)) { used.add(candidate); return candidate; }
  }
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

export interface WebCollectionRequest {
  folder: string;
  userId: string;
  workspaceId: string;
  workspaceRoot: string;
  onProgress?: (position: number, total: number) => void;
}

export async function importWebCollection(req: WebCollectionRequest, deps: WebCollectionDeps): Promise<WebCollectionResult> {
  const format = await findMetadata(req.folder, deps.exists);
  if (!format) throw new MetadataError(NO_METADATA_TEXT);
  const FORMAT = format.toUpperCase();
  const [collectionText, imagesText] = await Promise.all([
    deps.readText(join(req.folder, `collection_metadata.${format}`)),
    deps.readText(join(req.folder, `image_metadata.${format}`)),
  ]);
  let parsed: ReturnType<typeof parseWebCollection>;
  try {
    parsed = parseWebCollection(format, collectionText, imagesText);
  } catch (e) {
    if (e instanceof MetadataError) throw e;
    throw new MetadataError(`Failed to parse ${FORMAT} metadata files. The files may be corrupted.`);
  }
  const { collection, images } = parsed;

  let folderName = safeName(collection.name || DEFAULT_FOLDER, DEFAULT_FOLDER);
  // The folder goes into the root, which may be the data folder too: a
  // collection named like one of lumora's own folders gets the default name.
  if ((await deps.freeNames([folderName]))[0] !== folderName) folderName = DEFAULT_FOLDER;
  const baseFolder = folderName;
  for (let n = 2; await deps.exists(join(req.workspaceRoot, folderName)); n += 1) folderName = `${baseFolder} (${n})`;
  const folderPath = join(req.workspaceRoot, folderName);

  // Tags: matched by lower-cased name, the missing ones created.
  const tagIds = new Map<string, string>();
  for (const t of await deps.listTags(req.workspaceId)) tagIds.set(t.name.toLowerCase(), t.id);
  let tagCount = 0;
  const wanted = [...new Set([...collection.tags, ...images.flatMap((i) => i.tags)].map((t) => t.trim()).filter((t) => t !== ''))];
  for (const name of wanted) {
    if (tagIds.has(name.toLowerCase())) continue;
    const created = await deps.createTag({ workspaceId: req.workspaceId, userId: req.userId, name, weight: 0, backgroundColor: '#808080', textColor: '#ffffff' });
    tagIds.set(name.toLowerCase(), created.id);
    tagCount += 1;
  }
  const idsOf = (tags: string[]): string | null => {
    const ids = [...new Set(tags.map((t) => tagIds.get(t.trim().toLowerCase())).filter((id): id is string => Boolean(id)))];
    return ids.length > 0 ? JSON.stringify(ids) : null;
  };

  // Which records come in and under which names, decided before the writes so
  // that every file can be declared to the watcher guard.
  let skippedCount = 0;
  let invalidIdCount = 0;
  const used = new Set<string>();
  const plan: Array<{ record: ImageRecord; source: string; target: string } | null> = [];
  for (const record of images) {
    const sourceName = `${record.id}.${record.fileType}`;
    if (!isPlainName(record.id) || !isPlainName(record.fileType) || !isPlainName(sourceName)) {
      invalidIdCount += 1;
      skippedCount += 1;
      plan.push(null);
      continue;
    }
    const source = join(req.folder, sourceName);
    if (!WEB_IMAGE_EXTENSIONS.has(record.fileType.toLowerCase()) || !(await deps.exists(source))) {
      skippedCount += 1;
      plan.push(null);
      continue;
    }
    plan.push({ record, source, target: uniqueIn(used, targetFileName(record)) });
  }

  const errors: string[] = [];
  let importedCount = 0;
  const expected = [folderPath, ...plan.flatMap((p) => (p ? [join(folderPath, p.target)] : []))];
  try {
    await deps.guarded(req.workspaceRoot, expected, async () => {
      await deps.mkdir(folderPath);
      const folderId = deps.newId();
      await deps.createDirectory({
        id: folderId, name: folderName, path: '/', parentId: null, workspaceId: req.workspaceId, userId: req.userId,
        description: collection.description || null, contentTags: idsOf(collection.tags),
      });
      for (const [index, step] of plan.entries()) {
        req.onProgress?.(index + 1, plan.length);
        if (!step) continue;
        const { record, source, target } = step;
        try {
          const destination = join(folderPath, target);
          await deps.copyFile(source, destination);
          const facts = await deps.fileFacts(destination);
          await deps.createImage({
            id: deps.newId(), name: target, path: `/${folderName}`, parentId: folderId, workspaceId: req.workspaceId, userId: req.userId,
            extension: splitExt(target).ext.toLowerCase() || null, isDir: false, isSymlink: false, isHidden: false, readonly: false,
            sizeInBytes: facts.size, width: facts.width, height: facts.height,
            description: record.description || null, sourceName: record.sourceName || null, sourceUrl: record.sourceUrl || null,
            contentTags: idsOf(record.tags), colorLabel: 'red', isNSFW: record.isNSFW ? true : null,
          });
          importedCount += 1;
        } catch (e) {
          errors.push(`${record.id}: ${messageOf(e) || 'Unknown error'}`);
        }
      }
    });
  } finally {
    // What came in before a failure is made visible too.
    await deps.finish(req.workspaceId, req.workspaceRoot);
  }
  return { importedCount, skippedCount, tagCount, collectionName: folderName, errors, invalidIdCount };
}

/** The result toast: "Imported “<folder>”: <n> images imported, ...". */
export function webCollectionToast(r: WebCollectionResult): string {
  const parts = [`${r.importedCount} images imported`];
  if (r.skippedCount > 0) parts.push(`${r.skippedCount} skipped`);
  if (r.tagCount > 0) parts.push(`${r.tagCount} tags created`);
  if (r.errors.length > 0) parts.push(`${r.errors.length} errors`);
  return `Imported "${r.collectionName}": ${parts.join(', ')}`;
}

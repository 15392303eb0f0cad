// The files waiting in the import dialog, their metadata and the destination.
// Kept in memory only: closing the dialog forgets them.
import { create } from 'zustand';

export const IMPORT_MODE_KEY = 'lumora-import-mode';
export type ImportMode = 'copy' | 'move';

export const SUPPORTED_EXTENSIONS = [
  'jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'svg', 'ico', 'tiff', 'tif', 'jfif', 'pjpeg', 'pjp', 'apng',
  'heic', 'heif', 'dng', 'cr2', 'cr3', 'nef', 'arw', 'orf', 'rw2', 'raf', 'sr2', 'pef', 'xbm', 'cur',
] as const;
const SUPPORTED = new Set<string>(SUPPORTED_EXTENSIONS);
export const HEIC_EXTENSIONS = new Set(['heic', 'heif']);
export const RAW_EXTENSIONS = new Set(['dng', 'cr2', 'cr3', 'nef', 'arw', 'orf', 'rw2', 'raf', 'sr2', 'pef']);

export interface StagedFile {
  id: string;
  name: string;
  extension: string;
  sourcePath: string;
  previewUrl: string;
  width: number;
  height: number;
  sizeInBytes: number;
  sourceUrl?: string;
  sourceName?: string;
}

export type StagedFields = Record<string, unknown>;

export interface DeferredThumbnailFlush { rootPath: string; workspaceId: string }

export function extensionOf(path: string): string {
  const name = path.replace(/\\/g, '/').split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function classifyPaths(paths: string[]): { supported: string[]; skipped: string[] } {
  const supported: string[] = [];
  const skipped: string[] = [];
  for (const p of paths) (SUPPORTED.has(extensionOf(p)) ? supported : skipped).push(p);
  return { supported, skipped };
}

export function readImportMode(): ImportMode {
  try {
    return localStorage.getItem(IMPORT_MODE_KEY) === 'move' ? 'move' : 'copy';
  } catch {
    return 'copy';
  }
}

interface StagingData {
  isOpen: boolean;
  phase: 'dropzone' | 'staging';
  stagedFiles: StagedFile[];
  metadata: StagedFields;
  fileMetadata: Record<string, StagedFields>;
  destinationFolderId: string | null;
  destinationPath: string;
  destinationRootId: string | null;
  destinationChosen: boolean;
  isImporting: boolean;
  importProgress: { current: number; total: number } | null;
  importMode: ImportMode;
  deferredThumbnailFlush: DeferredThumbnailFlush | null;
}

export interface StagingStore extends StagingData {
  setOpen: (open: boolean) => void;
  addFiles: (files: StagedFile[]) => void;
  removeFile: (id: string) => void;
  removeFiles: (ids: string[]) => void;
  /** Sets a converted preview; false when the file is no longer staged. */
  setPreview: (id: string, previewUrl: string) => boolean;
  updateMetadataField: (field: string, value: unknown) => void;
  updateFileMetadataField: (ids: string[], field: string, value: unknown) => void;
  setDestination: (folderId: string | null, path: string, rootId?: string | null) => void;
  setPhase: (phase: StagingData['phase']) => void;
  setImporting: (importing: boolean) => void;
  setImportProgress: (progress: StagingData['importProgress']) => void;
  setImportMode: (mode: ImportMode) => void;
  setDeferredThumbnailFlush: (flush: DeferredThumbnailFlush | null) => void;
  reset: () => void;
}

function initial(): StagingData {
  return {
    isOpen: false, phase: 'dropzone', stagedFiles: [], metadata: {}, fileMetadata: {},
    destinationFolderId: null, destinationPath: '/', destinationRootId: null, destinationChosen: false,
    isImporting: false, importProgress: null, importMode: readImportMode(), deferredThumbnailFlush: null,
  };
}

function revoke(file: StagedFile): void {
  if (file.previewUrl.startsWith('blob:')) URL.revokeObjectURL(file.previewUrl);
}

export const importStagingStore = create<StagingStore>((set, get) => ({
  ...initial(),
  setOpen: (isOpen) => set({ isOpen }),
  addFiles: (files) => {
    const s = get();
    const known = new Set(s.stagedFiles.map((f) => f.sourcePath));
    const added: StagedFile[] = [];
    const fileMetadata = { ...s.fileMetadata };
    for (const f of files) {
      if (known.has(f.sourcePath)) continue;
      known.add(f.sourcePath);
      added.push(f);
      const seed: StagedFields = {};
      if (f.sourceUrl) seed.sourceUrl = f.sourceUrl;
      if (f.sourceName) seed.sourceName = f.sourceName;
      if (Object.keys(seed).length > 0) fileMetadata[f.id] = seed;
    }
    set({ stagedFiles: [...s.stagedFiles, ...added], fileMetadata, phase: 'staging' });
  },
  removeFile: (id) => get().removeFiles([id]),
  removeFiles: (ids) => {
    const drop = new Set(ids);
    const s = get();
    const fileMetadata = { ...s.fileMetadata };
    for (const f of s.stagedFiles) {
      if (!drop.has(f.id)) continue;
      revoke(f);
      delete fileMetadata[f.id];
    }
    const stagedFiles = s.stagedFiles.filter((f) => !drop.has(f.id));
    set({ stagedFiles, fileMetadata, phase: stagedFiles.length === 0 ? 'dropzone' : s.phase });
  },
  setPreview: (id, previewUrl) => {
    const s = get();
    const i = s.stagedFiles.findIndex((f) => f.id === id);
    if (i < 0) return false;
    const stagedFiles = [...s.stagedFiles];
    revoke(stagedFiles[i]!);
    stagedFiles[i] = { ...stagedFiles[i]!, previewUrl };
    set({ stagedFiles });
    return true;
  },
  updateMetadataField: (field, value) => set((s) => ({ metadata: { ...s.metadata, [field]: value } })),
  updateFileMetadataField: (ids, field, value) =>
    set((s) => {
      const fileMetadata = { ...s.fileMetadata };
      for (const id of ids) fileMetadata[id] = { ...fileMetadata[id], [field]: value };
      return { fileMetadata };
    }),
  setDestination: (destinationFolderId, destinationPath, destinationRootId = null) =>
    set({ destinationFolderId, destinationPath, destinationRootId, destinationChosen: true }),
  setPhase: (phase) => set({ phase }),
  setImporting: (isImporting) => set({ isImporting }),
  setImportProgress: (importProgress) => set({ importProgress }),
  setImportMode: (importMode) => {
    try {
      localStorage.setItem(IMPORT_MODE_KEY, importMode);
    } catch {
      // storage full or blocked: the choice still holds for this dialog
    }
    set({ importMode });
  },
  setDeferredThumbnailFlush: (deferredThumbnailFlush) => set({ deferredThumbnailFlush }),
  reset: () => set(initial()),
}));

/** The fields a staged file is imported with: shared ones, then its own. */
export function fieldsOf(s: Pick<StagingData, 'metadata' | 'fileMetadata'>, id: string): StagedFields {
  return { ...s.metadata, ...s.fileMetadata[id] };
}

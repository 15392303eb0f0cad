// The interface's view of library records. Only the documents read from
// stored text are checked at run time; the rest are types.
import { z } from 'zod';

export const HEX_COLOR = z.string().regex(/^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/, 'Invalid hex color');

export const ENTITY_KINDS = [
  'directory', 'file', 'workspace', 'user', 'tag', 'creator',
  'tagHierarchy', 'tagGroup', 'tagLink', 'tagColorGroup', 'linkContainer',
] as const;
export const EntityKind = z.enum(ENTITY_KINDS);
export type EntityKind = z.infer<typeof EntityKind>;

export const FileType = z.enum(['image', 'video', 'document', 'canvas', 'unknown']);
export const FolderSortOrder = z.enum([
  'name-asc', 'name-desc', 'created-asc', 'created-desc', 'updated-asc', 'updated-desc', 'custom',
]);
export const ColorLabel = z.enum([
  'red', 'orange', 'amber', 'yellow', 'lime', 'green', 'emerald', 'teal', 'cyan',
  'blue', 'indigo', 'purple', 'fuchsia', 'pink', 'brown', 'gray', 'white', 'black',
]);
export const PipelineStateName = z.enum(['none', 'scanning', 'thumbs', 'done', 'reconciling']);
export const LinkKind = z.enum(['member-of', 'derived-from', 'placed-in-canvas', 'cross-ref', 'references']);
export const Uuid = z.uuid();
export const IsoDate = z.iso.datetime();

export const UserPreferences = z.object({
  theme: z.enum(['light', 'dark', 'system']).default('system'),
  screenshotHotkey: z.string().nullable().optional(),
  screenshotSavePath: z.string().nullable().optional(),
  closeToTray: z.boolean().default(false),
  autoImportToFolder: z.boolean().default(false),
  autoImportToCanvas: z.boolean().default(false),
  quickPreview: z.boolean().nullable().default(true),
  alwaysPlayGifs: z.boolean().default(true),
  blurNSFW: z.boolean().default(true),
  canvasScrollToZoom: z.boolean().default(true),
  wheelSensitivity: z.number().int().min(25).max(200).default(100),
  canvasAlwaysHighRes: z.boolean().default(false),
  tabBehavior: z.enum(['new', 'preview', 'off']).default('preview'),
  treeIndentMode: z.enum(['decaying', 'flat']).default('decaying'),
  treeIndentSize: z.number().int().min(4).max(24).default(14),
  treeIndentGuides: z.boolean().default(false),
  treeChevronMode: z.enum(['overlay', 'inline']).default('overlay'),
  metadataAutoImport: z.boolean().default(true),
  metadataAutoImportSidecar: z.boolean().default(true),
  diskOptimization: z.enum(['auto', 'ssd', 'hdd']).default('auto'),
  onboardingCompleted: z.boolean().default(false),
  searchIncludeInferred: z.boolean().default(true),
  metadataSectionOrder: z.array(z.string()).optional(),
  metadataSectionCollapsed: z.array(z.string()).optional(),
});
export type UserPreferences = z.infer<typeof UserPreferences>;

export function defaultPreferences(): UserPreferences {
  return UserPreferences.parse({});
}

export type Theme = UserPreferences['theme'];

interface Base {
  id: string;
  createdAt: string;
  updatedAt: string;
  deletedAt?: string | null;
}

export interface User extends Base {
  kind: 'user';
  name: string;
  username: string;
  description?: string | null;
  preferences: UserPreferences;
}

export interface Workspace extends Base {
  kind: 'workspace';
  userId: string;
  name: string;
  rootPath: string;
  dataPath?: string | null;
  roots?: string | null;
  description?: string | null;
  directoryCount?: number;
  fileCount?: number;
  folderSortOrder?: z.infer<typeof FolderSortOrder>;
  customFolderOrder?: string | null;
  folderSortOrders?: string | null;
  gridSettings?: string | null;
  smartFolders?: string | null;
  defaultImportFolderId?: string | null;
  lastSyncedAt?: string | null;
  pipelineState?: z.infer<typeof PipelineStateName> | null;
}

/** Any entity as the back end sends it; screens narrow by `kind`. */
export interface Entity extends Partial<Base> {
  id: string;
  kind: string;
  workspaceId?: string;
  parentId?: string | null;
  rootId?: string | null;
  path?: string;
  name?: string;
  fileType?: string;
  metadataPreset?: string | null;
  [key: string]: unknown;
}

const InferredTag = z.object({ t: z.string(), c: z.number(), s: z.array(z.string()).default([]) });
export type InferredTag = z.infer<typeof InferredTag>;

/** Entries that fail are dropped; unreadable text gives []. */
export function parseInferredTags(text: string | null | undefined): InferredTag[] {
  if (!text) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: InferredTag[] = [];
  for (const entry of value) {
    const parsed = InferredTag.safeParse(entry);
    if (parsed.success) out.push(parsed.data);
  }
  return out;
}

export const TagHierarchyStructure = z.object({
  nodes: z.record(z.string(), z.string().nullable()),
  childOrder: z.record(z.string(), z.array(z.string())),
});

const EmojiChar = z.string().min(1).max(16);
export const FolderCustomization = z.looseObject({
  icon: z
    .union([z.object({ mode: z.literal('cover') }), z.object({ mode: z.literal('emoji'), char: EmojiChar })])
    .optional(),
  background: z.enum(['colorLabel', 'image']).optional(),
  emojiChar: EmojiChar.optional(),
  groupViewMode: z.enum(['collapsed', 'grouped', 'default']).optional(),
});

export const DirectoryPreferences = z.object({
  gridSettings: z
    .object({
      imageSize: z.number().optional(),
      gap: z.number().optional(),
      padding: z.number().optional(),
      layoutMode: z.enum(['vertical', 'horizontal', 'justified']).optional(),
      captionFields: z.array(z.enum(['name', 'path', 'dimensions', 'fileSize', 'itemCount'])).optional(),
    })
    .optional(),
  sortOrder: FolderSortOrder.optional(),
  quickPreview: z.boolean().optional(),
  subfolderDepth: z.number().int().min(0).max(99).optional(),
  subfolderInGrid: z.boolean().optional(),
  subfolderInSearch: z.boolean().optional(),
});

export const PresetFields = z.object({
  description: z.string().nullable().optional(),
  notes: z.string().nullable().optional(),
  contentTags: z.string().nullable().optional(),
  favourite: z.boolean().nullable().optional(),
  isNSFW: z.boolean().nullable().optional(),
  rating: z.number().min(1).max(5).nullable().optional(),
  sourceName: z.string().nullable().optional(),
  sourceUrl: z.string().nullable().optional(),
  creator: z.string().nullable().optional(),
  colorLabel: ColorLabel.nullable().optional(),
  customMetadata: z.string().nullable().optional(),
});

export const MetadataPreset = z.object({
  fields: PresetFields,
  mergeMode: z.enum(['fill', 'overwrite']),
  enabled: z.boolean().default(true),
});
export type MetadataPreset = z.infer<typeof MetadataPreset>;

// Command calls with timing and logging, and the entity encoding on the way
// out and decoding on the way in.
import { invoke } from '../../platform/invoke';
import type { CommandArgs, CommandName } from '../../platform/commands.generated';
import { logger } from '../logger';
import { UserPreferences, defaultPreferences, type Entity } from '../schema';

export const JSON_TEXT_FIELDS = [
  'preferences', 'customFolderOrder', 'folderSortOrders', 'gridSettings', 'contentTags',
  'customMetadata', 'metadataPreset', 'directoryPreferences', 'smartFolders', 'imageAdjustments',
  'colorPalette',
] as const;

export function formatDuration(ms: number): string {
  return ms < 1 ? '<1ms' : `${ms.toFixed(1)}ms`;
}

function resultSuffix(result: unknown): string {
  if (Array.isArray(result)) return ` → ${result.length} rows`;
  if (typeof result === 'number') return ` → ${result}`;
  if (result === null) return ' → miss';
  if (typeof result === 'object') return ' → hit';
  return '';
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Runs one command, logging its duration; failures are logged and rethrown unchanged. */
export async function invokeLogged<T, N extends CommandName = CommandName>(command: N, args: CommandArgs<N> = {} as CommandArgs<N>, label?: string, signal?: AbortSignal): Promise<T> {
  const started = performance.now();
  const head = (): string => `[DB][${formatDuration(performance.now() - started)}][${command}] ${label ? label + ' ' : ''}`;
  try {
    const result = await (signal ? invoke<T, N>(command, args, { signal }) : invoke<T, N>(command, args));
    logger.debug(head() + resultSuffix(result));
    return result;
  } catch (error) {
    if (signal?.aborted) { logger.debug(head() + 'cancelled'); throw error; }
    logger.error(head() + 'FAILED — ' + errorText(error));
    throw error;
  }
}

/** Replaces each JSON-document field that is not text yet by its JSON text (in place). */
export function encodeEntity<T extends Record<string, unknown>>(entity: T): T {
  const record = entity as Record<string, unknown>;
  for (const field of JSON_TEXT_FIELDS) {
    const value = record[field];
    if (value !== undefined && value !== null && typeof value !== 'string') record[field] = JSON.stringify(value);
  }
  return entity;
}

/** Validated preferences, or the defaults when missing or invalid. */
export function decodePreferences(value: unknown): UserPreferences {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return defaultPreferences();
  const parsed = UserPreferences.safeParse(value);
  if (parsed.success) return parsed.data;
  console.warn('[parseJsonBlobFields] preferences failed schema validation, using defaults');
  return defaultPreferences();
}

/**
 * Decodes one entity as it came from the back end. The parsed answer is ours
 * alone, so it is changed in place rather than copied.
 */
export function decodeEntity<T>(entity: T): T {
  if (entity === null || typeof entity !== 'object') return entity;
  const record = entity as Record<string, unknown>;
  const text = record.preferences;
  if (typeof text === 'string' && text !== '') {
    try {
      record.preferences = JSON.parse(text) as unknown;
    } catch {
      // leave the text
    }
  }
  if (record.kind === 'user') record.preferences = decodePreferences(record.preferences);
  return entity;
}

export function decodeList<T>(value: unknown): T[] {
  if (!Array.isArray(value)) return [];
  for (const item of value) decodeEntity(item);
  return value as T[];
}

export function nowIso(): string {
  return new Date().toISOString();
}

export function newId(): string {
  return crypto.randomUUID().toLowerCase();
}

/** A complete new entity of `kind` from the caller's fields, encoded for sending. */
export function buildNewEntity(
  kind: string,
  fields: Record<string, unknown>,
  fixed: Record<string, unknown> = {},
): Entity {
  const now = nowIso();
  const entity: Record<string, unknown> = { ...fields, ...fixed };
  entity.id = typeof fields.id === 'string' && fields.id !== '' ? fields.id : newId();
  entity.kind = kind;
  entity.createdAt = typeof fields.createdAt === 'string' ? fields.createdAt : now;
  entity.updatedAt = typeof fields.updatedAt === 'string' ? fields.updatedAt : now;
  return encodeEntity(entity) as Entity;
}

export type PathFilter = null | string | { $prefix: string };
export interface EntityFilter {
  workspaceId?: string;
  userId?: string;
  parentId?: string | null;
  rootId?: string | null;
  path?: PathFilter;
  name?: string | null;
  kind?: string;
  fileType?: string;
  deletedAt?: null | { $notNull: true };
  ids?: string[];
  includeDeleted?: boolean;
}

const PLAIN_FILTER_KEYS = ['workspaceId', 'userId', 'parentId', 'rootId', 'path', 'name', 'kind', 'fileType'] as const;

export function normalizeFilter(filter: Record<string, unknown>): EntityFilter {
  const out: Record<string, unknown> = {};
  for (const key of PLAIN_FILTER_KEYS) {
    if (key in filter && filter[key] !== undefined) out[key] = filter[key];
  }
  if ('deletedAt' in filter) {
    const d = filter.deletedAt as unknown;
    if (d === null) out.deletedAt = null;
    else if (typeof d === 'object' && (d as Record<string, unknown>).$notNull === true) out.deletedAt = { $notNull: true };
  }
  if (Array.isArray(filter.ids)) out.ids = filter.ids;
  if ('includeDeleted' in filter && filter.includeDeleted !== undefined) out.includeDeleted = Boolean(filter.includeDeleted);
  return out as EntityFilter;
}

export function describeFilter(filter: Record<string, unknown>): string {
  const parts: string[] = [];
  for (const [key, value] of Object.entries(filter)) {
    if (value === undefined) continue;
    if (value !== null && typeof value === 'object') {
      const v = value as Record<string, unknown>;
      if ('$prefix' in v) parts.push(`${key}~${String(v.$prefix)}`);
      else if ('$notNull' in v) parts.push(`${key}!=null`);
      else parts.push(`${key}={..}`);
    } else {
      parts.push(`${key}=${String(value)}`);
    }
  }
  return parts.join(' ');
}

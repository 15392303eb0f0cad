// Pending edits of one entity's metadata fields, written together. An edit
// back to the value the entity had when opened drops out again; edits left
// behind when the entity changes or the panel closes are saved in the background.
// Each edit belongs to the entity shown when it started: the functions handed
// out are bound to it, so an edit that finishes later (a tag still being found
// or created) is written to that entity, whatever is shown by then.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getDbSyncNative, type NativeDbFacade } from '../../libs/db/facade';
import { invalidateSearchRefresh } from '../../libs/db/invalidate';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { toast } from '../../ui/toast';

export type SaveStatus = 'idle' | 'saving' | 'saved';
export const SAVED_MS = 1000;

type Updates = Record<string, unknown>;

const isEmpty = (v: unknown) => v === null || v === undefined || v === '' || v === '[]' || (Array.isArray(v) && v.length === 0);

/** Same value for the form: empties are equal to each other, the rest by their JSON. */
export function sameFieldValue(a: unknown, b: unknown): boolean {
  if (isEmpty(a) && isEmpty(b)) return true;
  if (a === b) return true;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

/** The facade, or the failure the caller reports. */
function readyDb(get: () => NativeDbFacade | null): NativeDbFacade {
  const db = get();
  if (!db) throw new Error('DB not ready');
  return db;
}

export interface MetadataAutoSave {
  updateField: (field: string, value: unknown) => void;
  save: () => Promise<void>;
  saveNow: (patch?: Updates) => Promise<void>;
  discard: () => void;
  isDirty: boolean;
  saveStatus: SaveStatus;
  resetKey: number;
  pendingUpdates: Updates;
}

export function useMetadataAutoSave({ entity, getDb = getDbSyncNative }: { entity: Entity | null | undefined; getDb?: () => NativeDbFacade | null }): MetadataAutoSave {
  const qc = useQueryClient();
  const [pending, setPending] = useState<Updates>({});
  const [saveStatus, setSaveStatus] = useState<SaveStatus>('idle');
  const [resetKey, setResetKey] = useState(0);
  const pendingRef = useRef<Updates>({});
  const baseline = useRef<Entity | null>(entity ?? null);
  const current = useRef<Entity | null>(entity ?? null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  const id = entity?.id ?? null;
  // The latest copy of each entity left, with what was written to it since, so
  // a late edit does not write back an older copy over those fields.
  const leftCopies = useRef(new Map<string, Entity>());

  const setBoth = useCallback((next: Updates) => {
    pendingRef.current = next;
    if (mounted.current) setPending(next);
  }, []);

  // A newer copy of the same entity (a refetch) becomes the object written to.
  if (entity && current.current?.id === entity.id) current.current = entity;

  const write = useCallback(async (target: Entity, updates: Updates): Promise<Entity> => {
    const db = readyDb(getDb);
    const saved = await db.update.any({ ...target, ...updates } as Entity);
    invalidateSearchRefresh(qc);
    return saved;
  }, [getDb, qc]);

  // Leaving an entity (another one, or none) saves what it still had pending.
  const flush = useCallback((target: Entity | null, updates: Updates) => {
    if (!target || Object.keys(updates).length === 0) return;
    leftCopies.current.set(target.id, { ...target, ...updates } as Entity);
    write(target, updates).then(
      () => toast.success('Changes saved'),
      (error: unknown) => {
        logger.error('[Metadata] Save failed:', error);
        toast.error('Failed to save changes');
      },
    );
  }, [write]);

  useEffect(() => {
    const left = current.current;
    const leftPending = pendingRef.current;
    if (left && left.id !== id) {
      leftCopies.current.set(left.id, left);
      flush(left, leftPending);
    }
    baseline.current = entity ?? null;
    current.current = entity ?? null;
    setBoth({});
    // Only a change of id counts as switching.
  }, [id]);

  const flushRef = useRef(flush);
  flushRef.current = flush;
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (savedTimer.current) clearTimeout(savedTimer.current);
      flushRef.current(current.current, pendingRef.current);
      pendingRef.current = {};
    };
  }, []);

  /** The entity an edit started for, while it is no longer the one shown (or the panel closed): else null. */
  const leftSubject = useCallback((subject: string | null): Entity | null => {
    if (subject === null) return null;
    const shown = current.current?.id === subject ? current.current : null;
    if (mounted.current && shown) return null;
    return leftCopies.current.get(subject) ?? shown;
  }, []);

  const updateField = useCallback((field: string, value: unknown) => {
    // An edit that arrives after its entity was left (a tag created meanwhile)
    // still belongs to the entity it was typed for.
    const left = leftSubject(id);
    if (left || !mounted.current) {
      flushRef.current(left, { [field]: value });
      return;
    }
    const next = { ...pendingRef.current };
    const opened = (baseline.current as Record<string, unknown> | null)?.[field];
    if (sameFieldValue(value, opened)) delete next[field];
    else next[field] = value;
    setBoth(next);
  }, [setBoth, leftSubject, id]);

  const run = useCallback(async (updates: Updates, subject: string | null) => {
    const left = leftSubject(subject);
    if (left) {
      flushRef.current(left, updates);
      return;
    }
    const target = current.current;
    if (!target || target.id !== subject || Object.keys(updates).length === 0) return;
    setSaveStatus('saving');
    try {
      const saved = await write(target, updates);
      // Edits made while the write ran stay pending.
      const rest: Updates = {};
      for (const [k, v] of Object.entries(pendingRef.current)) if (!(k in updates) || !sameFieldValue(updates[k], v)) rest[k] = v;
      const adopted = { ...target, ...updates, ...saved } as Entity;
      if (current.current?.id === target.id) {
        baseline.current = adopted;
        current.current = adopted;
        setBoth(rest);
      } else leftCopies.current.set(target.id, { ...(leftCopies.current.get(target.id) ?? adopted), ...updates, ...saved } as Entity);
      if (!mounted.current) return;
      setSaveStatus('saved');
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => { if (mounted.current) setSaveStatus('idle'); }, SAVED_MS);
      toast.success('Changes saved');
    } catch (error) {
      logger.error('[Metadata] Save failed:', error);
      if (mounted.current) setSaveStatus('idle');
      toast.error('Failed to save');
    }
  }, [setBoth, write, leftSubject]);

  const save = useCallback(() => run({ ...pendingRef.current }, id), [run, id]);
  // A patch whose entity was left meanwhile is written to that entity alone, without the shown one's edits.
  const saveNow = useCallback((patch: Updates = {}) => run(leftSubject(id) ? patch : { ...pendingRef.current, ...patch }, id), [run, id, leftSubject]);
  const discard = useCallback(() => {
    setBoth({});
    setResetKey((k) => k + 1);
  }, [setBoth]);

  return { updateField, save, saveNow, discard, isDirty: Object.keys(pending).length > 0, saveStatus, resetKey, pendingUpdates: pending };
}

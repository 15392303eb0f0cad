// React access to the facade and the cache.
import { keepPreviousData, useQuery, type QueryKey, type UseQueryResult } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { logger } from '../logger';
import { getDbNative, getDbSyncNative, switchWorkspaceNative, type NativeDbFacade } from './facade';
import { queryKeys } from './queryKeys';
import type { Entity, User, Workspace } from '../schema';

export function useDb() {
  const [db, setDb] = useState<NativeDbFacade | null>(getDbSyncNative());
  useEffect(() => {
    let live = true;
    getDbNative().then((built) => live && setDb(built), () => undefined);
    return () => {
      live = false;
    };
  }, []);
  return { db, isReady: db !== null, switchToWorkspace: switchWorkspaceNative };
}

export function useDbQuery<T>(o: { queryKey: QueryKey; queryFn: (db: NativeDbFacade) => Promise<T>; enabled?: boolean; keepPreviousData?: boolean }): UseQueryResult<T> {
  const { db } = useDb();
  return useQuery({
    queryKey: o.queryKey,
    queryFn: () => o.queryFn(db!),
    enabled: db !== null && (o.enabled ?? true),
    structuralSharing: false,
    placeholderData: o.keepPreviousData ? keepPreviousData : undefined,
  }) as UseQueryResult<T>;
}

export function useUsers() {
  return useDbQuery<User[]>({
    queryKey: queryKeys.users(),
    queryFn: async (db) => {
      logger.info('LOOKING FOR USER');
      const users = await db.get.many.user();
      logger.info('users', users);
      return users;
    },
  });
}

export function useWorkspacesByUser(userId: string | undefined) {
  return useDbQuery<Workspace[]>({
    queryKey: queryKeys.workspacesByUser(userId ?? ''),
    queryFn: (db) => db.get.many.workspace({ userId }),
    enabled: !!userId,
  });
}

export function useWorkspaceCount(userId: string) {
  return useDbQuery<number>({ queryKey: queryKeys.workspaceCount(userId), queryFn: (db) => db.count.workspace({ userId }) });
}

const byName = new Intl.Collator();
const NONE: never[] = [];

/** Sorts a fetched list by name, in place: the answer is ours and is cached sorted. */
export function sortByName<T extends { name?: unknown }>(list: T[]): T[] {
  return list.sort((a, b) => byName.compare(typeof a.name === 'string' ? a.name : '', typeof b.name === 'string' ? b.name : ''));
}

const sortedFetch = <T extends { name?: unknown }>(fetcher: (db: NativeDbFacade) => Promise<T[]>) =>
  async (db: NativeDbFacade): Promise<T[]> => sortByName(await fetcher(db));

export function useSortedByName<T extends { name?: unknown }>(o: { queryKey: QueryKey; fetcher: (db: NativeDbFacade) => Promise<T[]>; enabled?: boolean }): T[] {
  const { data } = useDbQuery<T[]>({
    queryKey: o.queryKey,
    queryFn: sortedFetch(o.fetcher),
    enabled: o.enabled ?? true,
  });
  return data && data.length > 0 ? data : NONE;
}

const workspaceTags = (workspaceId: string | null | undefined) => ({
  queryKey: queryKeys.tagsByWorkspace(workspaceId ?? ''),
  fetcher: (db: NativeDbFacade) => db.get.many.tag({ workspaceId }),
  enabled: !!workspaceId,
});

export function useWorkspaceTags(workspaceId: string | null | undefined): Entity[] {
  return useSortedByName<Entity>(workspaceTags(workspaceId));
}

/** Keeps the tag lookup on the current workspace: emptied on a switch, filled once its tags load. */
export function useTagLookupSync(workspaceId: string | null | undefined): void {
  const { queryKey, fetcher, enabled } = workspaceTags(workspaceId);
  const { data, isSuccess } = useDbQuery<Entity[]>({ queryKey, queryFn: sortedFetch(fetcher), enabled });
  useEffect(() => {
    tagLookupStore.getState().reset();
  }, [workspaceId]);
  useEffect(() => {
    if (enabled && isSuccess && data) tagLookupStore.getState().setTags(data);
  }, [enabled, isSuccess, data, workspaceId]);
}

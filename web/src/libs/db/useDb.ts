// React access to the facade and the cache.
import { keepPreviousData, useQuery, type QueryKey, type UseQueryResult } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { logger } from '../logger';
import { getDbNative, getDbSyncNative, switchWorkspaceNative, type NativeDbFacade } from './facade';
import { queryKeys } from './queryKeys';
import type { User, Workspace } from '../schema';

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

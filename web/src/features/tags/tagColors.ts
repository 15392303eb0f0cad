// Colour groups recolour their member tags everywhere a chip shows them.
import { useEffect } from 'react';
import { create } from 'zustand';
import { queryKeys } from '../../libs/db/queryKeys';
import { useDbQuery } from '../../libs/db/useDb';
import type { Entity } from '../../libs/schema';
import { buildColorOverrides, type TagColors } from './tagNames';

interface TagColorOverrideStore {
  overridesByTagId: ReadonlyMap<string, TagColors>;
  version: number;
  syncOverrides: (colorGroups: readonly Entity[]) => void;
}

export const tagColorOverrideStore = create<TagColorOverrideStore>((set, get) => ({
  overridesByTagId: new Map(),
  version: 0,
  syncOverrides: (colorGroups) => set({ overridesByTagId: buildColorOverrides(colorGroups, get().overridesByTagId), version: get().version + 1 }),
}));

const own = (tag: Entity): TagColors => ({
  backgroundColor: typeof tag.backgroundColor === 'string' ? tag.backgroundColor : '',
  textColor: typeof tag.textColor === 'string' ? tag.textColor : '',
});

export function effectiveTagColors(tag: Entity): TagColors {
  return tagColorOverrideStore.getState().overridesByTagId.get(tag.id) ?? own(tag);
}

/** The colours a chip shows, redrawn when a colour group changes. */
export function useEffectiveTagColors(tag: Entity): TagColors {
  const override = tagColorOverrideStore((s) => s.overridesByTagId.get(tag.id));
  return override ?? own(tag);
}

const NONE: Entity[] = [];

/** Keeps the override store in step with the workspace's colour groups. */
export function useSyncTagColorOverrides(workspaceId: string | undefined): void {
  const groups = useDbQuery<Entity[]>({
    queryKey: queryKeys.tagColorGroupsByWorkspace(workspaceId ?? ''),
    queryFn: (db) => db.get.many.tagColorGroup({ workspaceId }),
    enabled: Boolean(workspaceId),
  });
  const data = groups.data ?? NONE;
  useEffect(() => tagColorOverrideStore.getState().syncOverrides(data), [data]);
}

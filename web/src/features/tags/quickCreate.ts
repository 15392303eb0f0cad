// Creating a tag straight from the editor, or finding the one that already has the name.
import { useCallback } from 'react';
import { useDb } from '../../libs/db/useDb';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';
import { sanitizeTagName } from './tagNames';

export function useQuickCreateTag(): (name: string) => Promise<Entity | null> {
  const { db } = useDb();
  const user = userStore((s) => s.user);
  const workspace = workspaceStore((s) => s.workspace);
  return useCallback(async (raw: string) => {
    if (!db || !user || !workspace) return null;
    const name = sanitizeTagName(raw);
    if (name === '') {
      toast.error('That tag name has no usable characters');
      return null;
    }
    try {
      const found = await db.get.many.tag({ workspaceId: workspace.id, name });
      if (found.length > 0) return found[0]!;
      const tag = await db.create.tag({ name, backgroundColor: '#808080', textColor: '#ffffff', weight: 0, workspaceId: workspace.id, userId: user.id });
      if (!tag) throw new Error('the tag was not created');
      toast.success(`Tag "${name}" created`);
      return tag;
    } catch (error) {
      logger.error('Failed to quick-create tag:', error);
      toast.error('Failed to create tag');
      return null;
    }
  }, [db, user, workspace]);
}

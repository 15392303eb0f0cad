// The Auto Tagger's output in the right sidebar: the suggestion actions of one
// item and the wipe, for one item or a selection.
import { useMemo } from 'react';
import { aiClearInferred, aiDeleteInferredTag, aiSaveReview } from '../../libs/db/operations';
import { kindOf } from '../../libs/db/invalidate';
import type { Entity } from '../../libs/schema';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { confirmDialog } from '../../shared/items/dialogs';
import { searchableLines, type InferredSuggestionsProps } from '../tags';
import { plural } from './bulkModel';

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** Asks first; true when the user confirmed and the wipe ran. */
async function confirmWipe(text: string, workspaceId: string, ids: string[], kinds: Parameters<typeof aiClearInferred>[2]): Promise<number | null> {
  const ok = await confirmDialog({ title: 'Wipe auto tags?', text, confirmLabel: 'Wipe auto tags' });
  if (!ok) return null;
  try {
    return await aiClearInferred(workspaceId, ids, kinds);
  } catch (e) {
    toast.error(errorText(e));
    return null;
  }
}

export async function wipeItemAutoTags(entity: Entity): Promise<void> {
  const ws = workspaceStore.getState().workspace?.id ?? String(entity.workspaceId ?? '');
  const n = await confirmWipe(
    `Removes every tag, description, and recognized text the Auto Tagger generated for "${String(entity.name ?? '')}", and drops it from search by meaning. Your own tags and notes stay. This can't be undone, but re-running the tagger regenerates it.`,
    ws, [entity.id], [kindOf(entity)],
  );
  if (n !== null) toast.success('Auto tags wiped');
}

export async function wipeSelectionAutoTags(workspaceId: string, ids: string[], selectedCount: number): Promise<void> {
  const n = await confirmWipe(
    `Removes every tag, description, and recognized text the Auto Tagger generated for the ${plural(selectedCount, 'selected item')}, and drops them from search by meaning. Your own tags and notes stay. This can't be undone, but re-running the tagger regenerates them.`,
    workspaceId, ids, ['file', 'canvas', 'directory'],
  );
  if (n === null) return;
  toast.success(n === 0 ? 'No auto-tagged content to wipe' : `Auto tags wiped from ${plural(n, 'item')}`);
}

export function WipeAutoTags({ note, onWipe, disabled }: { note: string; onWipe: () => void; disabled?: boolean }) {
  return (
    <div className="details-stack">
      <div className="details-actions"><FButton size="sm" variant="danger" text="Wipe auto tags" disabled={disabled} onClick={onWipe} /></div>
      <p className="details-note">{note}</p>
    </div>
  );
}

type Actions = Omit<InferredSuggestionsProps, 'entity' | 'appliedTagNames' | 'showHeading'>;

/** The suggestion panel's callbacks for one item; `applyTag` finds or creates the tag and saves it on the item. */
export function useSuggestionActions(entity: Entity, o: { useDescription: (text: string) => void; applyTag: (name: string) => Promise<void> }): Actions {
  return useMemo(() => {
    const ws = workspaceStore.getState().workspace?.id ?? String(entity.workspaceId ?? '');
    const kind = kindOf(entity);
    const lines = searchableLines(entity.inferredTagsText);
    const has = (name: string) => lines.some((l) => l.toLowerCase() === name.toLowerCase());
    const report = (p: Promise<void>) => { p.catch((e: unknown) => toast.error(errorText(e))); };
    const save = (selectedTags: string[], ocrText: string | null = textOrNull(entity.inferredOcrText)) => report(aiSaveReview({
      workspaceId: ws, entityId: entity.id, selectedTags, description: textOrNull(entity.inferredDescription), ocrText,
    }, kind));
    return {
      onUseDescription: o.useDescription,
      onApplyTag: (name) => report(o.applyTag(name)),
      onPromoteToSearchable: (name) => { if (!has(name)) save([...lines, name]); },
      onDemote: (name) => save(lines.filter((l) => l.toLowerCase() !== name.toLowerCase())),
      onDeleteInferred: (tag) => report(aiDeleteInferredTag({ workspaceId: ws, entityId: entity.id, tag }, kind)),
      onSaveOcrText: (text) => save(lines, text),
      onWipeAll: () => void wipeItemAutoTags(entity),
    };
  }, [entity, o.useDescription, o.applyTag]);
}

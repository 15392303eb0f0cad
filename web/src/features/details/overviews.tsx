// The right sidebar's overviews of the Trash, All Content and a smart folder.
// Reads that fail leave their counts at zero.
import type { ReactNode } from 'react';
import { useMemo } from 'react';
import { queryKeys } from '../../libs/db/queryKeys';
import { useDbQuery } from '../../libs/db/useDb';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { aiApi } from '../../libs/aiApi';
import type { SmartFolder } from '../../libs/folderSettings';
import { LIGHT_PROJECTION, useSmartFolders } from '../../libs/useFolderSettings';
import { previewStore } from '../../stores/previewStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { openConfirmDialog } from '../../ui/ConfirmDialog';
import { FButton } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { ItemDetailsPanel } from './ItemDetailsPanel';
import { localDate, useDashboardStats } from '../inspector';
import { describeSearchFilter, mergeSearchFilters, parseSearchQuery } from '../../libs/search/query';
import { SEMANTIC_SMART_FOLDER_CAP, useSemanticAvailability } from '../search';
import { readStoredRules, useShownResultCount } from '../smart-folders';
import { emptyTrash, emptyTrashQuestion, folderCoverIds, keptMessage, TRASH_FIELDS, trashCounts } from '../../shared/items/emptyTrash';
import './overviews.css';
import { formatCount } from '../../libs/format';

function Overview({ title, subtitle, note, rows, testId, children }: {
  title: string; subtitle: ReactNode; note?: string; rows: Array<[string, ReactNode]>; testId: string; children?: ReactNode;
}) {
  return (
    <div className="overview" data-testid={testId}>
      <header className="overview__head">
        <h2 className="overview__title" title={title}>{title}</h2>
        <div className="overview__sub">{subtitle}</div>
        {note && <p className="overview__note">{note}</p>}
      </header>
      <hr className="overview__divider" />
      <section aria-label="Overview">
        <h3 className="overview__section">Overview</h3>
        <dl className="overview__rows">
          {rows.map(([label, value]) => (
            <div key={label} className="overview__row" data-row={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </section>
      {children}
    </div>
  );
}

/** The previewed item (single or carousel member), if any. */
function usePreviewedId(): string | null {
  return previewStore((s) => (s.carousel ? s.carousel.ids[s.carousel.index] ?? null : s.previewId));
}

const number = (n: number) => formatCount(n);

/** The trash read light, its counts, and the thumbnail extensions of its folders' covers. */
export function useTrashOverview(workspaceId: string | undefined) {
  const ws = workspaceId ?? '';
  const trash = useDbQuery<Entity[]>({
    queryKey: queryKeys.trash(ws),
    enabled: Boolean(ws),
    queryFn: (db) => db.get.many.trash(ws, TRASH_FIELDS),
  });
  const items = trash.data;
  const counts = useMemo(() => trashCounts(items ?? []), [items]);
  const coverIds = useMemo(() => folderCoverIds(items ?? []), [items]);
  const covers = useDbQuery<Record<string, string>>({
    queryKey: queryKeys.coverExtMap(ws, coverIds.join(',')),
    enabled: Boolean(ws) && coverIds.length > 0,
    queryFn: (db) => db.getThumbnailExts(coverIds),
  });
  return { counts, coverExts: covers.data ?? {}, isLoading: trash.isLoading };
}

export function TrashOverview() {
  const workspace = workspaceStore((s) => s.workspace);
  const { counts } = useTrashOverview(workspace?.id);
  const ask = () => {
    if (!workspace) return;
    openConfirmDialog({
      title: 'Empty Trash?',
      description: emptyTrashQuestion(counts.total),
      confirmLabel: 'Empty Trash',
      onConfirm: async () => {
        try {
          const { kept } = await emptyTrash(workspace);
          if (kept > 0) toast.error(keptMessage(kept));
          else toast.success('Trash emptied');
        } catch (error) {
          // The confirmation stays open for another try.
          logger.error('[Trash] Empty Trash failed:', error);
          throw error;
        }
      },
    });
  };
  return (
    <Overview testId="trash-overview" title="Trash bin" subtitle="Files marked as soft delete"
      note="Deleting files in the Trash will permanently delete it from your disk"
      rows={[['Total Items', number(counts.total)], ['Folders', number(counts.folders)], ['Images', number(counts.images)], ['Canvases', number(counts.canvases)]]}>
      {counts.total > 0 && (
        <div className="overview__actions">
          <FButton size="sm" variant="danger" text="Empty Trash" onClick={ask} />
        </div>
      )}
    </Overview>
  );
}

export function AllContentOverview() {
  const previewed = usePreviewedId();
  const workspace = workspaceStore((s) => s.workspace);
  const stats = useDashboardStats(workspace?.id);
  if (previewed) return <ItemDetailsPanel key={previewed} path="" name="" fileId={previewed} />;
  const images = stats.data?.images ?? 0;
  const canvases = stats.data?.canvases ?? 0;
  // Folders counted live; the workspace row's stored total only until then.
  const folders = stats.data?.folders ?? (Number(workspace?.directoryCount) || 0);
  return (
    <Overview testId="all-content-overview" title="All Content" subtitle="Everything in your workspace"
      rows={[['Total Items', number(images + canvases + folders)], ['Folders', number(folders)], ['Images', number(images)]]} />
  );
}

/** How many results the smart folder's stored search gives, as its page runs it. */
function useSmartFolderResults(sf: SmartFolder | undefined) {
  const ws = workspaceStore((s) => s.workspace?.id);
  const rules = useMemo(() => (sf ? readStoredRules(sf) : null), [sf]);
  const parsed = useMemo(() => parseSearchQuery(rules?.query ?? ''), [rules]);
  const filters = useMemo(() => mergeSearchFilters(parsed.filters, rules?.filters ?? []), [parsed, rules]);
  const semantic = useSemanticAvailability(ws);
  const text = parsed.query.trim();
  const meaning = Boolean(rules?.semantic) && semantic.available && text.length >= 2;
  const sort = parsed.sortOverride ?? rules?.sort ?? null;
  return useDbQuery<number>({
    queryKey: queryKeys.search({ smartFolderOverview: sf?.id ?? '', query: parsed.query, filters, sort, meaning }),
    // One ranked by meaning waits to know whether that search is there.
    enabled: Boolean(ws && rules && sort) && !(rules?.semantic && semantic.isLoading),
    queryFn: async (db) => {
      if (!meaning) return (await db.search(parsed.query, filters, sort!, ws!, null, LIGHT_PROJECTION)).length;
      // A failing search by meaning finds nothing, as on the page.
      const ids = await aiApi.semanticSearch(ws!, text, SEMANTIC_SMART_FOLDER_CAP).then((hits) => hits.map((h) => h.id), () => [] as string[]);
      return (await db.search('', filters, sort!, ws!, { ids }, LIGHT_PROJECTION)).length;
    },
  });
}

export function SmartFolderOverview({ smartFolderId }: { smartFolderId: string | null }) {
  const previewed = usePreviewedId();
  const list = useSmartFolders();
  const sf = list.find((f) => f.id === smartFolderId);
  const results = useSmartFolderResults(sf);
  // The page's grid, while it shows this smart folder, is the count the user sees.
  const shown = useShownResultCount(smartFolderId);
  if (previewed) return <ItemDetailsPanel key={previewed} path="" name="" fileId={previewed} />;
  if (!sf) return <p className="details-empty" data-testid="smart-folder-overview-missing">Smart folder not found</p>;
  const rules = readStoredRules(sf);
  const rows: Array<[string, ReactNode]> = [['Results', number(shown ?? results.data ?? 0)]];
  if (rules.query.trim() !== '') rows.push(['Query', rules.query]);
  if (rules.filters.length > 0) {
    rows.push(['Filters', <ul className="overview__lines">{rules.filters.map((f, i) => <li key={`${f.type}-${i}`}>{describeSearchFilter(f)}</li>)}</ul>]);
  }
  rows.push(['Created', localDate(sf.createdAt)], ['Updated', localDate(sf.updatedAt)]);
  return (
    <Overview testId="smart-folder-overview" title={sf.name}
      subtitle={<>Smart folder{rules.semantic && <span className="overview__tag">Ranked by meaning</span>}</>}
      rows={rows} />
  );
}

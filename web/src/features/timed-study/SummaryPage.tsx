// The end of a study: what was viewed, for how long, and a new start.
import { useCallback, useMemo, useState } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { thumbnailUrl } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { ItemGrid } from '../grid';
import type { GridItem } from '../../shared/grid/types';
import { imageUrls } from '../viewer';
import { formatMs } from './pool';
import { studyEnv, timedStudyStore } from './store';

export const ENCOURAGEMENTS = ['Great work!', 'Nice session!', 'Keep it up!', 'Well done!', 'Solid practice!', 'Every session counts!'] as const;

const side = (v: unknown) => (typeof v === 'number' && v > 0 ? v : 200);

/** Viewed images as tiles; an image seen twice gets a tile each, told apart by a suffix on the id. */
export function summaryItems(viewed: readonly Entity[], thumb: (e: Entity) => string, full: (e: Entity) => string): GridItem[] {
  const seen = new Map<string, number>();
  return viewed.map((e) => {
    const n = seen.get(e.id) ?? 0;
    seen.set(e.id, n + 1);
    return { type: 'image', id: n === 0 ? e.id : `${e.id}#${n}`, width: side(e.width), height: side(e.height), url: thumb(e), originalUrl: full(e), data: e };
  });
}

export function SummaryPage() {
  const workspace = workspaceStore((s) => s.workspace);
  const viewed = timedStudyStore((s) => s.imagesViewed);
  const startedAt = timedStudyStore((s) => s.startedAt);
  const [cheer] = useState(() => ENCOURAGEMENTS[Math.floor(studyEnv.random() * ENCOURAGEMENTS.length) % ENCOURAGEMENTS.length]!);
  const [total] = useState(() => (startedAt === null ? 0 : Math.max(0, studyEnv.now() - startedAt)));
  const items = useMemo(() => {
    if (!workspace) return [];
    const data = dataRootOf(workspace);
    return summaryItems(viewed, (e) => imageUrls(e, workspace).thumb ?? thumbnailUrl(data, e.id, 'webp'), (e) => imageUrls(e, workspace).full);
  }, [viewed, workspace]);
  const nav = useAppNavigation();
  const open = useCallback((_id: string, item: GridItem | undefined) => {
    const e = item?.data as Entity | undefined;
    if (e) nav.navigateToFile(String(e.path ?? '/'), String(e.name ?? ''), e.id, 'file', { rootId: (e.rootId as string | null) ?? null });
  }, [nav]);
  const [scrollEl, setScrollEl] = useState<HTMLDivElement | null>(null);
  const n = viewed.length;
  return (
    <div className="timed-study__summary" data-testid="timed-study-summary">
      <div ref={setScrollEl} className="timed-study__summary-scroll">
        <header className="timed-study__summary-head">
          <h1 className="timed-study__title">Session complete</h1>
          <p className="timed-study__cheer muted" data-testid="timed-study-cheer">{cheer}</p>
        </header>
        <ItemGrid items={items} scrollElement={scrollEl} minColumnWidth={200} selectable={false} dragContextName="Timed study" cacheKey="timed-study-summary" onItemClick={open} />
      </div>
      <div className="timed-study__summary-bar" role="toolbar" aria-label="Session summary">
        <span data-testid="timed-study-viewed">{n} image{n === 1 ? '' : 's'}</span>
        <span className="timed-study__divider" aria-hidden="true" />
        <span data-testid="timed-study-time">{formatMs(total)}</span>
        <span className="timed-study__divider" aria-hidden="true" />
        <span data-testid="timed-study-average">{formatMs(n > 0 ? total / n : 0)} avg</span>
        <FButton size="sm" variant="primary" text="New Session" onClick={() => timedStudyStore.getState().returnToConfig()} />
      </div>
    </div>
  );
}

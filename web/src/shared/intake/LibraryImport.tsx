// The Eagle, Allusion and PureRef library imports as the gate shows them: the
// run itself, its progress card and the summary dialog of its report.
import { useEffect, useRef, useState } from 'react';
import { usePipelineProgress } from '../pipeline/PipelineProgressCard';
import { readProgress, sameProgress, type PipelineProgress } from '../pipeline/pipelineProgress';
import { formatEta } from '../pipeline/progressText';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { invokeLogged } from '../../libs/db/client';
import type { CommandArgs } from '../../platform/commands.generated';
import { invalidateAll } from '../../libs/db/invalidate';
import { queryClient } from '../../libs/db/queryKeys';
import { withWatcherPaused } from '../../libs/fs';
import { native } from '../../libs/native';
import { LIBRARY_IMPORT_STORES, LIBRARY_SOURCES, type LibrarySource } from '../../stores/libraryImportStores';
import { overlayStack } from '../../stores/overlayStack';
import { FButton, Tooltip } from '../../ui/controls';
import { toast } from '../../ui/toast';
import './intake.css';
import { SUMMARY_OF, eagleReportText, failedReport, libraryCardText, type SummaryView } from './librarySummary';

type ImportCommand = 'db_import_eagle_library_streaming' | 'db_import_allusion_backup_streaming' | 'db_import_pureref_streaming';

const COMMAND_OF: Record<LibrarySource, ImportCommand> = {
  Eagle: 'db_import_eagle_library_streaming',
  Allusion: 'db_import_allusion_backup_streaming',
  PureRef: 'db_import_pureref_streaming',
};

const FAILED_TEXT: Record<LibrarySource, string> = {
  Eagle: 'Eagle import failed', Allusion: 'Allusion import failed', PureRef: 'PureRef import failed',
};

/** The progress record now, or null when it cannot be read. */
async function progressNow(): Promise<PipelineProgress | null> {
  try {
    return readProgress(await invokeLogged<unknown>('db_get_pipeline_progress', {}));
  } catch {
    return null;
  }
}

const sourcePathOf = (args: Record<string, unknown>): string =>
  String(args.libraryPath ?? args.backupPath ?? args.purFilePath ?? '');

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

/**
 * Runs one back-end library import after its confirmation: inside the watcher
 * guard of the workspace root, then counts and queries are refreshed whatever
 * the outcome, since a failed import may have brought part of the library in.
 */
export async function runLibraryImport<S extends LibrarySource>(
  source: S, workspaceRoot: string, args: CommandArgs<(typeof COMMAND_OF)[S]>,
): Promise<void> {
  const store = LIBRARY_IMPORT_STORES[source].getState();
  overlayStack.getState().dismissAll();
  store.start();
  const before = await progressNow();
  try {
    const report = await withWatcherPaused(workspaceRoot, () => invokeLogged<unknown>(COMMAND_OF[source], args as never));
    LIBRARY_IMPORT_STORES[source].getState().setPendingSummary(report);
  } catch (e) {
    const message = messageOf(e) || FAILED_TEXT[source];
    toast.error(message);
    // An import that stops midway keeps what it brought in: its summary says how much.
    const after = await progressNow();
    if (after && after.inserted > 0 && !(before && sameProgress(before, after))) {
      LIBRARY_IMPORT_STORES[source].getState().setPendingSummary(
        failedReport(message, sourcePathOf(args as Record<string, unknown>), after.scanned, after.inserted));
    }
  } finally {
    const workspaceId = (args as { workspaceId?: string }).workspaceId ?? '';
    await invokeLogged('db_refresh_workspace_counts', { workspaceId }).catch(() => undefined);
    invalidateAll(queryClient);
    LIBRARY_IMPORT_STORES[source].getState().finish();
  }
}

/** The source whose import runs, if any. */
export function useRunningLibraryImport(): LibrarySource | null {
  const eagle = LIBRARY_IMPORT_STORES.Eagle((s) => s.isImporting);
  const allusion = LIBRARY_IMPORT_STORES.Allusion((s) => s.isImporting);
  const pureref = LIBRARY_IMPORT_STORES.PureRef((s) => s.isImporting);
  return eagle ? 'Eagle' : allusion ? 'Allusion' : pureref ? 'PureRef' : null;
}

export function LibraryImportCard({ source }: { source: LibrarySource }) {
  const progress = usePipelineProgress();
  const [cancelling, setCancelling] = useState(false);
  const used = useRef(false);
  const text = libraryCardText(source, progress);
  const eta = text.showEta && progress?.etaSeconds !== null && progress?.etaSeconds !== undefined ? formatEta(progress.etaSeconds) : null;
  const cancel = () => {
    if (used.current) return;
    used.current = true;
    setCancelling(true);
    void invokeLogged('db_cancel_pipeline', {}).catch(() => undefined);
  };
  return (
    <div className="screen fade-in" data-testid="library-import-card">
      <div className="pipeline-card library-import-card" role="status" aria-label={`${source} import progress`}>
        <strong>{text.title}</strong>
        <span className="muted">{text.line}</span>
        <div className={`progress progress-wide${text.fraction === null ? ' progress-indeterminate' : ''}`}>
          <div style={text.fraction === null ? {} : { width: `${text.fraction * 100}%` }} />
        </div>
        {eta && <span className="muted pipeline-eta">{eta}</span>}
        <div className="row pipeline-actions">
          <Tooltip content="Imported items are kept">
            <FButton size="sm" variant="outline" text={cancelling ? 'Cancelling...' : 'Cancel'} disabled={cancelling} onClick={cancel} />
          </Tooltip>
        </div>
      </div>
    </div>
  );
}

async function copyReport(report: unknown): Promise<void> {
  try {
    await navigator.clipboard.writeText(eagleReportText(report));
    toast.success('Report copied to clipboard');
  } catch {
    toast.error("Couldn't copy the report");
  }
}

export function LibraryImportSummary({ view, report }: { view: SummaryView; report: unknown }) {
  const nav = useAppNavigation();
  const close = () => overlayStack.getState().pop();
  const openFolder = () => {
    if (!view.folder) return;
    close();
    nav.navigateToFile('/', view.folder.name, view.folder.id, 'directory', { rootId: null });
  };
  const openCanvas = () => {
    if (!view.canvas) return;
    close();
    nav.navigateToFile(view.canvas.folderPath, view.canvas.name, view.canvas.id, 'canvas', { rootId: null });
  };
  return (
    <div className="library-summary" data-testid="library-summary">
      <h2 className="library-summary__heading">{view.heading}</h2>
      <p className="muted library-summary__from">{view.from}</p>
      <dl className="library-summary__counts">
        {view.counts.map((c) => (
          <div key={c.label} className="library-summary__count"><dd>{c.value.toLocaleString()}</dd><dt>{c.label}</dt></div>
        ))}
      </dl>
      {view.notes.map((note) => <p key={note} className="library-summary__note">{note}</p>)}
      {view.listLines.length > 0 && (
        <section className="library-summary__list">
          <h3>{view.listTitle}</h3>
          <ul>{view.listLines.map((line) => <li key={line}>{line}</li>)}</ul>
        </section>
      )}
      {view.failures && (
        <section className="library-summary__list">
          <div className="library-summary__listhead">
            <h3>{view.failures.title}</h3>
            <FButton size="sm" variant="outline" text="Copy report" onClick={() => void copyReport(report)} />
          </div>
          <ul className="library-summary__failures">
            {view.failures.items.map((f, i) => (
              <li key={`${f.path}-${i}`}>
                <span className="badge">{f.reason}</span>
                <span className="library-summary__name" title={f.path}>{f.name}</span>
                <button type="button" className="library-summary__reveal" onClick={() => void native().revealItemInDir(f.path).catch(() => undefined)}>
                  Reveal in file explorer
                </button>
              </li>
            ))}
          </ul>
          {view.failures.more > 0 && (
            <p className="muted">and {view.failures.more.toLocaleString()} more not listed — use Copy report for the full list.</p>
          )}
        </section>
      )}
      {view.notCarried && (
        <section className="library-summary__list">
          <h3>{view.notCarried.title}</h3>
          <ul>{view.notCarried.lines.map((line) => <li key={line}>{line}</li>)}</ul>
        </section>
      )}
      {view.errors && (
        <section className="library-summary__list">
          <h3>{view.errors.title}</h3>
          <ul className="library-summary__errors">{view.errors.lines.map((line, i) => <li key={i}>{line}</li>)}</ul>
          {view.errors.more > 0 && <p className="muted">and {view.errors.more.toLocaleString()} more...</p>}
        </section>
      )}
      <div className="library-summary__buttons">
        {view.canvas && <FButton size="sm" variant="outline" text="Open canvas" onClick={openCanvas} />}
        {view.folder && <FButton size="sm" variant="outline" text="Open imported folder" onClick={openFolder} />}
        <FButton size="sm" variant="primary" text="Done" onClick={close} autoFocus />
      </div>
    </div>
  );
}

/**
 * Shows each finished import's summary once the interface is idle (the gate
 * decides when), then forgets the pending report.
 */
export function useLibrarySummaryRelease(idle: boolean): void {
  const pending = [
    LIBRARY_IMPORT_STORES.Eagle((s) => s.pendingSummary),
    LIBRARY_IMPORT_STORES.Allusion((s) => s.pendingSummary),
    LIBRARY_IMPORT_STORES.PureRef((s) => s.pendingSummary),
  ];
  const any = pending.some((p) => p !== null);
  useEffect(() => {
    if (!idle || !any) return;
    for (const source of LIBRARY_SOURCES) {
      const store = LIBRARY_IMPORT_STORES[source].getState();
      const report = store.pendingSummary;
      if (report === null) continue;
      store.clearPendingSummary();
      overlayStack.getState().push(<LibraryImportSummary view={SUMMARY_OF[source](report)} report={report} />);
    }
  }, [idle, any]);
}

// The card that stays up while a pipeline run (or a long interface step)
// holds the pipeline lock: polls the back end's progress and offers cancel.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { invokeLogged } from '../../libs/db/client';
import { invalidateKind } from '../../libs/db/invalidate';
import { queryClient } from '../../libs/db/queryKeys';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton, Tooltip } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { savePreference } from '../../libs/preferences';
import {
  EtaTracker, MetadataToastGate, PROGRESS_POLL_MS, cardText, diskModeText, frontendCardText, readProgress, sameProgress,
  type CardText, type PipelineProgress,
} from './pipelineProgress';
import { formatEta } from './progressText';

const TOAST_MS = 7000;

/** The room the card takes at the window's foot, so notifications rise above it instead of covering it. */
export const CARD_SPACE_VAR = '--pipeline-card-space';
const CARD_GAP_PX = 16 + 8;

function useCardSpace(card: React.RefObject<HTMLDivElement | null>): void {
  useLayoutEffect(() => {
    const el = card.current;
    if (!el) return;
    const root = document.documentElement;
    const measure = () => root.style.setProperty(CARD_SPACE_VAR, `${Math.ceil(el.getBoundingClientRect().height) + CARD_GAP_PX}px`);
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => { observer?.disconnect(); root.style.removeProperty(CARD_SPACE_VAR); };
  }, [card]);
}

function ProgressBody({ text, eta, children }: { text: CardText; eta?: string | null; children?: React.ReactNode }) {
  const card = useRef<HTMLDivElement>(null);
  useCardSpace(card);
  return (
    <div ref={card} className="pipeline-card fade-in" role="status" aria-label="Pipeline progress" data-testid="pipeline-card">
      <strong>{text.title}</strong>
      {text.lines.map((line) => <span key={line} className="muted">{line}</span>)}
      <div className={`progress progress-wide${text.fraction === null ? ' progress-indeterminate' : ''}`}>
        <div style={text.fraction === null ? {} : { width: `${text.fraction * 100}%` }} />
      </div>
      {text.showEta && eta && <span className="muted pipeline-eta">{eta}</span>}
      {children && <div className="row pipeline-actions">{children}</div>}
    </div>
  );
}

/** Polls while mounted; the record changes only when a field changed. */
export function usePipelineProgress(): PipelineProgress | null {
  const [progress, setProgress] = useState<PipelineProgress | null>(null);
  useEffect(() => {
    let live = true;
    let inFlight = false;
    const eta = new EtaTracker();
    let last: PipelineProgress | null = null;
    const poll = () => {
      if (inFlight) return;
      inFlight = true;
      invokeLogged<unknown>('db_get_pipeline_progress', {}).then((value) => {
        if (!live) return;
        const next = readProgress(value);
        next.etaSeconds = eta.estimate(next, performance.now());
        // Compared here, not in an updater: React may render once more for
        // an updater that hands back the same record.
        if (last && sameProgress(last, next)) return;
        last = next;
        setProgress(next);
      }, () => undefined).finally(() => { inFlight = false; });
    };
    poll();
    const timer = setInterval(poll, PROGRESS_POLL_MS);
    return () => { live = false; clearInterval(timer); };
  }, []);
  return progress;
}

export function PipelineProgressCard({ queuedExtensionImports = 0 }: { queuedExtensionImports?: number }) {
  const frontendPhase = workspaceStore((s) => s.frontendPhase);
  const workspaceId = workspaceStore((s) => s.workspace?.id ?? '');
  const progress = usePipelineProgress();
  const navigate = useNavigate();
  const [cancelling, setCancelling] = useState(false);
  const used = useRef(false);
  const gate = useRef(new MetadataToastGate());

  useEffect(() => {
    if (!progress || !workspaceId) return;
    const text = gate.current.next(progress, workspaceId);
    if (!text) return;
    toast.success(text, TOAST_MS);
    for (const kind of ['tag', 'tagHierarchy', 'file'] as const) invalidateKind(queryClient, kind, { workspaceId });
  }, [progress, workspaceId]);

  const cancel = async () => {
    if (used.current) return;
    used.current = true;
    setCancelling(true);
    await invokeLogged('db_cancel_pipeline', {}).catch(() => undefined);
    const store = workspaceStore.getState();
    store.resetPipelineLocks();
    store.setWorkspace(undefined);
    void navigate('/', { replace: true });
  };

  const switchDisk = async (mode: 'hdd' | 'ssd', message: string) => {
    if (used.current) return;
    await savePreference('diskOptimization', mode).catch(() => undefined);
    toast.success(message, TOAST_MS);
    await cancel();
  };

  if (frontendPhase) {
    return (
      <ProgressBody text={frontendCardText(frontendPhase)}>
        {frontendPhase.onCancel && (
          <Tooltip content="Stops before the move is finalized — your current data folder stays in use.">
            <FButton size="sm" variant="outline" text="Cancel" onClick={frontendPhase.onCancel} />
          </Tooltip>
        )}
      </ProgressBody>
    );
  }

  const text = cardText(progress, queuedExtensionImports);
  const disk = progress?.phase === 'thumbs' ? diskModeText(progress) : null;
  const eta = progress?.etaSeconds === null || progress?.etaSeconds === undefined ? null : formatEta(progress.etaSeconds);
  return (
    <ProgressBody text={text} eta={eta}>
      {disk && (
        <>
          <Tooltip content={disk.tooltip}><span className="badge">{disk.badge}</span></Tooltip>
          <Tooltip content={disk.switchTooltip}>
            <FButton size="sm" variant="outline" text={disk.switchLabel} disabled={cancelling}
              onClick={() => void switchDisk(disk.other, disk.switchedToast)} />
          </Tooltip>
        </>
      )}
      <Tooltip content="Progress is saved">
        <FButton size="sm" variant="outline" text={cancelling ? 'Cancelling...' : 'Cancel'} disabled={cancelling} onClick={() => void cancel()} />
      </Tooltip>
    </ProgressBody>
  );
}

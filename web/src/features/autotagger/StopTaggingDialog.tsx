// The navigator's parts of the Auto Tagger: its "New" marker, and the question before leaving a workspace while a tagging pass runs: stopping
// cancels the pass and waits (at most a minute) for it to end.
import { useState } from 'react';
import { aiApi, isActiveState } from '../../libs/aiApi';
import { logger } from '../../libs/logger';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { FButton, Spinner } from '../../ui/controls';
import { Icon } from '../../ui/icons';
import { keys } from './model';

const PROBE_MS = 250;
const GIVE_UP_MS = 60_000;

/** Resolves once the pass is no longer active, a probe failed, or a minute went by. */
export async function waitForPipelineStop(probe = aiApi.getPipelineProgress, everyMs = PROBE_MS, giveUpMs = GIVE_UP_MS): Promise<void> {
  const until = Date.now() + giveUpMs;
  for (;;) {
    try {
      if (!isActiveState((await probe()).state)) return;
    } catch (e) {
      logger.warn('[AI] pipeline progress probe failed while stopping:', e);
      return;
    }
    if (Date.now() >= until) {
      logger.warn('[AI] timed out waiting for pipeline to stop — leaving anyway');
      return;
    }
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

export function StopTaggingDialog({ onConfirm }: { onConfirm: () => void }) {
  const [stopping, setStopping] = useState(false);
  const stop = async () => {
    setStopping(true);
    const guard = () => false;
    overlayStack.getState().setCloseGuard(guard);
    try {
      await aiApi.cancelPipeline();
    } catch (e) {
      logger.warn('[AI] cancelPipeline failed:', e);
    }
    await waitForPipelineStop();
    overlayStack.getState().setCloseGuard(null);
    overlayStack.getState().pop();
    onConfirm();
  };
  return (
    <div className="stack dialog-pad ai-stop-dialog">
      <h2>Stop tagging and leave?</h2>
      <p>A tagging pass is running in this workspace. Leaving stops it. Everything tagged so far is saved and ready for review, so you can pick up where you left off when you come back.</p>
      <div className="form-buttons">
        <FButton size="sm" variant="outline" text="Keep tagging" disabled={stopping} onClick={() => overlayStack.getState().pop()} />
        <FButton size="sm" variant="danger" disabled={stopping} onClick={() => { void stop(); }}>
          {stopping ? <><Spinner size="sm" label="Stopping" /> Stopping...</> : 'Stop & leave'}
        </FButton>
      </div>
    </div>
  );
}

export function openStopTaggingDialog(onConfirm: () => void): void {
  overlayStack.getState().push(<StopTaggingDialog onConfirm={onConfirm} />);
}

/** The navigator's marker of the new models, until the page has been opened once. */
export function AiNewBadge({ className }: { className?: string }) {
  const seen = useAppStore((s) => s.data[keys.badgeSeen] === true);
  if (seen) return null;
  return <span className={`ai-new-badge${className ? ` ${className}` : ''}`} role="img" aria-label="New"><Icon name="sparkles" size={11} aria-hidden /><span aria-hidden>New</span></span>;
}

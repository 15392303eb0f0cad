// The five crash fallbacks: what broke, a way to report it and a way on.
import { useEffect, useState, type ReactNode } from 'react';
import { invokeLogged } from '../libs/db/client';
import { logger } from '../libs/logger';
import { native } from '../libs/native';
import { overlayStack } from '../stores/overlayStack';
import { workspaceStore } from '../stores/workspaceStore';
import { closeTooltips, FButton } from '../ui/controls';
import './fallbacks.css';

export type CrashZone = 'app root' | 'canvas editor' | 'image viewer' | 'search overlay' | 'pipeline progress';

/** The feedback form's prefilled text for a crash. */
export function crashReportMessage(zone: CrashZone, error: Error): string {
  return [
    `[Auto-filled from a crash in ${zone}]`,
    '',
    `Error: ${error.message}`,
    '',
    'Stack:',
    error.stack || '(no stack available)',
    '',
    '— Please describe what you were doing when this happened —',
    '',
  ].join('\n');
}

/** The feedback form, once the feedback screens provide it; null until then. */
export interface FeedbackFormProps { category: 'bug'; message: string; onDone: (sent: boolean) => void }
let feedbackForm: ((props: FeedbackFormProps) => ReactNode) | null = null;
export function registerFeedbackForm(form: ((props: FeedbackFormProps) => ReactNode) | null): void {
  feedbackForm = form;
}

export function openLogsFolder(): void {
  invokeLogged<string>('get_log_dir_path', {})
    .then((dir) => native().openPath(dir))
    .catch((error: unknown) => logger.error('[ErrorFallback] Failed to open logs folder:', error));
}

interface Action { text: string; run: () => void; primary?: boolean }

function details(error: Error): string {
  return error.stack ? `${error.message}\n\n${error.stack}` : error.message;
}

export function ErrorFallback({ title, text, error, zone, actions, full, inline }: {
  title: string; text: string; error: Error; zone: CrashZone; actions: Action[]; full?: boolean; inline?: boolean;
}) {
  const [reporting, setReporting] = useState(false);
  const Form = feedbackForm;
  const message = crashReportMessage(zone, error);
  if (reporting && Form) {
    // In the full-window fallback the form takes its place; a sent report reloads.
    return (
      <div className="crash-fallback crash-fallback-full">
        <div className="crash-card">{Form({ category: 'bug', message, onDone: (sent) => (sent ? window.location.reload() : setReporting(false)) })}</div>
      </div>
    );
  }
  const report = (): void => {
    if (!Form) return;
    if (full) setReporting(true);
    else overlayStack.getState().push(Form({ category: 'bug', message, onDone: () => overlayStack.getState().pop() }));
  };
  const buttons: Action[] = actions.flatMap((a) => (a.text === 'Report bug' && !Form ? [] : [a.text === 'Report bug' ? { ...a, run: report } : a]));
  return (
    <div className={`crash-fallback${full ? ' crash-fallback-full' : ''}${inline ? ' crash-fallback-inline' : ''}`} data-testid="crash-fallback">
      <div className="crash-card" role="alert">
        <h2>{title}</h2>
        <p>{text}</p>
        <details>
          <summary>Technical details</summary>
          <pre className="mono crash-details">{details(error)}</pre>
        </details>
        <div className="row crash-actions">
          {buttons.map((a) => <FButton key={a.text} size="sm" variant={a.primary ? 'primary' : 'outline'} text={a.text} onClick={a.run} />)}
        </div>
      </div>
    </div>
  );
}

const reportBug: Action = { text: 'Report bug', run: () => undefined };

export const appRootFallback = (error: Error) => (
  <ErrorFallback full zone="app root" error={error} title="Something went wrong"
    text="lumora hit an unexpected error. Reloading usually recovers the app."
    actions={[{ text: 'Open logs', run: openLogsFolder }, reportBug, { text: 'Reload app', run: () => window.location.reload(), primary: true }]} />
);

export const canvasFallback = (error: Error, reset: () => void) => (
  <ErrorFallback zone="canvas editor" error={error} title="The canvas crashed"
    text="Your changes are autosaved. This usually happens when an image texture fails to load — reopening the canvas often fixes it."
    actions={[reportBug, { text: 'Try again', run: reset, primary: true }, { text: 'Go back', run: () => window.history.back() }]} />
);

/**
 * `forget` drops the page's cached record before the retry: over the same
 * record the page would fail the same way again.
 */
export const imageFallback = (forget: () => void) => (error: Error, reset: () => void) => (
  <ErrorFallback zone="image viewer" error={error} title="Failed to render image"
    text="The image viewer hit an error. The file itself is unchanged."
    actions={[reportBug, { text: 'Try again', run: () => { forget(); reset(); }, primary: true }, { text: 'Go back', run: () => window.history.back() }]} />
);

/**
 * `closeSearch` closes the overlay, which passes its own. Drawn over the page
 * where the search panel was: the frame behind keeps its layout.
 */
export const searchFallback = (closeSearch: () => void) => (error: Error, reset: () => void) => (
  <CrashLayer>
    <ErrorFallback inline zone="search overlay" error={error} title="Search crashed"
      text="The search UI hit an error. Closing and reopening search usually fixes it."
      actions={[reportBug, { text: 'Close search', run: () => { closeSearch(); reset(); }, primary: true }]} />
  </CrashLayer>
);

/** The dimmed layer over the page; the tooltips of what it covers close. */
function CrashLayer({ children }: { children: ReactNode }) {
  useEffect(() => closeTooltips(), []);
  return <div className="crash-layer">{children}</div>;
}

export const pipelineFallback = (error: Error, reset: () => void) => (
  <ErrorFallback inline zone="pipeline progress" error={error} title="Pipeline UI crashed"
    text="The progress UI failed to render. The background indexing may still be running. You can dismiss this and keep working — reopening the workspace will resume where it left off."
    actions={[{ text: 'Open logs', run: openLogsFolder }, reportBug, {
      text: 'Continue anyway', primary: true, run: () => { workspaceStore.getState().resetPipelineLocks(); reset(); },
    }]} />
);

// The main window: waits for the profile database, then shows the routes.
import { QueryClientProvider } from '@tanstack/react-query';
import { lazy, Suspense, useEffect, useState } from 'react';
import { Route, Routes, useLocation } from 'react-router';
import { GuardedBrowserRouter } from '../frame/leaveGuard';
import { getDbNative } from '../libs/db/facade';
import { queryClient } from '../libs/db/queryKeys';
import { logger } from '../libs/logger';
import { native } from '../libs/native';
import { FButton, Spinner, TooltipProvider } from '../ui/controls';
import { OverlayHost } from '../ui/OverlayHost';
import { ToastHost } from '../ui/toast';
import { ConnectionBanner } from './ConnectionBanner';
import { ErrorBoundary } from '../frame/ErrorBoundary';
import { appRootFallback, pipelineFallback } from '../frame/fallbacks';
import { ApplicationGate } from './Gate';
import { PipelineProgressCard } from '../shared/pipeline/PipelineProgressCard';
import { startUpdateChecker } from '../libs/updater';
import { workspaceStore } from '../stores/workspaceStore';
import './setup.css';
import { registerUpdatesAndFeedback } from '../features/settings/feedback/register';

registerUpdatesAndFeedback();

type BaseModule = typeof import('./shell/Base');
let baseModule: BaseModule | null = null;
const loadBase = () => import('./shell/Base').then((m) => (baseModule = m));

/**
 * The frame, rendered as itself once its chunk is here (fetched while the workspace opens).
 * Through React's lazy it would suspend on its first render even then, and the fallback
 * shown would hold the frame back for React's reveal throttle. Until then the gate's
 * background stays, the boot frame's colour. Its first render also waits for a navigation
 * the open started to land (the router applies moves in a transition), so that it mounts
 * on the route the open left it at and brings the last route back from there.
 */
function Frame() {
  const [mod, setMod] = useState(baseModule);
  const [failed, setFailed] = useState<unknown>(null);
  const location = useLocation();
  const [mounted, setMounted] = useState(false);
  const settled = location.pathname + location.search === window.location.pathname + window.location.search;
  useEffect(() => {
    if (mod) return;
    let live = true;
    loadBase().then((m) => live && setMod(m), (error: unknown) => live && setFailed(error));
    return () => { live = false; };
  }, [mod]);
  // Kept from the first render on: later moves are the frame's own.
  if (mod && settled && !mounted) setMounted(true);
  // A chunk that cannot load is the root boundary's to show.
  if (failed) throw failed instanceof Error ? failed : new Error(String(failed));
  if (!mod || !(mounted || settled)) return null;
  return <mod.default />;
}
const Onboarding = lazy(() => import('../features/onboarding/Onboarding'));

export const SLOW_START_MS = 30_000;

type Start = { kind: 'loading' } | { kind: 'ready' } | { kind: 'failed'; message: string };

function DragStrip() {
  return (
    <div className="drag-strip">
      <FButton size="sm" variant="ghost" text="Minimize" onClick={() => void native().minimize().catch(() => undefined)} />
      <FButton size="sm" variant="ghost" text="Maximize" onClick={() => void native().toggleMaximize().catch(() => undefined)} />
      <FButton size="sm" variant="ghost" text="Close" onClick={() => void native().close().catch(() => undefined)} />
    </div>
  );
}

const Center = () => <div className="centered" data-testid="app-fallback"><Spinner size="sm" /></div>;

function ActivePipelineCard() {
  const active = workspaceStore((s) => s.pipelineActive);
  return active ? <PipelineProgressCard /> : null;
}

/** The boundary stays mounted while the pipeline's locks come and go, so a crashed card
 *  keeps its notice until it is dismissed instead of crashing again with every phase. */
export function PipelineCardSlot() {
  return (
    <ErrorBoundary label="pipeline-progress" fallback={(error, reset) => <div className="pipeline-card">{pipelineFallback(error, reset)}</div>}>
      <ActivePipelineCard />
    </ErrorBoundary>
  );
}

export function MainApp() {
  const [state, setState] = useState<Start>({ kind: 'loading' });
  const [slow, setSlow] = useState(false);

  useEffect(() => {
    const suppress = (e: MouseEvent) => e.preventDefault();
    document.addEventListener('contextmenu', suppress);
    const stopUpdates = startUpdateChecker();
    logger.info('[STARTUP] App mounted, beginning initialization');
    let live = true;
    const timer = setTimeout(() => {
      if (!live) return;
      logger.warn('[STARTUP] Initialization timed out after 30s');
      setSlow(true);
    }, SLOW_START_MS);
    getDbNative().then(
      () => {
        clearTimeout(timer);
        if (live) setState({ kind: 'ready' });
        // The frame follows the selector or a restored workspace: fetch it meanwhile.
        void loadBase().catch(() => undefined);
      },
      (error: unknown) => {
        clearTimeout(timer);
        const message = error instanceof Error ? error.message : String(error);
        logger.error('[STARTUP] Initialization failed:', message);
        if (live) setState({ kind: 'failed', message });
      },
    );
    return () => { live = false; clearTimeout(timer); stopUpdates(); document.removeEventListener('contextmenu', suppress); };
  }, []);

  if (state.kind === 'loading') {
    return (
      <div className="screen" data-testid="startup-loading">
        <DragStrip />
        <div className="centered">
          <Spinner size="lg" />
          {slow && (<><p>Taking longer than expected...</p><p className="muted">Check console or log file for details</p></>)}
        </div>
      </div>
    );
  }
  if (state.kind === 'failed') {
    return (
      <div className="screen" data-testid="startup-failed">
        <DragStrip />
        <div className="centered" role="alert">
          <h2>Failed to start</h2>
          <p className="mono">{state.message}</p>
          <FButton variant="outline" text="Open log file" onClick={() => void native().appLogDir().then((d) => native().openPath(d)).catch(() => undefined)} />
        </div>
      </div>
    );
  }
  return (
    <QueryClientProvider client={queryClient}>
      <TooltipProvider>
        <GuardedBrowserRouter>
          <ErrorBoundary label="app-root" fallback={appRootFallback}>
            <Suspense fallback={<Center />}>
              <Routes>
                <Route path="/onboarding/*" element={<Onboarding />} />
                <Route path="*" element={<ApplicationGate><Frame /></ApplicationGate>} />
              </Routes>
            </Suspense>
          </ErrorBoundary>
          <PipelineCardSlot />
          <OverlayHost />
        </GuardedBrowserRouter>
        <ConnectionBanner />
        <ToastHost />
      </TooltipProvider>
    </QueryClientProvider>
  );
}

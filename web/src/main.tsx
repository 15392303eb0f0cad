// Entry module: global set-up of the window, then the application.
import { StrictMode, Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { MainApp } from './app/MainApp';
import { invokeLogged } from './libs/db/client';
import { getDbNative } from './libs/db/facade';
import { logger, setLogSink } from './libs/logger';
import * as logFile from './platform/log';
import { bindNative } from './libs/native';
import { platformNative } from './libs/nativePlatform';
import { applyTheme, storedTheme } from './libs/theme';
import { initZoom } from './libs/zoom';
import { bindStateWriter } from './stores/persisted';
import { setStateItems } from './platform/state';
import { setChooserPresenter } from './platform/dialog';
import { swallowWebviewKeys } from './app/keys';
import { windowLabel } from './platform/window';
import { presentChooser } from './features/chooser';
import './app.css';

// Pop-out windows load their own application on demand: the main window never needs it.
const PopoutApp = lazy(() => import('./app/PopoutApp'));

bindNative(platformNative());
// The interface's kept keys go back to the back end, which outlives this origin.
bindStateWriter(setStateItems);
// Where the run has no native dialog, open and save dialogs show this page's chooser.
setChooserPresenter(presentChooser);
setLogSink((level, text) => logFile[level](text));
applyTheme(storedTheme(), { remember: false });
initZoom();

// System facts for the log; also the first command the desktop smoke test waits for.
invokeLogged('get_system_info', {}).then((info) => logger.info('[STARTUP] system', info), () => undefined);
// The profile database opens while the first render runs; the main window's start waits for it.
if (windowLabel() === 'main') void getDbNative().catch(() => undefined);

logger.info('[STARTUP] main loaded');
logger.info('[STARTUP] Environment:', {
  userAgent: navigator.userAgent,
  webAssembly: typeof WebAssembly !== 'undefined',
  worker: typeof Worker !== 'undefined',
  proxy: typeof Proxy !== 'undefined',
  structuredClone: typeof structuredClone === 'function',
});
window.addEventListener('error', (e) => {
  logger.error('[STARTUP][UNCAUGHT] Error:', e.message, e.filename, 'line:', e.lineno, 'col:', e.colno);
});
window.addEventListener('unhandledrejection', (e) => {
  logger.error('[STARTUP][UNCAUGHT] Unhandled rejection:', e.reason);
});

document.addEventListener('keydown', swallowWebviewKeys, true);
// The window never zooms by wheel.
window.addEventListener('wheel', (e) => { if (e.ctrlKey || e.metaKey) e.preventDefault(); }, { passive: false });

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');

// The boot spinner sits behind the application; drop it once React has painted.
requestAnimationFrame(() => requestAnimationFrame(() => document.getElementById('boot')?.remove()));

createRoot(root).render(
  <StrictMode>
    {windowLabel() === 'main' ? <MainApp /> : <Suspense fallback={null}><PopoutApp /></Suspense>}
  </StrictMode>,
);

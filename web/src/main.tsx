// Entry module: global set-up of the window, then the application.
import { StrictMode, Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { MainApp } from './app/MainApp';
import { invokeLogged } from './libs/db/client';
import { logger, setLogSink } from './libs/logger';
import * as logFile from './platform/log';
import { bindNative } from './libs/native';
import { platformNative } from './libs/nativePlatform';
import { applyTheme, storedTheme } from './libs/theme';
import { initZoom, zoomIn, zoomOut, zoomReset } from './libs/zoom';
import { setChooserPresenter } from './platform/dialog';
import { windowLabel } from './platform/window';
import { presentChooser } from './features/chooser/present';
import './app.css';

// Pop-out windows load their own application on demand: the main window never needs it.
const PopoutApp = lazy(() => import('./app/PopoutApp'));

bindNative(platformNative());
// Where the run has no native dialog, open and save dialogs show this page's chooser.
setChooserPresenter(presentChooser);
setLogSink((level, text) => logFile[level](text));
applyTheme(storedTheme());
initZoom();

// System facts for the log; also the first command the desktop smoke test waits for.
invokeLogged('get_system_info', {}).then((info) => logger.info('[STARTUP] system', info), () => undefined);

window.addEventListener('keydown', (e) => {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
  if (e.key === '=' || e.key === '+') zoomIn();
  else if (e.key === '-') zoomOut();
  else if (e.key === '0') zoomReset();
  else return;
  e.preventDefault();
});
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

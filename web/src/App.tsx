import { useEffect, useState } from 'react';
import { invoke, isSystemInfo } from './platform';
import type { SystemInfo } from './platform';

type State =
  | { kind: 'loading' }
  | { kind: 'ready'; info: SystemInfo }
  | { kind: 'failed'; message: string };

export function App() {
  const [state, setState] = useState<State>({ kind: 'loading' });

  useEffect(() => {
    let live = true;
    invoke<unknown>('get_system_info').then(
      (info) => {
        if (!live) return;
        if (isSystemInfo(info)) setState({ kind: 'ready', info });
        else setState({ kind: 'failed', message: 'The back end sent system information in an unknown form.' });
      },
      (error: unknown) => {
        if (!live) return;
        setState({ kind: 'failed', message: error instanceof Error ? error.message : String(error) });
      },
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="harness">
      {state.kind === 'loading' && <p aria-busy="true">Connecting to lumora…</p>}
      {state.kind === 'ready' && (
        <>
          <h1 data-testid="app-version">lumora {state.info.appVersion}</h1>
          <p data-testid="memory">
            Memory: {state.info.usedRamMb} MB used of {state.info.totalRamMb} MB ({state.info.freeRamMb} MB
            free)
          </p>
        </>
      )}
      {state.kind === 'failed' && (
        <p role="alert" data-testid="app-error">
          {state.message}
        </p>
      )}
    </main>
  );
}

// Shows the chooser above everything in its own root, so it works from any
// screen or overlay, and resolves with the user's choice.
import { createRoot } from 'react-dom/client';
import { listFolder, type ChooserRequest } from '../../platform/dialog';
import { parseRoots, rootLabel } from '../../libs/roots';
import { workspaceStore } from '../../stores/workspaceStore';
import { Chooser, type Shortcut } from './Chooser';

function workspaceShortcuts(): Shortcut[] {
  const workspace = workspaceStore.getState().workspace;
  if (!workspace) return [];
  const roots = parseRoots(workspace);
  return roots.map((r) => ({ label: rootLabel(r, roots), path: r.path }));
}

export function presentChooser(request: ChooserRequest, submit: (paths: string[] | null) => Promise<unknown>): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const host = document.createElement('div');
    host.className = 'chooser-host';
    document.body.appendChild(host);
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = createRoot(host);
    let done = false;
    const close = () => {
      done = true;
      // Unmount after this event has finished its handlers.
      queueMicrotask(() => {
        root.unmount();
        host.remove();
        before?.focus?.();
      });
    };
    // A refused choice throws back into the chooser, which shows why and stays.
    const finish = async (paths: string[] | null) => {
      if (done) return;
      let answer: unknown;
      try {
        answer = await submit(paths);
      } catch (error) {
        if (paths !== null) throw error;
        close();
        reject(error);
        return;
      }
      close();
      resolve(answer);
    };
    root.render(
      <Chooser request={request} shortcuts={workspaceShortcuts()} onDone={finish}
        list={(path, hidden) => listFolder(request.ticket, path, hidden)} />,
    );
  });
}

// Warns once per run before a folder inside a cloud-sync folder is used.
import { useEffect, useRef, useState } from 'react';
import { overlayStack } from '../stores/overlayStack';
import { FButton } from '../ui/controls';
import { detectCloudFolder } from './profileRules';

let accepted = false;

export function resetCloudGateForTests(): void {
  accepted = false;
}

/** Resolves true when the path may be used. */
export function cloudSyncGate(path: string): Promise<boolean> {
  const hit = detectCloudFolder(path);
  if (!hit.matched || accepted) return Promise.resolve(true);
  return new Promise((resolve) => {
    overlayStack.getState().push(
      <CloudWarning
        path={path}
        provider={hit.provider.name}
        segment={hit.matchedSegment}
        onDone={(ok) => {
          if (ok) accepted = true;
          resolve(ok);
        }}
      />,
    );
  });
}

function CloudWarning({ path, provider, segment, onDone }: { path: string; provider: string; segment: string; onDone: (ok: boolean) => void }) {
  const [ticked, setTicked] = useState(false);
  const answered = useRef(false);
  const answer = (ok: boolean) => {
    if (answered.current) return;
    answered.current = true;
    onDone(ok);
  };
  // Closing the dialog any other way counts as choosing another folder.
  useEffect(() => () => answer(false), []);
  return (
    <div className="stack" style={{ maxWidth: 480 }}>
      <h2>Cloud-synced folder detected</h2>
      <p className="muted">Looks like {provider}, matched segment {segment || '(unknown)'}</p>
      <p className="mono">{path}</p>
      <p>lumora stores its library index inside the workspace folder. If two devices open the same workspace through {provider} at the same time, the live database can corrupt and you can lose recent changes.</p>
      <p className="muted">Periodic backups still run, so most damage is recoverable. To stay safe today, please open this workspace on one device at a time and let cloud sync finish before opening on another. Native cloud sync is coming.</p>
      <label className="row">
        <input type="checkbox" autoFocus checked={ticked} onChange={(e) => setTicked(e.target.checked)} />
        I understand the risks of opening a cloud-synced workspace.
      </label>
      <div className="row">
        <FButton variant="outline" text="Choose different folder" onClick={() => { answer(false); overlayStack.getState().pop(); }} />
        <FButton variant="primary" disabled={!ticked} text="I understand, proceed" onClick={() => { answer(true); overlayStack.getState().pop(); }} />
      </div>
    </div>
  );
}

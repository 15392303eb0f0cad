// A confirmation that asks for a word to be typed before a destructive step.
import { useState } from 'react';
import { overlayStack } from '../stores/overlayStack';
import { FButton, TextField } from '../ui/controls';

export function confirmByTyping(o: { title: string; body: string; word: string; prompt: string; action: string; run: () => Promise<void> }): void {
  overlayStack.getState().push(<TypeToConfirm {...o} />);
}

function TypeToConfirm({ title, body, word, prompt, action, run }: { title: string; body: string; word: string; prompt: string; action: string; run: () => Promise<void> }) {
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  return (
    <div className="stack" style={{ maxWidth: 440 }}>
      <h2>{title}</h2>
      <p>{body}</p>
      <TextField id="type-to-confirm" title={prompt} value={typed} onChange={(e) => setTyped(e.target.value)} autoFocus />
      <div className="row dialog-actions">
        <FButton variant="outline" text="Cancel" disabled={busy} onClick={() => overlayStack.getState().pop()} />
        <FButton variant="danger" text={action} disabled={typed !== word || busy} onClick={() => {
          setBusy(true);
          overlayStack.getState().setCloseGuard(() => false);
          void run().finally(() => {
            overlayStack.getState().setCloseGuard(null);
            overlayStack.getState().pop();
          });
        }} />
      </div>
    </div>
  );
}

// A yes-or-no question on the overlay stack; closing it counts as no.
import { useEffect, useRef } from 'react';
import { overlayStack } from '../../stores/overlayStack';
import { FButton } from '../../ui/controls';

export function askConfirm(o: { title: string; body: string; action: string; danger?: boolean }): Promise<boolean> {
  return new Promise((resolve) => {
    overlayStack.getState().push(<Confirm {...o} onDone={resolve} />);
  });
}

function Confirm({ title, body, action, danger, onDone }: { title: string; body: string; action: string; danger?: boolean; onDone: (ok: boolean) => void }) {
  const answered = useRef(false);
  const answer = (ok: boolean) => {
    if (answered.current) return;
    answered.current = true;
    onDone(ok);
  };
  useEffect(() => () => answer(false), []);
  return (
    <div className="stack dialog">
      <h2>{title}</h2>
      <p>{body}</p>
      <div className="row dialog-actions">
        <FButton variant="outline" text="Cancel" onClick={() => { answer(false); overlayStack.getState().pop(); }} />
        <FButton variant={danger ? 'danger' : 'primary'} text={action} autoFocus onClick={() => { answer(true); overlayStack.getState().pop(); }} />
      </div>
    </div>
  );
}

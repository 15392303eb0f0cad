// An inline alias field: Enter or leaving commits, Escape cancels.
import { useRef, useState } from 'react';

export function AliasEditor({ initial, placeholder, onCommit, onCancel }: {
  initial: string; placeholder: string; onCommit: (alias: string | null) => void; onCancel: () => void;
}) {
  const [value, setValue] = useState(initial);
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (!commit) return onCancel();
    const trimmed = value.trim();
    onCommit(trimmed === '' ? null : trimmed);
  };
  return (
    <input className="alias-input" autoFocus aria-label="Folder alias" placeholder={placeholder} value={value}
      onChange={(e) => setValue(e.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') { e.preventDefault(); finish(true); }
        else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(false); }
      }} />
  );
}

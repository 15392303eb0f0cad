// On/off switch. Works controlled (checked) or on its own (defaultChecked).
import { useState } from 'react';

export interface FSwitchProps {
  checked?: boolean;
  defaultChecked?: boolean;
  onCheckedChange?: (checked: boolean) => void;
  disabled?: boolean;
  size?: 'sm' | 'md';
  name?: string;
  ariaLabel?: string;
  id?: string;
}

export function FSwitch({ checked, defaultChecked = false, onCheckedChange, disabled = false, size = 'md', name, ariaLabel, id }: FSwitchProps) {
  const [own, setOwn] = useState(defaultChecked);
  const on = checked ?? own;
  return (
    <>
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={ariaLabel}
        disabled={disabled}
        draggable={false}
        onDragStart={(e) => e.preventDefault()}
        className={`fswitch fswitch-${size}`}
        data-state={on ? 'checked' : 'unchecked'}
        onClick={() => {
          const next = !on;
          if (checked === undefined) setOwn(next);
          onCheckedChange?.(next);
        }}
      >
        <span className="fswitch-thumb" />
      </button>
      {name && <input type="hidden" name={name} value={on ? 'on' : 'off'} />}
    </>
  );
}

// A titled section whose panel opens and closes with a short height
// animation. Controlled (`open` + `onOpenChange`) or not (`defaultOpen`).
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { Icon } from './icons';

export const COLLAPSE_MS = 150;

export interface CollapsibleSectionProps {
  title: ReactNode;
  defaultOpen?: boolean;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  disabled?: boolean;
  animated?: boolean;
  /** "bare": no frame, a leading header slot, overflow clipped only while closing or closed. */
  variant?: 'default' | 'bare';
  /** Shown before the title in the "bare" variant (a drag handle, say). */
  headerSlot?: ReactNode;
  /** Shown at the end of the header, outside the toggle button. */
  actions?: ReactNode;
  className?: string;
  children: ReactNode;
}

type Phase = 'open' | 'closing' | 'closed' | 'opening';

export function CollapsibleSection({
  title, defaultOpen = true, open, onOpenChange, disabled, animated = true, variant = 'default', headerSlot, actions, className, children,
}: CollapsibleSectionProps) {
  const [own, setOwn] = useState(defaultOpen);
  const isOpen = open ?? own;
  const [phase, setPhase] = useState<Phase>(isOpen ? 'open' : 'closed');
  const panelId = useId();
  const first = useRef(true);

  // Phases follow the open flag; the in-between ones last as long as the animation.
  useEffect(() => {
    if (first.current) { first.current = false; return undefined; }
    if (!animated) { setPhase(isOpen ? 'open' : 'closed'); return undefined; }
    setPhase(isOpen ? 'opening' : 'closing');
    const t = setTimeout(() => setPhase(isOpen ? 'open' : 'closed'), COLLAPSE_MS);
    return () => clearTimeout(t);
  }, [isOpen, animated]);

  const toggle = () => {
    if (disabled) return;
    if (open === undefined) setOwn(!isOpen);
    onOpenChange?.(!isOpen);
  };

  // Closed content stays mounted (fields keep their state) but leaves the tab order.
  const shut = !isOpen && phase === 'closed';
  const classes = ['collapsible', `collapsible-${variant}`, isOpen ? 'is-open' : 'is-closed', `is-${phase}`, animated ? 'is-animated' : '', className ?? '']
    .filter(Boolean).join(' ');
  return (
    <section className={classes} data-testid="collapsible-section" data-state={isOpen ? 'open' : 'closed'}>
      <div className="collapsible-header">
        {variant === 'bare' && headerSlot}
        <button
          type="button"
          className="collapsible-trigger"
          aria-expanded={isOpen}
          aria-controls={panelId}
          disabled={disabled}
          onClick={toggle}
        >
          <span className="collapsible-title">{title}</span>
          <Icon name="chevronDown" size={14} className="collapsible-chevron" aria-hidden />
        </button>
        {actions && <div className="collapsible-actions">{actions}</div>}
      </div>
      <div
        id={panelId}
        className="collapsible-panel"
        role="region"
        aria-hidden={shut || undefined}
        inert={shut || undefined}
        style={{ transitionDuration: animated ? `${COLLAPSE_MS}ms` : '0ms' }}
      >
        <div className="collapsible-content">{children}</div>
      </div>
    </section>
  );
}

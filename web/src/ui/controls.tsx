// The small set of controls every screen is built from.
import * as RadixTooltip from '@radix-ui/react-tooltip';
import { forwardRef, useEffect, useState, type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode } from 'react';

type Variant = 'filled' | 'primary' | 'outline' | 'danger' | 'ghost';

export interface FButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  text?: ReactNode;
  variant?: Variant;
  size?: 'sm' | 'md';
}

export const FButton = forwardRef<HTMLButtonElement, FButtonProps>(function FButton(
  { text, children, variant = 'filled', size = 'md', type = 'button', className, ...rest },
  ref,
) {
  const sizeClass = variant === 'ghost' ? '' : ` fbutton-${size}`;
  return (
    <button ref={ref} type={type} className={`fbutton fbutton-${variant}${sizeClass}${className ? ' ' + className : ''}`} {...rest}>
      {text}
      {children}
    </button>
  );
});

export function Spinner({ size = 'md', label = 'Loading' }: { size?: 'sm' | 'md' | 'lg'; label?: string }) {
  return <span className={`spinner spinner-${size}`} role="status" aria-label={label} />;
}

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  title?: string;
  description?: ReactNode;
  error?: string | undefined;
  prefix?: string;
}

export const TextField = forwardRef<HTMLInputElement, TextFieldProps>(function TextField(
  { title, description, error, prefix, id, onKeyDown, ...rest },
  ref,
) {
  const inputId = id ?? (rest.name ? `field-${rest.name}` : undefined);
  return (
    <div className="field">
      {title && <label htmlFor={inputId}>{title}</label>}
      <div className="field-box">
        {prefix && <span className="field-prefix">{prefix}</span>}
        <input
          ref={ref}
          id={inputId}
          aria-invalid={error ? true : undefined}
          onKeyDown={(e) => {
            if (e.key === 'Escape') e.currentTarget.blur();
            onKeyDown?.(e);
          }}
          {...rest}
        />
      </div>
      {error && (
        <span className="field-error" role="alert">
          {error}
        </span>
      )}
      {description && <span className="field-description">{description}</span>}
    </div>
  );
});

export interface SegmentOption<T extends string> {
  value: T;
  label: ReactNode;
  disabled?: boolean;
}

export function SegmentedControl<T extends string>({
  value, onValueChange, options, size = 'sm', ariaLabel,
}: { value: T; onValueChange: (v: T) => void; options: SegmentOption<T>[]; size?: 'sm' | 'md'; ariaLabel?: string }) {
  const index = options.findIndex((o) => o.value === value);
  return (
    <div className={`segmented segmented-${size}`} role="radiogroup" aria-label={ariaLabel}>
      {index >= 0 && (
        // One raised thumb slides under the selected segment.
        <span
          className="segmented-thumb"
          aria-hidden="true"
          style={{ width: `calc((100% - 4px) / ${options.length})`, transform: `translateX(${index * 100}%)` }}
        />
      )}
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          disabled={o.disabled}
          onClick={() => {
            if (o.value !== value) onValueChange(o.value);
          }}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export type TooltipAnchor = 'top' | 'bottom' | 'left' | 'right' | 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';

// Any scroll in the window holds tooltips back for a moment.
let suppressedUntil = 0;
if (typeof window !== 'undefined') {
  window.addEventListener('scroll', () => { suppressedUntil = Date.now() + 150; }, { capture: true, passive: true });
}

// A layer drawn over the page (the search fallback's) closes the open
// tooltips: their triggers are beneath it, and no pointer leaves them to
// close them, so they would stay above the layer.
const openTooltips = new Set<() => void>();
export function closeTooltips(): void {
  for (const close of [...openTooltips]) close();
}

// A tooltip's layer marks every Escape it sees as taken (and closes). A hint
// is not something the user meant to dismiss, so such a press is still the
// page's to use: `escapeTaken` tells the two apart.
const hintEscapes = new WeakSet<Event>();
export function escapeTaken(e: Event): boolean {
  return e.defaultPrevented && !hintEscapes.has(e);
}

export function Tooltip({ content, anchor = 'bottom', children }: { content?: ReactNode; anchor?: TooltipAnchor; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!open) return undefined;
    const close = () => setOpen(false);
    openTooltips.add(close);
    return () => { openTooltips.delete(close); };
  }, [open]);
  if (!content) return <>{children}</>;
  const [side, align] = anchor.split('-') as ['top' | 'bottom' | 'left' | 'right', 'left' | 'right' | undefined];
  return (
    <RadixTooltip.Root open={open} onOpenChange={(next) => setOpen(next && Date.now() >= suppressedUntil)}>
      <RadixTooltip.Trigger asChild>{children}</RadixTooltip.Trigger>
      <RadixTooltip.Portal>
        <RadixTooltip.Content className="tooltip" onEscapeKeyDown={(e) => { if (!e.defaultPrevented) hintEscapes.add(e); }} side={side} align={align === 'left' ? 'start' : align === 'right' ? 'end' : 'center'} sideOffset={8}>
          {content}
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
}

export function TooltipProvider({ children }: { children: ReactNode }) {
  return (
    <RadixTooltip.Provider delayDuration={200} skipDelayDuration={150}>
      {children}
    </RadixTooltip.Provider>
  );
}

/** Shows children only after `ms`; used for slow-start hints. */
export function useElapsed(ms: number): boolean {
  const [done, setDone] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setDone(true), ms);
    return () => clearTimeout(t);
  }, [ms]);
  return done;
}

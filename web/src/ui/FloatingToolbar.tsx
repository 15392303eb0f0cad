// A toolbar that floats over the bottom of a page and slides in from below.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

export interface FloatingToolbarProps {
  visible: boolean;
  /** "center": 8 px from the bottom, centred; "right": 12 px from the bottom and right. */
  position?: 'center' | 'right';
  ariaLabel?: string;
  className?: string;
  children: ReactNode;
}

export function FloatingToolbar({ visible, position = 'center', ariaLabel, className, children }: FloatingToolbarProps) {
  return (
    <div
      className={`ftoolbar ftoolbar-${position}${visible ? ' is-shown' : ''}${className ? ' ' + className : ''}`}
      role="toolbar"
      aria-label={ariaLabel}
      aria-hidden={visible ? undefined : true}
      inert={visible ? undefined : true}
    >
      {children}
    </div>
  );
}

/** A count or label whose width follows its content. */
function Badge({ children }: { children: ReactNode }) {
  const inner = useRef<HTMLSpanElement>(null);
  const [width, setWidth] = useState<number | undefined>(undefined);
  useLayoutEffect(() => {
    const el = inner.current;
    if (!el) return;
    setWidth(el.offsetWidth);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => setWidth(el.offsetWidth));
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);
  return (
    <span className="ftoolbar-badge" style={width === undefined ? undefined : { width }}>
      <span ref={inner} className="ftoolbar-badge-inner">{children}</span>
    </span>
  );
}

function Divider() {
  return <span className="ftoolbar-divider" role="separator" aria-orientation="vertical" />;
}

function Item({ children }: { children: ReactNode }) {
  return <span className="ftoolbar-item">{children}</span>;
}

FloatingToolbar.Badge = Badge;
FloatingToolbar.Divider = Divider;
FloatingToolbar.Item = Item;

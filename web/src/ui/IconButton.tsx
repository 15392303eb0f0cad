// A small square button around one icon, with an optional tooltip.
import { forwardRef, type MouseEventHandler, type ReactNode } from 'react';
import { Tooltip, type TooltipAnchor } from './controls';
import { Icon, type IconName } from './icons';

export interface IconButtonProps {
  icon: IconName | ReactNode;
  onClick?: MouseEventHandler<HTMLButtonElement>;
  onMouseDown?: MouseEventHandler<HTMLButtonElement>;
  tooltip?: ReactNode;
  tooltipAnchor?: TooltipAnchor;
  size?: 'xs' | 'sm' | 'md';
  /** Off: no padding around the icon. */
  padding?: boolean;
  danger?: boolean;
  disabled?: boolean;
  ariaLabel?: string;
  pressed?: boolean;
  className?: string;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { icon, onClick, onMouseDown, tooltip, tooltipAnchor = 'bottom', size = 'sm', padding = true, danger = false, disabled = false, ariaLabel, pressed, className },
  ref,
) {
  const label = ariaLabel ?? (typeof tooltip === 'string' ? tooltip : undefined);
  const classes = ['icon-button', padding ? `icon-button-${size}` : 'icon-button-flush'];
  if (danger) classes.push('icon-button-danger');
  if (className) classes.push(className);
  const button = (
    <button
      ref={ref}
      type="button"
      className={classes.join(' ')}
      aria-label={label}
      aria-pressed={pressed}
      // aria-disabled keeps the tooltip reachable; clicks are dropped below.
      aria-disabled={disabled || undefined}
      onClick={(e) => {
        if (disabled) {
          e.preventDefault();
          return;
        }
        onClick?.(e);
      }}
      onMouseDown={(e) => {
        if (!disabled) onMouseDown?.(e);
      }}
    >
      {typeof icon === 'string' ? <Icon name={icon as IconName} /> : icon}
    </button>
  );
  return (
    <Tooltip content={tooltip} anchor={tooltipAnchor}>
      {button}
    </Tooltip>
  );
});

// A scrolling pane with overlay scrollbars that hide when the pointer leaves.
import 'overlayscrollbars/overlayscrollbars.css';
import { OverlayScrollbarsComponent, type OverlayScrollbarsComponentProps } from 'overlayscrollbars-react';

export type ScrollAreaProps = Omit<OverlayScrollbarsComponentProps, 'options'> & {
  options?: OverlayScrollbarsComponentProps['options'];
};

/** Content marked with this attribute sets its own size: changes inside it cannot move the scrollbars. */
export const FIXED_SIZE_ATTR = 'data-scroll-fixed-size';

// The scrollbars re-measure the whole content after every change inside it (a
// forced layout); a windowed grid changes its tiles on every scrolled frame.
// The marked element's own attributes (its size) still count.
export function insideFixedSize(m: MutationRecord): boolean {
  const el = m.target instanceof Element ? m.target : m.target.parentElement;
  if (!el) return false;
  if (m.type === 'attributes' && el.hasAttribute(FIXED_SIZE_ATTR)) return false;
  return el.closest(`[${FIXED_SIZE_ATTR}]`) !== null;
}

// Nor can a picture loading there (by default each one re-measures).
export const pictureLoadsThatMeasure: Array<[string, string]> = [[`img:not([${FIXED_SIZE_ATTR}] img)`, 'load']];

export function ScrollArea({ options, className, ...rest }: ScrollAreaProps) {
  return (
    <OverlayScrollbarsComponent
      className={className ? `scroll-area ${className}` : 'scroll-area'}
      options={{
        scrollbars: { theme: 'os-theme-lumora', autoHide: 'leave', autoHideDelay: 400 },
        ...(options || {}),
        update: { ignoreMutation: insideFixedSize, elementEvents: pictureLoadsThatMeasure, ...((options && options.update) || {}) },
      }}
      {...rest}
    />
  );
}

// A scrolling pane with overlay scrollbars that hide when the pointer leaves.
import 'overlayscrollbars/overlayscrollbars.css';
import { OverlayScrollbarsComponent, type OverlayScrollbarsComponentProps } from 'overlayscrollbars-react';

export type ScrollAreaProps = Omit<OverlayScrollbarsComponentProps, 'options'> & {
  options?: OverlayScrollbarsComponentProps['options'];
};

export function ScrollArea({ options, className, ...rest }: ScrollAreaProps) {
  return (
    <OverlayScrollbarsComponent
      className={className ? `scroll-area ${className}` : 'scroll-area'}
      options={{ scrollbars: { theme: 'os-theme-lumora', autoHide: 'leave', autoHideDelay: 400 }, ...(options || {}) }}
      {...rest}
    />
  );
}

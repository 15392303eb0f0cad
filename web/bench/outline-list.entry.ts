// Bundled into the canvas page by canvas-outline.bench.ts: a plain @tanstack/react-virtual list
// of the Outline's rows (the same heights, overscan and classes; a thumbnail, a name and two
// buttons a row), mounted over the Outline's own list box.
import { useVirtualizer } from '@tanstack/react-virtual';
import { createElement as h, useRef } from 'react';
import { createRoot, type Root } from 'react-dom/client';

const ROW = 46;
const OVERSCAN = 8;

function PlainList({ count }: { count: number }) {
  const scroller = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({ count, getScrollElement: () => scroller.current, estimateSize: () => ROW, paddingStart: 4, paddingEnd: 4, overscan: OVERSCAN });
  return h('div', { ref: scroller, className: 'canvas-outline-list', 'data-testid': 'plain-list', style: { height: '100%', overflow: 'auto' } },
    h('div', { style: { height: v.getTotalSize(), position: 'relative' } },
      v.getVirtualItems().map((item) => h('div', { key: item.key, style: { position: 'absolute', top: 0, left: 0, right: 0, height: item.size, transform: `translateY(${item.start}px)`, paddingTop: 10 } },
        h('div', { role: 'treeitem', tabIndex: 0, className: 'canvas-outline-row', style: { height: 36, paddingLeft: 8 } },
          h('span', { className: 'canvas-outline-thumb' }),
          h('span', { className: 'canvas-outline-name' }, `Rectangle ${item.index + 1}`),
          h('span', { className: 'canvas-outline-toggles' }, h('button', { type: 'button', 'aria-label': 'Hide' }), h('button', { type: 'button', 'aria-label': 'Lock' })))))));
}

let root: Root | null = null;
let host: HTMLDivElement | null = null;

function mountPlainList(box: { x: number; y: number; width: number; height: number }, count: number): void {
  host = document.createElement('div');
  Object.assign(host.style, { position: 'fixed', left: `${box.x}px`, top: `${box.y}px`, width: `${box.width}px`, height: `${box.height}px`, zIndex: '1000', background: 'rgb(var(--color-bg, 255 255 255))' });
  document.body.append(host);
  root = createRoot(host);
  root.render(h(PlainList, { count }));
}

function unmountPlainList(): void {
  root?.unmount();
  host?.remove();
  root = null;
  host = null;
}

Object.assign(window, { mountPlainList, unmountPlainList });

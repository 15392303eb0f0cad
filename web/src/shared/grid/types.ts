// What the grid shows: ready items of four kinds, or light descriptors from
// the back end whose full records come later.
import type { GridItem as EntityGridItem, ImageItem } from '../../libs/roots';
import type { ReactNode, RefObject } from 'react';
import type { CaptionField, ItemDimensions } from './layouts';

export interface GroupItem {
  type: 'group';
  id: string;
  name: string;
  previews: ImageItem[];
  memberCount: number;
  memberIds: string[];
  width: number;
  height: number;
  data: { id: string; kind: 'linkContainer'; name: string; workspaceId: string };
}
export type GridItem = EntityGridItem | GroupItem;

export interface LayoutDescriptor {
  id: string;
  itemType: 'image' | 'directory' | 'canvas' | 'group';
  width?: number | null;
  height?: number | null;
  primaryColor?: string | null;
  hasAnyLink?: boolean;
  hasDerivedFromLink?: boolean;
  hasPlacedInCanvasLink?: boolean;
  isInGroup?: boolean;
  memberCount?: number;
  memberIds?: string[];
  previews?: unknown[];
}

const size = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

export function descriptorDimensions(d: LayoutDescriptor): ItemDimensions {
  if (d.itemType === 'group') return { width: 1, height: 1, isNonImage: false };
  return { width: size(d.width), height: size(d.height), isNonImage: d.itemType !== 'image' };
}

export function itemDimensions(item: GridItem): ItemDimensions {
  if (item.type === 'image') return { width: size(item.width), height: size(item.height), isNonImage: false };
  if (item.type === 'group') return { width: 1, height: 1, isNonImage: false };
  return { width: 0, height: 0, isNonImage: true };
}

export const CAP = 50_000;

/** What every card of one grid shares. */
export interface CardContext {
  idsRef: RefObject<string[]>;
  selectable: boolean;
  activate: (item: GridItem) => void;
  captionFields: CaptionField[];
  captionHeight: number;
  renderBadge?: ((item: GridItem) => ReactNode) | undefined;
  onTagClick?: ((name: string) => void) | undefined;
  onCaptionNavigate?: (() => void) | undefined;
  recursiveBasePath?: string | undefined;
  /** Any id of the grid: its resolved item and its descriptor. */
  lookup?: ((id: string) => { item: GridItem | undefined; descriptor: LayoutDescriptor | undefined }) | undefined;
  directoryContext?: { id: string; name: string } | null | undefined;
  dragContextName?: string | undefined;
  draggable?: boolean | undefined;
  allowGroupCreation?: boolean | undefined;
}

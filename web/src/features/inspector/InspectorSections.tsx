// The inspector's sections in the user's order, each collapsible and
// reorderable by a drag handle (mouse after 6 px, or the keyboard).
import {
  closestCenter, DndContext, KeyboardSensor, PointerSensor, useSensor, useSensors, type DragEndEvent,
} from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { useMemo, useState, type ReactNode } from 'react';
import { logger } from '../../libs/logger';
import { updatePreferences } from '../../libs/useUpdateUser';
import { userStore } from '../../stores/userStore';
import { CollapsibleSection } from '../../ui/CollapsibleSection';
import { Icon } from '../../ui/icons';
import { collapsedSections, normalizeSectionOrder, reorderAmongShown, shownInOrder } from './sectionOrder';
import './inspector.css';

export interface InspectorSection {
  id: string;
  label: string;
  node: ReactNode;
}

export function useInspectorSectionOrder() {
  const prefs = userStore((s) => s.user?.preferences);
  const order = useMemo(() => normalizeSectionOrder(prefs?.metadataSectionOrder), [prefs?.metadataSectionOrder]);
  const collapsed = useMemo(() => collapsedSections(prefs?.metadataSectionCollapsed), [prefs?.metadataSectionCollapsed]);
  const save = (patch: Parameters<typeof updatePreferences>[0]) => {
    updatePreferences(patch).catch((error: unknown) => logger.error('[Inspector] Failed to save section layout:', error));
  };
  return {
    order,
    collapsed,
    setCollapsed: (id: string, isCollapsed: boolean) => {
      const next = new Set(collapsed);
      if (isCollapsed) next.add(id);
      else next.delete(id);
      save({ metadataSectionCollapsed: order.filter((x) => next.has(x)) });
    },
    setOrder: (next: string[]) => save({ metadataSectionOrder: next }),
  };
}

function SortableSection({ section, open, onOpenChange, showHandle }: { section: InspectorSection; open: boolean; onOpenChange: (open: boolean) => void; showHandle: boolean }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: section.id, transition: { duration: 150, easing: 'ease' } });
  const style = { transform: CSS.Transform.toString(transform), transition };
  return (
    <div ref={setNodeRef} style={style} className={`inspector-section${isDragging ? ' is-dragging' : ''}${showHandle ? ' show-handle' : ''}`} data-section-id={section.id}>
      <CollapsibleSection
        title={section.label}
        variant="bare"
        open={open}
        onOpenChange={onOpenChange}
        headerSlot={(
          <button
            type="button"
            ref={setActivatorNodeRef}
            className="inspector-drag-handle"
            {...attributes}
            {...listeners}
            aria-label={`Reorder ${section.label} section`}
          >
            <Icon name="gripVertical" size={14} />
          </button>
        )}
      >
        {section.node}
      </CollapsibleSection>
    </div>
  );
}

export function InspectorSections({ sections }: { sections: InspectorSection[] }) {
  const { order, collapsed, setCollapsed, setOrder } = useInspectorSectionOrder();
  const [dragging, setDragging] = useState(false);
  const byId = new Map(sections.map((s) => [s.id, s]));
  const shown = shownInOrder(order, sections.map((s) => s.id));
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 6 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = (e: DragEndEvent) => {
    setDragging(false);
    const over = e.over?.id;
    if (over === undefined || over === e.active.id) return;
    setOrder(reorderAmongShown(order, shown, String(e.active.id), String(over)));
  };
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragStart={() => setDragging(true)} onDragCancel={() => setDragging(false)} onDragEnd={onDragEnd}>
      <SortableContext items={shown} strategy={verticalListSortingStrategy}>
        <div className={`inspector-sections${dragging ? ' is-reordering' : ''}`} data-testid="inspector-sections">
          {shown.map((id) => (
            <SortableSection
              key={id}
              section={byId.get(id)!}
              open={!collapsed.has(id)}
              onOpenChange={(open) => setCollapsed(id, !open)}
              showHandle={dragging}
            />
          ))}
        </div>
      </SortableContext>
    </DndContext>
  );
}

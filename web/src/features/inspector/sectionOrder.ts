// The inspector's section order and collapsed set, read from the user's
// preferences and written back after a reorder among the shown sections.

export const INSPECTOR_SECTION_IDS = [
  'quick-actions', 'content', 'suggestions', 'auto-tagger', 'attribution', 'canvas-export',
  'directory-preset', 'images', 'customize', 'image', 'file', 'system-info',
] as const;
export type InspectorSectionId = (typeof INSPECTOR_SECTION_IDS)[number];

const KNOWN = new Set<string>(INSPECTOR_SECTION_IDS);

/** Known ids once each in stored order, then every missing id in default order. */
export function normalizeSectionOrder(stored: unknown): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const id of Array.isArray(stored) ? stored : []) {
    if (typeof id !== 'string' || !KNOWN.has(id) || seen.has(id)) continue;
    seen.add(id);
    out.push(id);
  }
  for (const id of INSPECTOR_SECTION_IDS) if (!seen.has(id)) out.push(id);
  return out;
}

export function collapsedSections(stored: unknown): Set<string> {
  return new Set((Array.isArray(stored) ? stored : []).filter((id): id is string => typeof id === 'string' && KNOWN.has(id)));
}

/** The shown ids in the full order; ids the order lacks go last, as given. */
export function shownInOrder(order: readonly string[], shown: readonly string[]): string[] {
  const rank = new Map(order.map((id, i) => [id, i]));
  const known = shown.filter((id) => rank.has(id)).sort((a, b) => rank.get(a)! - rank.get(b)!);
  return [...known, ...shown.filter((id) => !rank.has(id))];
}

/**
 * Moves `active` to where `over` is among the shown sections, then writes the
 * shown sections' new order into the positions they held in the full order;
 * sections not shown keep their positions.
 */
export function reorderAmongShown(order: readonly string[], shown: readonly string[], active: string, over: string): string[] {
  const visible = shownInOrder(order, shown).filter((id) => order.includes(id));
  const from = visible.indexOf(active);
  const to = visible.indexOf(over);
  if (from < 0 || to < 0 || from === to) return [...order];
  const moved = [...visible];
  moved.splice(from, 1);
  moved.splice(to, 0, active);
  const slots = new Set(visible);
  let next = 0;
  return order.map((id) => (slots.has(id) ? moved[next++]! : id));
}

import { beforeEach, describe, expect, it, vi } from 'vitest';

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
});

const saved = (key: string) => JSON.parse(localStorage.getItem(key)!) as { state: Record<string, unknown>; version: number };

describe('tutorial store', () => {
  it('keeps one record per user under its key and version', async () => {
    const { useTutorialStore } = await import('./tutorialStore');
    const t = useTutorialStore.getState();
    t.initIfNeeded('u1', true);
    t.initIfNeeded('u1', false);
    t.markComplete('u1', 'import');
    t.markComplete('u1', 'import');
    t.setDismissed('u2', true);
    expect(useTutorialStore.getState().byUser).toEqual({
      u1: { completed: ['import'], dismissed: false, collapsed: true },
      u2: { completed: [], dismissed: true, collapsed: false },
    });
    t.setCollapsed('u1', false);
    t.reset('u2');
    expect(saved('lumora-tutorial-storage')).toEqual({ state: { byUser: { u1: { completed: ['import'], dismissed: false, collapsed: false } } }, version: 0 });
  });

  it('loads a stored record and drops one of another version', async () => {
    localStorage.setItem('lumora-tutorial-storage', JSON.stringify({ state: { byUser: { u: { completed: ['tag'], dismissed: true, collapsed: false } } }, version: 0 }));
    const first = await import('./tutorialStore');
    expect(first.useTutorialStore.getState().byUser.u?.dismissed).toBe(true);
    vi.resetModules();
    localStorage.setItem('lumora-tutorial-storage', JSON.stringify({ state: { byUser: { u: { completed: [], dismissed: true, collapsed: false } } }, version: 3 }));
    const second = await import('./tutorialStore');
    expect(second.useTutorialStore.getState().byUser).toEqual({});
  });

  it('publishes the checklist height', async () => {
    const { checklistHeightStore } = await import('./tutorialStore');
    checklistHeightStore.getState().setHeight(240);
    expect(checklistHeightStore.getState().height).toBe(240);
  });
});

describe('recent canvas colours', () => {
  it('normalises, moves repeats to the front and keeps 18', async () => {
    const { useRecentColorsStore } = await import('./recentColorsStore');
    const add = useRecentColorsStore.getState().addColor;
    for (let i = 0; i < 20; i += 1) add(`#${i.toString(16).padStart(2, '0')}0000`);
    add('  0A0000 ');
    add('not a colour');
    const { colors, lastColor } = useRecentColorsStore.getState();
    expect(colors[0]).toBe('#0a0000');
    expect(colors.filter((c) => c === '#0a0000')).toHaveLength(1);
    expect(colors).toHaveLength(18);
    expect(colors[1]).toBe('#130000');
    expect(lastColor).toBe('#0a0000');
    expect(saved('canvas:recentColors')).toMatchObject({ version: 0, state: { lastColor: '#0a0000' } });
  });
});

describe('graph preferences', () => {
  it('starts with the defaults under "lumora-graph-preferences" version 1', async () => {
    const { graphPreferencesStore, graphPreferencesSnapshot } = await import('./graphPreferencesStore');
    graphPreferencesStore.getState().toggleLegendOpen();
    const stored = saved('lumora-graph-preferences');
    expect(stored.version).toBe(1);
    expect(stored.state).toMatchObject({ legendOpen: true, nodeBaseSize: 3, physicsDamping: 0.98, visibleEdgeKinds: expect.any(Array) });
    expect(Object.keys(stored.state)).not.toContain('setLegendOpen');
    expect(graphPreferencesSnapshot().legendOpen).toBe(true);
    expect(Object.isFrozen(graphPreferencesSnapshot())).toBe(true);
  });

  it.each([
    ['setNodeBaseSize', 99, 'nodeBaseSize', 15],
    ['setNodeBaseSize', 0, 'nodeBaseSize', 1],
    ['setDefaultKDegrees', 9, 'defaultKDegrees', 6],
    ['setPhysicsDamping', 1, 'physicsDamping', 0.99],
    ['setPhysicsClusterSpread', -5, 'physicsClusterSpread', 0],
    ['setDimOpacity', 0.3, 'dimOpacity', 0.3],
    ['setNodeMinSize', 40, 'nodeMinSize', 12],
    ['setNodeMaxSize', 1, 'nodeMaxSize', 3],
    ['setNodeMaxSize', 80, 'nodeMaxSize', 60],
    ['setDragElasticity', Number.NaN, 'dragElasticity', 5],
  ] as const)('%s(%d) clamps %s to %d', async (setter, value, field, expected) => {
    const { graphPreferencesStore } = await import('./graphPreferencesStore');
    (graphPreferencesStore.getState()[setter] as (v: number) => void)(value);
    expect(graphPreferencesStore.getState()[field]).toBe(expected);
  });

  it('keeps visible kinds in kind order; an empty node choice is ignored, an empty edge choice is kept', async () => {
    const { graphPreferencesStore } = await import('./graphPreferencesStore');
    const g = graphPreferencesStore.getState();
    g.setVisibleNodeKinds(['tag', 'image']);
    g.setVisibleNodeKinds([]);
    g.setVisibleEdgeKinds(['tagged-with', 'containment']);
    expect(graphPreferencesStore.getState().visibleNodeKinds).toEqual(['image', 'tag']);
    expect(graphPreferencesStore.getState().visibleEdgeKinds).toEqual(['containment', 'tagged-with']);
    g.setVisibleEdgeKinds([]);
    expect(graphPreferencesStore.getState().visibleEdgeKinds).toEqual([]);
  });

  it.each([
    ['#ABC', '#aabbcc'],
    ['  12ab9F ', '#12ab9f'],
    ['#12345', null],
    ['red', null],
  ])('colour %j is stored as %j', async (input, expected) => {
    const { graphPreferencesStore } = await import('./graphPreferencesStore');
    graphPreferencesStore.getState().setNodeColor('directory', input);
    graphPreferencesStore.getState().setEdgeColor('cross-ref', input);
    expect(graphPreferencesStore.getState().nodeColors.directory ?? null).toBe(expected);
    expect(graphPreferencesStore.getState().edgeColors['cross-ref'] ?? null).toBe(expected);
  });

  it('clears, resets colours and resets everything', async () => {
    const { graphPreferencesStore, defaultGraphPreferences } = await import('./graphPreferencesStore');
    const g = graphPreferencesStore.getState();
    g.setNodeColor('group', '#fff');
    g.setEdgeColor('member-of', '#000');
    g.clearNodeColor('group');
    expect(graphPreferencesStore.getState().nodeColors).toEqual({});
    g.resetColors();
    expect(graphPreferencesStore.getState().edgeColors).toEqual({});
    g.setSectionOpen('physics', true);
    g.setNodeBaseSize(7);
    g.reset();
    expect(graphPreferencesStore.getState()).toMatchObject(defaultGraphPreferences());
  });

  it('cleans what it loads', async () => {
    localStorage.setItem(
      'lumora-graph-preferences',
      JSON.stringify({
        version: 1,
        state: {
          visibleNodeKinds: ['bogus'],
          visibleEdgeKinds: ['cross-ref', 'nope'],
          sectionsOpen: { colors: true, show: 'yes', extra: true },
          nodeColors: { directory: '#ABC', image: 'oops', nothing: '#fff' },
          edgeColors: { containment: '123456' },
          nodeBaseSize: 500,
          nodeMinSize: 20,
          nodeMaxSize: 10,
          legendOpen: true,
        },
      }),
    );
    const { graphPreferencesStore, GRAPH_NODE_KINDS } = await import('./graphPreferencesStore');
    const s = graphPreferencesStore.getState();
    expect(s.visibleNodeKinds).toEqual([...GRAPH_NODE_KINDS]);
    expect(s.visibleEdgeKinds).toEqual(['cross-ref']);
    expect(s.sectionsOpen).toEqual({ show: true, appearance: true, colors: true, physics: false, behavior: false });
    expect(s.nodeColors).toEqual({ directory: '#aabbcc' });
    expect(s.edgeColors).toEqual({ containment: '#123456' });
    expect(s).toMatchObject({ nodeBaseSize: 15, nodeMinSize: 10, nodeMaxSize: 10, legendOpen: true });
  });

  it('drops a record of version 0', async () => {
    localStorage.setItem('lumora-graph-preferences', JSON.stringify({ version: 0, state: { legendOpen: true } }));
    const { graphPreferencesStore } = await import('./graphPreferencesStore');
    expect(graphPreferencesStore.getState().legendOpen).toBe(false);
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { defaultPreferences, type User } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { InspectorSections } from './InspectorSections';
import { collapsedSections, INSPECTOR_SECTION_IDS, normalizeSectionOrder, reorderAmongShown, shownInOrder } from './sectionOrder';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

describe('section order', () => {
  it('keeps known ids once each in stored order, then the missing ones in default order', () => {
    expect(normalizeSectionOrder(['file', 'bogus', 'content', 'file', 7])).toEqual([
      'file', 'content', 'quick-actions', 'suggestions', 'auto-tagger', 'attribution', 'canvas-export', 'directory-preset', 'images', 'customize', 'image', 'system-info',
    ]);
    expect(normalizeSectionOrder(undefined)).toEqual([...INSPECTOR_SECTION_IDS]);
    expect([...collapsedSections(['image', 'nope', 3])]).toEqual(['image']);
  });

  it('puts shown ids in order, unknown ones last', () => {
    expect(shownInOrder(['a', 'b', 'c'], ['x', 'c', 'a'])).toEqual(['a', 'c', 'x']);
  });

  it.each([
    // full order, shown, active → over, result
    [['a', 'b', 'c', 'd', 'e'], ['b', 'd', 'e'], 'e', 'b', ['a', 'e', 'c', 'b', 'd']],
    [['a', 'b', 'c', 'd', 'e'], ['b', 'd', 'e'], 'b', 'e', ['a', 'd', 'c', 'e', 'b']],
    [['a', 'b', 'c'], ['a', 'b', 'c'], 'a', 'c', ['b', 'c', 'a']],
    [['a', 'b', 'c'], ['a', 'c'], 'a', 'a', ['a', 'b', 'c']],
    [['a', 'b', 'c'], ['a', 'c'], 'a', 'b', ['a', 'b', 'c']],
  ])('reorders %j showing %j: %s onto %s', (order, shown, active, over, result) => {
    expect(reorderAmongShown(order, shown, active, over)).toEqual(result);
  });
});

describe('InspectorSections', () => {
  const user = (prefs: Partial<User['preferences']>): User => ({ id: 'u1', kind: 'user', name: 'Ann', preferences: { ...defaultPreferences(), ...prefs } } as User);

  beforeEach(() => {
    resetFakeBackend();
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null).on('db_update_one', ({ entity }) => entity);
  });

  const sections = [
    { id: 'file', label: 'File', node: <p>file body</p> },
    { id: 'content', label: 'Content', node: <p>content body</p> },
    { id: 'custom-extra', label: 'Extra', node: <p>extra body</p> },
  ];

  it('shows the given sections in the stored order, collapsed ones closed, each with a named drag handle', () => {
    act(() => userStore.getState().setUser(user({ metadataSectionOrder: ['file', 'content'], metadataSectionCollapsed: ['content'] })));
    render(<InspectorSections sections={sections} />);
    expect(screen.getAllByTestId('collapsible-section').map((s) => s.querySelector('.collapsible-title')?.textContent)).toEqual(['File', 'Content', 'Extra']);
    expect(screen.getByRole('button', { name: 'Content' })).toHaveAttribute('aria-expanded', 'false');
    expect(screen.getByRole('button', { name: 'File' })).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByRole('button', { name: 'Reorder File section' })).toBeInTheDocument();
  });

  it('toggling writes the collapsed list to the preferences, the store first', async () => {
    act(() => userStore.getState().setUser(user({ metadataSectionCollapsed: ['content'] })));
    render(<InspectorSections sections={sections} />);
    await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'File' })); });
    expect(userStore.getState().user?.preferences.metadataSectionCollapsed).toEqual(['content', 'file']);
    await vi.waitFor(() => expect(bridge.callsOf('db_update_one')).toHaveLength(1));
    const saved = bridge.callsOf('db_update_one')[0]!.entity as { preferences: unknown };
    const prefs = typeof saved.preferences === 'string' ? JSON.parse(saved.preferences) : saved.preferences;
    expect(prefs.metadataSectionCollapsed).toEqual(['content', 'file']);
    expect(screen.getByRole('button', { name: 'File' })).toHaveAttribute('aria-expanded', 'false');
  });
});

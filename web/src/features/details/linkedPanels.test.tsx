import { QueryClientProvider } from '@tanstack/react-query';
import { configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { groupSheetStore } from '../../stores/groupStores';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { setLogSink } from '../../libs/logger';
import { memberOfContainers, readLinkedRows } from '../items/linkedQueries';
import { row, setUpLibrary, type Library } from '../../shared/items/library.testkit';
import { GroupMembersPopup } from './GroupMembersPopup';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
// A loaded machine runs these slowly: waits get five seconds.
configure({ asyncUtilTimeout: 5000 });

interface Link { fromId: string; toId: string; kind: string; createdAt: string }
let library: Library;
let links: Link[];
beforeEach(() => {
  library = setUpLibrary([
    row('i', 'file', '/', 'i.jpg', { fileType: 'image' }),
    row('m2', 'file', '/', 'm2.jpg', { fileType: 'image' }),
    row('m3', 'file', '/', 'm3.jpg', { fileType: 'image', deletedAt: '2026-12-01' }),
    row('g1', 'linkContainer', '/', '', { name: 'Later' }),
    row('g2', 'linkContainer', '/', '', { name: null as unknown as string }),
    row('x', 'file', '/', 'was-a-group.jpg', { fileType: 'image' }),
  ]);
  links = [
    { fromId: 'i', toId: 'g1', kind: 'member-of', createdAt: '2026-03-01' },
    { fromId: 'i', toId: 'g2', kind: 'member-of', createdAt: '2026-01-01' },
    { fromId: 'm2', toId: 'g2', kind: 'member-of', createdAt: '2026-01-02' },
    { fromId: 'm3', toId: 'g2', kind: 'member-of', createdAt: '2026-01-03' },
    { fromId: 'i', toId: 'x', kind: 'member-of', createdAt: '2026-02-01' },
    { fromId: 'i', toId: 'gone', kind: 'member-of', createdAt: '2026-02-02' },
  ];
  bridge.on('db_get_links_for_entity', ({ args }) => {
    const a = args as { entityId: string; kind: string; direction: string };
    return links.filter((l) => l.kind === a.kind && (a.direction === 'from' ? l.fromId === a.entityId : l.toId === a.entityId));
  });
});

describe('linked panels', () => {
  it('links to items that no longer exist are left out with a log line', async () => {
    const lines: string[] = [];
    setLogSink((level, text) => { if (level === 'warn') lines.push(text); });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      expect((await readLinkedRows(['i', 'gone', 'm2'], 'cross-ref')).map((e) => e.id)).toEqual(['i', 'm2']);
      expect((await memberOfContainers('i', async (id) => (library.rows.get(id) ?? null) as Entity | null))?.map((c) => c.containerId)).toEqual(['g2', 'g1']);
    } finally {
      setLogSink(null);
      vi.mocked(console.warn).mockRestore();
    }
    expect(lines).toEqual([
      '[Links] cross-ref: left out links to 1 item(s) that no longer exist: gone',
      '[Links] groups: left out a link to a group that no longer exists: gone',
    ]);
  });

  it('an item\'s groups: containers gone or no longer groups are left out; by when it joined', async () => {
    const read = async (id: string) => (library.rows.get(id) ?? null) as Entity | null;
    expect(await memberOfContainers('i', read)).toEqual([
      { containerId: 'g2', name: null, memberCount: 3 },
      { containerId: 'g1', name: 'Later', memberCount: 1 },
    ]);
    expect(await memberOfContainers('m2', async () => null)).toEqual([]);
    expect(await memberOfContainers('nobody', read)).toBeNull();
  });

  it('an unnamed group is titled by its count; trashed members are skipped; "Open full view" hands the members to the sheet', async () => {
    render(<QueryClientProvider client={createQueryClient()}><GroupMembersPopup containerId="g2" groupName={null} memberCount={3} /></QueryClientProvider>);
    expect(screen.getByText('Group of 3')).toBeTruthy();
    expect(screen.getByText('3 items')).toBeTruthy();
    await waitFor(() => expect(screen.getAllByRole('button', { name: /\.jpg$/ }).map((b) => b.getAttribute('aria-label'))).toEqual(['i.jpg', 'm2.jpg']));
    fireEvent.click(screen.getByRole('button', { name: 'Open full view' }));
    expect(groupSheetStore.getState()).toMatchObject({ containerId: 'g2', memberIds: ['i', 'm2'], groupName: '' });
  });
});

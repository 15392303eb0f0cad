import { QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../../libs/db/queryKeys';
import type { Entity, User } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { toast } from '../../ui/toast';
import { setUpLibrary, WS } from '../../shared/items/library.testkit';
import { useQuickCreateTag } from './quickCreate';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../ui/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), neutral: vi.fn(), dismiss: vi.fn() } }));

let tags: Entity[];
beforeEach(() => {
  vi.mocked(toast.success).mockClear();
  vi.mocked(toast.error).mockClear();
  setUpLibrary([]);
  userStore.getState().setUser({ id: 'u1', kind: 'user', name: 'Ann' } as unknown as User);
  tags = [{ id: 't1', kind: 'tag', name: 'sky', workspaceId: WS } as Entity];
  bridge.on('db_get_many_tag', ({ filter }) => tags.filter((t) => t.name === (filter as { name?: string }).name));
  bridge.on('db_create_one_tag', ({ entity }) => { tags.push(entity as Entity); return entity; });
});

const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={createQueryClient()}>{children}</QueryClientProvider>;

async function quickCreate() {
  const { result } = renderHook(() => useQuickCreateTag(), { wrapper });
  // The facade opens asynchronously; the hook answers nothing until it has.
  await waitFor(async () => expect(await result.current('probe-name')).not.toBeNull());
  tags = tags.filter((t) => t.name !== 'probe-name');
  vi.mocked(toast.success).mockClear();
  return result;
}

describe('quick tag creation', () => {
  it.each<[string, string, string | null, string | null, string | null]>([
    // name typed, tag returned, success toast, error toast
    ['a new name', 'Red Sky!', 'Red-Sky', 'Tag "Red-Sky" created', null],
    ['an existing name', 'sky', 'sky', null, null],
    ['nothing usable', '@@@', null, null, 'That tag name has no usable characters'],
  ])('%s', async (_case, typed, want, success, error) => {
    const create = await quickCreate();
    let made: Entity | null = null;
    await act(async () => { made = await create.current(typed); });
    expect(made ? (made as Entity).name : null).toBe(want);
    expect(vi.mocked(toast.success).mock.calls.map((c) => c[0])).toEqual(success ? [success] : []);
    expect(vi.mocked(toast.error).mock.calls.map((c) => c[0])).toEqual(error ? [error] : []);
    if (want === 'Red-Sky') {
      expect(bridge.callsOf('db_create_one_tag').at(-1)).toMatchObject({ entity: { name: 'Red-Sky', backgroundColor: '#808080', textColor: '#ffffff', weight: 0, workspaceId: WS, userId: 'u1' } });
    }
  });

  it('reports a failed creation and returns nothing', async () => {
    const create = await quickCreate();
    bridge.on('db_create_one_tag', () => { throw 'disk full'; });
    let made: Entity | null = {} as Entity;
    await act(async () => { made = await create.current('fresh'); });
    expect(made).toBeNull();
    expect(vi.mocked(toast.error)).toHaveBeenCalledWith('Failed to create tag');
  });
});

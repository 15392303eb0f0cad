import { QueryObserver } from '@tanstack/react-query';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeInvokeModule } from '../../test/fakeBridge';
import { queryClient, queryKeys } from '../../libs/db/queryKeys';
import { restoreEntities, trashEntities } from './trash';
import { row, setUpLibrary, WS } from './library.testkit';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

afterEach(() => queryClient.clear());

describe('trash and restore refresh', () => {
  it('starts one reload of an open grid per call, after the answer', async () => {
    const lib = setUpLibrary([row('x', 'file', '/', 'x.jpg', { fileType: 'image' }), row('y', 'file', '/', 'y.jpg', { fileType: 'image' })]);
    const reads: string[] = [];
    const grid = new QueryObserver(queryClient, {
      queryKey: queryKeys.layoutDescriptors(WS, 'grid'),
      queryFn: async () => { reads.push(lib.snapshot().join(',')); return lib.snapshot(); },
    });
    const stop = grid.subscribe(() => undefined);
    await vi.waitFor(() => expect(grid.getCurrentResult().isSuccess).toBe(true));
    const settle = () => vi.waitFor(() => expect(queryClient.isFetching()).toBe(0));

    const list = await trashEntities([lib.rows.get('x')!], WS);
    await settle();
    await restoreEntities(list, WS);
    await settle();
    stop();
    expect(reads).toEqual(['x:/|x.jpg,y:/|y.jpg', 'y:/|y.jpg', 'x:/|x.jpg,y:/|y.jpg']);
  });
});

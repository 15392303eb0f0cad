import { beforeEach, describe, expect, it } from 'vitest';
import { tagLookupStore } from './tagLookupStore';

beforeEach(() => tagLookupStore.getState().reset());

describe('tag lookup store', () => {
  it('maps lowercased names and ids, first name of a case-blind pair winning, and resets', () => {
    const { setTags } = tagLookupStore.getState();
    expect(tagLookupStore.getState().isReady).toBe(false);
    setTags([
      { id: '1', kind: 'tag', name: 'Sky' }, { id: '2', kind: 'tag', name: 'SKY' }, { id: '3', kind: 'tag', name: '' }, { id: '4', kind: 'tag' },
    ]);
    const s = tagLookupStore.getState();
    expect(s.isReady).toBe(true);
    expect([...s.tagsByName.entries()].map(([k, v]) => [k, v.id])).toEqual([['sky', '1']]);
    expect([...s.tagsById.keys()]).toEqual(['1', '2', '3', '4']);
    s.reset();
    expect(tagLookupStore.getState()).toMatchObject({ isReady: false });
    expect(tagLookupStore.getState().tagsById.size).toBe(0);
  });

  it('is ready after an empty list too', () => {
    tagLookupStore.getState().setTags([]);
    expect(tagLookupStore.getState().isReady).toBe(true);
  });
});

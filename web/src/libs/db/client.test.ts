import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { defaultPreferences } from '../schema';
import {
  buildNewEntity, decodeEntity, describeFilter, encodeEntity, formatDuration, invokeLogged, normalizeFilter,
} from './client';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

beforeEach(() => resetFakeBackend());
afterEach(() => vi.useRealTimers());

describe('entity encoding', () => {
  it('turns JSON-document fields into text and leaves text, null and other fields alone', () => {
    const entity = encodeEntity({
      preferences: { theme: 'dark' }, contentTags: ['a'], gridSettings: '{"gap":1}', customMetadata: null, name: 'x', colorPalette: [1, 2],
    });
    expect(entity).toEqual({
      preferences: '{"theme":"dark"}', contentTags: '["a"]', gridSettings: '{"gap":1}', customMetadata: null, name: 'x', colorPalette: '[1,2]',
    });
  });

  it.each([
    ['an empty object', '{}', defaultPreferences()],
    ['no preferences at all', undefined, defaultPreferences()],
    ['an out-of-range sensitivity (not clamped)', '{"wheelSensitivity":500,"theme":"dark"}', defaultPreferences()],
    ['a valid document with defaults filled in', '{"theme":"dark","treeIndentSize":20}', { ...defaultPreferences(), theme: 'dark', treeIndentSize: 20 }],
  ])('decodes a user whose preferences are %s', (_name, text, expected) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const user = decodeEntity({ id: 'u', kind: 'user', preferences: text });
    expect(user.preferences).toEqual(expected);
    if (text?.includes('500')) expect(warn).toHaveBeenCalledWith('[parseJsonBlobFields] preferences failed schema validation, using defaults');
  });

  it('decodes in place and parses only preferences', () => {
    const row = { id: 'd', kind: 'directory', preferences: '{"a":1}', metadataPreset: '{"b":2}' };
    const decoded = decodeEntity(row);
    expect(decoded).toBe(row);
    expect(row.preferences).toEqual({ a: 1 });
    expect(row.metadataPreset).toBe('{"b":2}');
  });

  it('keeps unparseable preferences text on non-user rows', () => {
    expect(decodeEntity({ id: 'd', kind: 'directory', preferences: '{oops' }).preferences).toBe('{oops');
  });

  it('builds new entities with a lowercase v4 id, timestamps and encoded fields', () => {
    vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00.000Z') });
    const e = buildNewEntity('directory', { name: 'n', contentTags: ['t'] });
    expect(e.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(e).toMatchObject({ kind: 'directory', name: 'n', contentTags: '["t"]', createdAt: '2026-03-01T10:00:00.000Z', updatedAt: '2026-03-01T10:00:00.000Z' });
    expect(buildNewEntity('user', { id: 'given', createdAt: 'c' })).toMatchObject({ id: 'given', createdAt: 'c' });
  });
});

describe('filters', () => {
  it('copies only known keys and drops bad deletedAt values and undefined', () => {
    expect(normalizeFilter({ workspaceId: 'w', parentId: null, extra: 1, name: undefined, deletedAt: 'x', ids: 'no', includeDeleted: 1 }))
      .toEqual({ workspaceId: 'w', parentId: null, includeDeleted: true });
    expect(normalizeFilter({ deletedAt: { $notNull: true }, ids: ['a'], path: { $prefix: '/a' } }))
      .toEqual({ deletedAt: { $notNull: true }, ids: ['a'], path: { $prefix: '/a' } });
    expect(normalizeFilter({ deletedAt: null })).toEqual({ deletedAt: null });
  });

  it('describes filters for the log', () => {
    expect(describeFilter({ path: { $prefix: '/a' }, deletedAt: { $notNull: true }, scope: { x: 1 }, name: 'n', skip: undefined }))
      .toBe('path~/a deletedAt!=null scope={..} name=n');
  });
});

describe('invokeLogged', () => {
  it.each([[0.4, '<1ms'], [1, '1.0ms'], [12.345, '12.3ms']])('writes %d ms as %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it('returns the result unchanged and logs nothing at the info threshold', async () => {
    const log = vi.spyOn(console, 'log');
    const result = [{ id: 'a' }];
    bridge.on('db_get_many_user', () => result);
    await expect(invokeLogged('db_get_many_user', {}, 'lbl')).resolves.toEqual(result);
    expect(log).not.toHaveBeenCalled();
  });

  it('logs a failure with its label and rethrows the same error', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const failure = new Error('DB_INACCESSIBLE: gone');
    bridge.on('db_get_one_by_id', () => { throw failure; });
    await expect(invokeLogged('db_get_one_by_id', { id: 'x' }, 'id=x')).rejects.toBe(failure);
    expect(error).toHaveBeenCalledTimes(1);
    expect(String(error.mock.calls[0]![0])).toMatch(/^\[DB\]\[(<1ms|\d+\.\dms)\]\[db_get_one_by_id\] id=x FAILED — DB_INACCESSIBLE: gone$/);
  });
});

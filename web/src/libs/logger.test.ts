import { describe, expect, it, vi } from 'vitest';
import { formatLogValue, logger, setLogSink } from './logger';

describe('logger', () => {
  it('drops debug, writes the rest to the console and queues for the log file until it is attached', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    setLogSink(null);
    logger.debug('hidden');
    logger.info('one', { a: 1 });
    logger.warn('two', new Error('boom'));
    expect(log).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledTimes(1);
    const sink = vi.fn(async () => { throw new Error('sink down'); });
    setLogSink(sink);
    expect(sink.mock.calls.map((c) => (c as unknown[])[0])).toEqual(['info', 'warn']);
    expect((sink.mock.calls[0] as unknown[])[1]).toBe('one {"a":1}');
    expect(String((sink.mock.calls[1] as unknown[])[1])).toMatch(/^two boom\nError: boom/);
    expect(() => logger.error('three')).not.toThrow();
    setLogSink(null);
  });

  it('writes values that JSON cannot hold in their plain form', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(formatLogValue(cyclic)).toBe('[object Object]');
    expect(formatLogValue(undefined)).toBe('undefined');
  });
});

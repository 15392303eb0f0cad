import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource } from '../test/fakeEventSource';
import { answer } from '../test/fetch';
import { isUnavailable, matchesAccelerator, parseAccelerator, register, unregisterAll } from './globalShortcut';

afterEach(() => {
  vi.unstubAllGlobals();
});

const key = (code: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
  code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods,
});

describe('accelerators in the window', () => {
  it.each([
    ['CommandOrControl+Shift+S', key('KeyS', { ctrlKey: true, shiftKey: true }), true],
    ['CommandOrControl+Shift+S', key('KeyS', { ctrlKey: true }), false],
    ['CommandOrControl+Shift+S', key('KeyS', { ctrlKey: true, shiftKey: true, altKey: true }), false],
    ['ctrl+shift+keys', key('KeyS', { ctrlKey: true, shiftKey: true }), true],
    ['Alt+PrintScreen', key('PrintScreen', { altKey: true }), true],
    ['Super+Digit4', key('Digit4', { metaKey: true }), true],
    ['F12', key('F12'), true],
    ['Ctrl++', key('Equal', { ctrlKey: true }), true],
    ['Ctrl+Shift', key('ShiftLeft', { ctrlKey: true, shiftKey: true }), false],
    ['Hyper+S', key('KeyS'), false],
  ])('%s against %j: %s', (accel, event, want) => {
    expect(matchesAccelerator(accel, event, false)).toBe(want);
  });

  it('maps CommandOrControl to Cmd on a Mac', () => {
    expect(parseAccelerator('CommandOrControl+S', true)).toMatchObject({ meta: true, ctrl: false, code: 'KeyS' });
    expect(parseAccelerator('CommandOrControl+S', false)).toMatchObject({ meta: false, ctrl: true, code: 'KeyS' });
    expect(parseAccelerator('Ctrl+F25')).toBeNull();
  });

  it('tells a run without grabs from other refusals', () => {
    expect(isUnavailable(new Error('global shortcuts are not available here (they need an X11 desktop)'))).toBe(true);
    expect(isUnavailable(new Error('"Ctrl+S" is already registered by another program'))).toBe(false);
  });
});

describe('registration', () => {
  it('posts the shortcuts and hands presses of them to the handler; a refusal keeps no handler', async () => {
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
    const fetch = answer(200, 'null');
    const pressed: string[] = [];
    const registering = register('CommandOrControl+Shift+S', (e) => pressed.push(`${e.shortcut} ${e.state}`));
    const stream = FakeEventSource.instances.at(-1)!;
    stream.open();
    await registering;
    const call = fetch.mock.calls.find((c) => c[0] === '/plugin/global_shortcut/register')!;
    expect(JSON.parse(call[1]!.body as string)).toEqual({ shortcuts: ['CommandOrControl+Shift+S'] });
    const emit = (shortcut: string) => stream.send('global-shortcut', JSON.stringify({ shortcut, state: 'Pressed' }));
    emit('CommandOrControl+Shift+S');
    emit('Alt+F5');
    expect(pressed).toEqual(['CommandOrControl+Shift+S Pressed']);

    answer(422, '"\\"Alt+F5\\" is already registered by another program"');
    await expect(register('Alt+F5', () => pressed.push('no'))).rejects.toThrow('already registered by another program');
    emit('Alt+F5');
    expect(pressed).toHaveLength(1);

    answer(200, 'null');
    await unregisterAll();
    emit('CommandOrControl+Shift+S');
    expect(pressed).toHaveLength(1);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { answer } from '../test/fetch';
import { fs, getCurrentWindow, windowLabel } from '.';
import { createWebviewWindow, forgetTabsForTests, forgetWindowIdentityForTests, getAllWindows, windowToken } from './window';

afterEach(() => {
  vi.unstubAllGlobals();
  forgetWindowIdentityForTests();
  window.history.replaceState(null, '', '/');
  document.body.style.removeProperty('zoom');
  document.body.style.removeProperty('height');
  forgetTabsForTests();
});

function sent(fetch: ReturnType<typeof answer>, call = 0): Record<string, string> {
  return fetch.mock.calls[call]![1]!.headers as Record<string, string>;
}

describe('window identity', () => {
  it('sends the token the host gave the window, and keeps it after in-page navigation', async () => {
    window.history.replaceState(null, '', '/?label=viewer-3&windowToken=t0k');
    const fetch = answer(200, 'true');
    await fs.exists('/a');
    window.history.replaceState(null, '', '/folder/1');
    await fs.exists('/b');
    for (const call of [0, 1]) {
      expect(sent(fetch, call)).toMatchObject({ 'X-Lumora-Window': 'viewer-3', 'X-Lumora-Window-Token': 't0k' });
    }
    expect(windowLabel()).toBe('viewer-3');
  });

  it('survives a reload of the window through session storage', () => {
    window.history.replaceState(null, '', '/?windowToken=m41n');
    expect(windowToken()).toBe('m41n');
    expect(windowLabel()).toBe('main');
    // A reload starts the module afresh; session storage still has it.
    const stored = window.sessionStorage.getItem('lumora-window-identity');
    forgetWindowIdentityForTests();
    window.sessionStorage.setItem('lumora-window-identity', stored!);
    window.history.replaceState(null, '', '/settings');
    expect(windowToken()).toBe('m41n');
  });

  it('sends no window token from a browser tab', async () => {
    const fetch = answer(200, 'true');
    await fs.exists('/a');
    expect(sent(fetch)).toEqual({ 'Content-Type': 'application/json', 'X-Lumora-Window': 'main' });
    expect(windowToken()).toBeNull();
  });
});

describe('page zoom', () => {
  it.each([
    ['the web view zooms', 200, 'true', ''],
    ['a host without a web view leaves it to the page', 200, 'false', '1.5'],
    ['a refused call still scales the page', 403, '"not allowed"', '1.5'],
  ])('in a desktop window: %s', async (_name, status, body, css) => {
    window.history.replaceState(null, '', '/?windowToken=t');
    document.body.style.setProperty('zoom', '2');
    const fetch = answer(status, body);
    await getCurrentWindow().setZoom(1.5);
    expect(fetch.mock.calls[0]![0]).toBe('/plugin/window/set_zoom');
    expect(JSON.parse(fetch.mock.calls[0]![1]!.body as string)).toEqual({ label: 'main', value: 1.5 });
    expect(document.body.style.getPropertyValue('zoom')).toBe(css);
  });

  it('in a browser tab the page scales itself at once', () => {
    const fetch = answer(200, 'true');
    void getCurrentWindow().setZoom(1.2);
    expect(document.body.style.getPropertyValue('zoom')).toBe('1.2');
    // The zoomed body keeps the window's height (zoom scales its own 100vh too).
    expect(document.body.style.getPropertyValue('height')).toMatch(/^calc\((100vh \/ 1\.2|83\.333\d*vh)\)$/);
    expect(fetch).not.toHaveBeenCalled();
    void getCurrentWindow().setZoom(1);
    expect(document.body.style.getPropertyValue('zoom')).toBe('');
    expect(document.body.style.getPropertyValue('height')).toBe('');
  });
});

describe('further windows from a browser tab', () => {
  it('opens a named tab of this origin when the host has no windows, lists it while open, and says when blocked', async () => {
    // The host answers both calls as a back end without a display does.
    const fetch = vi.fn(async (url: string) => (String(url).endsWith('/plugin/window/list')
      ? new Response('["main"]', { status: 200 })
      : new Response('"no display: windows are not available"', { status: 422 })));
    vi.stubGlobal('fetch', fetch);
    const tab = { closed: false, focus: vi.fn() };
    const open = vi.fn((_url?: string, _name?: string) => tab as unknown as Window);
    vi.stubGlobal('open', open);
    await createWebviewWindow('viewer-a_1', { url: '/?kind=image&id=a:1' });
    expect(open).toHaveBeenCalledWith('/?kind=image&id=a%3A1&label=viewer-a_1', 'viewer-a_1');
    expect((await getAllWindows()).map((w) => w.label)).toEqual(['main', 'viewer-a_1']);
    tab.closed = true;
    expect((await getAllWindows()).map((w) => w.label)).toEqual(['main']);
    await expect(createWebviewWindow('viewer-b', { url: 'https://example.com/' })).rejects.toThrow('only show pages of lumora');
    open.mockReturnValueOnce(null as unknown as Window);
    await expect(createWebviewWindow('viewer-c', { url: '/' })).rejects.toThrow('the browser blocked the new window');
  });

  it('a window the host opened keeps the host\'s refusal', async () => {
    window.history.replaceState(null, '', '/?windowToken=m41n');
    answer(422, '"a window labelled viewer-a already exists"');
    const open = vi.fn();
    vi.stubGlobal('open', open);
    await expect(createWebviewWindow('viewer-a', { url: '/' })).rejects.toThrow('already exists');
    expect(open).not.toHaveBeenCalled();
  });
});

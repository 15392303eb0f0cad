import { pluginCall } from './plugin';
import { DEFAULT_LABEL, windowLabel, windowToken } from './windowIdentity';

export { forgetWindowIdentityForTests, windowLabel, windowToken } from './windowIdentity';

/** The label of the pop-out viewer of an entity: "viewer-" and the id, other characters as "_". */
export function viewerLabel(entityId: string): string {
  return 'viewer-' + entityId.replace(/[^A-Za-z0-9_-]/gu, '_');
}

export interface WindowState {
  label: string;
  title: string;
  visible: boolean;
  focused: boolean;
  minimized: boolean;
  maximized: boolean;
  fullscreen: boolean;
  alwaysOnTop: boolean;
  decorated: boolean;
  resizable: boolean;
  width: number;
  height: number;
  scaleFactor: number;
}

export interface WebviewWindowOptions {
  /** Page address on this origin ("/?label=viewer-1&kind=image&id=1"); the label is added when missing. */
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  alwaysOnTop?: boolean;
  decorations?: boolean;
  /** False: created hidden; the page shows it once it is ready. */
  visible?: boolean;
}

// A page in a browser tab has no host windows: its further windows are tabs
// it opened itself, known here by label for as long as they stay open.
const tabs = new Map<string, Window>();

function openTab(label: string): Window | null {
  const tab = tabs.get(label);
  if (tab && !tab.closed) return tab;
  tabs.delete(label);
  return null;
}

function liveTabLabels(): string[] {
  return [...tabs.keys()].filter((label) => openTab(label) !== null);
}

/** Test hook: forgets the tabs this page opened. */
export function forgetTabsForTests(): void {
  tabs.clear();
}

/** One window as the window operations see it; operations act on `label`. */
export class AppWindow {
  readonly label: string;

  constructor(label: string) {
    this.label = label;
  }

  private call<T>(op: string, extra: Record<string, unknown> = {}): Promise<T> {
    return pluginCall<T>('window/' + op, { label: this.label, ...extra });
  }

  state(): Promise<WindowState> {
    return this.call<WindowState>('state');
  }
  async isMaximized(): Promise<boolean> {
    return (await this.state()).maximized;
  }
  async isMinimized(): Promise<boolean> {
    return (await this.state()).minimized;
  }
  async isVisible(): Promise<boolean> {
    return (await this.state()).visible;
  }
  async isFocused(): Promise<boolean> {
    return (await this.state()).focused;
  }
  async isAlwaysOnTop(): Promise<boolean> {
    return (await this.state()).alwaysOnTop;
  }
  async isFullscreen(): Promise<boolean> {
    return (await this.state()).fullscreen;
  }
  async title(): Promise<string> {
    return (await this.state()).title;
  }
  async scaleFactor(): Promise<number> {
    return (await this.state()).scaleFactor;
  }

  async show(): Promise<void> {
    await this.call('show');
  }
  async hide(): Promise<void> {
    await this.call('hide');
  }
  async close(): Promise<void> {
    await this.call('close');
  }
  async destroy(): Promise<void> {
    await this.call('destroy');
    // A tab this page's opener made may close itself; the host cannot.
    if (!windowToken() && this.label === windowLabel() && this.label !== DEFAULT_LABEL) window.close();
  }
  async minimize(): Promise<void> {
    await this.call('minimize');
  }
  async unminimize(): Promise<void> {
    await this.call('unminimize');
  }
  async maximize(): Promise<void> {
    await this.call('maximize');
  }
  async unmaximize(): Promise<void> {
    await this.call('unmaximize');
  }
  async toggleMaximize(): Promise<void> {
    await this.call('toggle_maximize');
  }
  async setFocus(): Promise<void> {
    const tab = windowToken() ? null : openTab(this.label);
    if (tab) { tab.focus(); return; }
    await this.call('set_focus');
  }
  async setAlwaysOnTop(alwaysOnTop: boolean): Promise<void> {
    await this.call('set_always_on_top', { value: alwaysOnTop });
  }
  async startDragging(): Promise<void> {
    await this.call('start_dragging');
  }
  /** The pointer on the screen, in physical pixels. */
  cursorPosition(): Promise<{ x: number; y: number }> {
    return this.call<{ x: number; y: number }>('cursor_position');
  }
  /** The top-left corner of this window's page on the screen, in physical pixels. */
  innerPosition(): Promise<{ x: number; y: number }> {
    return this.call<{ x: number; y: number }>('inner_position');
  }
  /**
   * Zooms this window's page. The desktop window zooms its web view; where
   * the host cannot (a browser tab), the page scales itself with CSS zoom.
   */
  async setZoom(factor: number): Promise<void> {
    let applied = false;
    // Only a window the host opened has a token, and a web view to zoom.
    if (windowToken()) {
      try {
        applied = (await this.call<boolean>('set_zoom', { value: factor })) === true;
      } catch {
        applied = false;
      }
    }
    const body = document.body.style;
    if (applied || factor === 1) {
      body.removeProperty('zoom');
      body.removeProperty('height');
      return;
    }
    body.setProperty('zoom', String(factor));
    // Zoom scales the body's own window height too: it is given back, so the page stays inside the window.
    body.setProperty('height', `calc(100vh / ${factor})`);
  }
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow(windowLabel());
}

/** The windows open now. */
async function listLabels(): Promise<string[]> {
  const labels = await pluginCall<string[]>('window/list', {});
  if (windowToken()) return labels;
  return [...labels, ...liveTabLabels().filter((l) => !labels.includes(l))];
}

export async function getAllWindows(): Promise<AppWindow[]> {
  return (await listLabels()).map((label) => new AppWindow(label));
}

export async function getWindowByLabel(label: string): Promise<AppWindow | null> {
  return (await listLabels()).includes(label) ? new AppWindow(label) : null;
}

/**
 * Opens a further window (main window only). Resolves with it once created.
 * A page in a browser tab, whose host has no windows, opens a tab instead,
 * named by the label.
 */
export async function createWebviewWindow(label: string, options: WebviewWindowOptions = {}): Promise<AppWindow> {
  try {
    await pluginCall<null>('window/create', {
      label,
      url: options.url ?? '/',
      title: options.title ?? null,
      width: options.width ?? null,
      height: options.height ?? null,
      alwaysOnTop: options.alwaysOnTop ?? false,
      decorations: options.decorations ?? true,
      visible: options.visible ?? true,
    });
  } catch (error) {
    if (windowToken()) throw error;
    return openTabWindow(label, options.url ?? '/');
  }
  return new AppWindow(label);
}

function openTabWindow(label: string, page: string): AppWindow {
  const url = new URL(page, window.location.origin);
  if (url.origin !== window.location.origin) throw new Error('a window may only show pages of lumora');
  if (!url.searchParams.has('label')) url.searchParams.set('label', label);
  const tab = window.open(url.pathname + url.search, label);
  if (!tab) throw new Error('the browser blocked the new window');
  tabs.set(label, tab);
  return new AppWindow(label);
}

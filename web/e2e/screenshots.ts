// Screenshots of one screen in both themes at both window sizes, named
// <prefix>-<screen>-<light|dark>-<1280|800>.png.
import { join } from 'node:path';
import type { Page, TestInfo } from '@playwright/test';

export const SIZES = [[1280, 800], [800, 600]] as const;

/**
 * Screenshots are for people to look at. LUMORA_E2E_SHOTS=0 (the test
 * script's default) leaves them out: a third of the browser's work in these
 * tests on two processors (2026-12-17), and nobody reads them there.
 */
export const shotsWanted = process.env.LUMORA_E2E_SHOTS !== '0';

/** One screenshot to a file, when screenshots are wanted. */
export async function saveShot(target: Pick<Page, 'screenshot'>, path: string): Promise<void> {
  if (shotsWanted) await target.screenshot({ path });
}

export type Shots = (page: Page, info: TestInfo, screen: string, again?: () => Promise<void>) => Promise<void>;

/**
 * Into `dir` when it is set, else the test's output folder; `again` re-opens
 * what a resize closes or leaves misplaced (a menu). The page gets its theme
 * and size back afterwards.
 */
export function screenshots(prefix: string, dir?: string): Shots {
  return async (page, info, screen, again) => {
    if (!shotsWanted) return;
    const size = page.viewportSize();
    // A narrow window lets the right sidebar give way; a shot of what it
    // showed asks for it back, as the user would with its toggle.
    const rightToggle = page.getByRole('button', { name: 'Toggle right sidebar' });
    const rightShown = (await rightToggle.count()) > 0 && (await rightToggle.first().getAttribute('aria-pressed')) === 'true';
    for (const theme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: theme });
      for (const [w, h] of SIZES) {
        await page.setViewportSize({ width: w, height: h });
        const modal = (await page.getByRole('dialog').count()) + (await page.getByRole('alertdialog').count()) > 0;
        if (rightShown && !modal && (await rightToggle.first().getAttribute('aria-pressed')) !== 'true') await rightToggle.first().click();
        if (again) await again();
        await page.waitForTimeout(300);
        const name = `${prefix}-${screen}-${theme}-${w}.png`;
        await page.screenshot({ path: dir ? join(dir, name) : info.outputPath(name) });
      }
    }
    await page.emulateMedia({ colorScheme: 'light' });
    if (size) await page.setViewportSize(size);
  };
}

// Screenshots of the intake screens as `intake-<item>-<screen>-<theme>.png`
// at 1280 × 800, light and dark, into INTAKE_SHOTS when it is set.
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { shotsWanted } from './screenshots';

export async function intakeShots(page: Page, item: number, screen: string): Promise<void> {
  const dir = process.env.INTAKE_SHOTS;
  if (!dir || !shotsWanted) return;
  const size = page.viewportSize();
  await page.setViewportSize({ width: 1280, height: 800 });
  for (const theme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: theme });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(dir, `intake-${item}-${screen}-${theme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
  if (size) await page.setViewportSize(size);
}

// The one accessibility check of the e2e tests: axe over the page or a part
// of it, every rule on (colour contrast too), serious and critical findings
// fail the test with their targets.
import AxeBuilder from '@axe-core/playwright';
import type { Page } from '@playwright/test';
import { expect } from './backend';

export interface AxeOptions {
  /** Checks the page in each of these colour schemes (default: as it is). */
  themes?: ReadonlyArray<'light' | 'dark'>;
}

export async function axe(page: Page, include?: string, options: AxeOptions = {}): Promise<void> {
  const themes = options.themes ?? [null];
  for (const theme of themes) {
    if (theme) {
      await page.emulateMedia({ colorScheme: theme });
      await page.waitForTimeout(100);
    }
    let builder = new AxeBuilder({ page });
    if (include) builder = builder.include(include);
    const result = await builder.analyze();
    const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    const label = theme ? `${theme} ` : '';
    expect(bad.map((v) => `${label}${v.id}: ${v.nodes.map((n) => `${n.target.join(' ')} ${n.any[0]?.message ?? ''}`.trim()).slice(0, 8).join(', ')}`)).toEqual([]);
  }
  if (options.themes) await page.emulateMedia({ colorScheme: 'light' });
}

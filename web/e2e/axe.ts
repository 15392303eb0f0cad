// The one accessibility check of the e2e tests: axe over the page or a part
// of it, every rule on (colour contrast too), serious and critical findings
// fail the test with their targets.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { dirname } from 'node:path';
import type { Page } from '@playwright/test';
import { expect } from './backend';

const require = createRequire(import.meta.url);
let axeSource: Promise<string> | undefined;

export interface AxeOptions {
  /** Checks the page in each of these colour schemes (default: as it is). */
  themes?: ReadonlyArray<'light' | 'dark'>;
}

interface Finding { id: string; impact: string; nodes: string[] }

// Evaluated through the debugging protocol, so the page's script policy stays
// as it is and pages opened straight from the browser work too.
async function run(page: Page, include: string | undefined): Promise<Finding[]> {
  // The rules of the axe release the Playwright binding pins, whichever the page's own tests load.
  axeSource ??= readFile(require.resolve('axe-core/axe.min.js', { paths: [dirname(require.resolve('@axe-core/playwright'))] }), 'utf8');
  await page.evaluate(await axeSource);
  // A page still fading in reads as low contrast; let finite animations end first.
  await page.evaluate(() => Promise.race([
    Promise.all(document.getAnimations()
      .filter((a) => Number.isFinite(Number(a.effect?.getComputedTiming().endTime)))
      .map((a) => a.finished.catch(() => undefined))),
    new Promise((done) => setTimeout(done, 2_000)),
  ]));
  return page.evaluate(async (selector) => {
    const w = window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: Array<{ id: string; impact: string; nodes: Array<{ target: string[]; failureSummary?: string }> }> }> } };
    const result = await w.axe.run(selector ? { include: [selector] } : document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => `${n.target.join(' ')} ${n.failureSummary ?? ''}`.trim()) }));
  }, include ?? null);
}

export async function axe(page: Page, include?: string, options: AxeOptions = {}): Promise<void> {
  const themes = options.themes ?? [null];
  for (const theme of themes) {
    if (theme) {
      await page.emulateMedia({ colorScheme: theme });
      await page.waitForTimeout(100);
    }
    const bad = await run(page, include);
    const label = theme ? `${theme} ` : '';
    expect(bad.map((v) => `${label}${v.id}: ${v.nodes.slice(0, 8).join(', ')}`)).toEqual([]);
  }
  if (options.themes) await page.emulateMedia({ colorScheme: 'light' });
}

// Keyboard reach: Tab from inside a part of the page, noting each element that
// takes focus there and whether it shows a focus ring (an outline or a shadow).
import type { Page } from '@playwright/test';

export interface Stop { label: string; ring: boolean }

/** Tabs through `selector` from its first focusable, at most `max` presses, until focus leaves it. */
export async function tabThrough(page: Page, selector: string, max = 80): Promise<{ stops: Stop[]; missed: string[] }> {
  const focusFirst = () => page.locator(selector).evaluate((root) => {
    const first = root.querySelector<HTMLElement>('button:not([disabled]):not([tabindex="-1"]), input:not([disabled]):not([tabindex="-1"]), textarea:not([disabled]), [tabindex="0"], [contenteditable="true"]');
    first?.focus();
  });
  await focusFirst();
  // Back out and in again by keyboard, so the first control shows focus as Tab gives it.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  // A page (not a dialog) may have controls before it that show only on focus:
  // then the first control is focused again, after the keyboard was used.
  if (!(await page.evaluate((sel) => Boolean(document.activeElement?.closest(sel)), selector))) await focusFirst();
  const stops: Stop[] = [];
  const seen = new Set<string>();
  for (let i = 0; i < max; i += 1) {
    const stop = await page.evaluate((sel) => {
      const el = document.activeElement as HTMLElement | null;
      if (!el || !el.closest(sel)) return null;
      if (!el.dataset.tabStop) el.dataset.tabStop = String(document.querySelectorAll('[data-tab-stop]').length + 1);
      const outlined = (n: Element) => { const c = getComputedStyle(n); return c.outlineStyle !== 'none' && parseFloat(c.outlineWidth) > 0; };
      // The ring may be drawn by the field's frame (a tag box around its input).
      let ring = outlined(el) || getComputedStyle(el).boxShadow !== 'none';
      for (let up = el.parentElement, k = 0; !ring && up && k < 3; up = up.parentElement, k += 1) ring = outlined(up);
      const label = el.getAttribute('aria-label') || el.getAttribute('placeholder') || (el.textContent ?? '').trim().slice(0, 40) || el.tagName.toLowerCase();
      return { id: el.dataset.tabStop, label: `${el.tagName.toLowerCase()} "${label}"`, ring };
    }, selector);
    if (!stop || seen.has(stop.id)) break;
    seen.add(stop.id);
    stops.push({ label: stop.label, ring: stop.ring });
    await page.keyboard.press('Tab');
  }
  // Controls shown in the part that Tab never reached.
  const missed = await page.locator(selector).evaluate((root) => [...root.querySelectorAll<HTMLElement>('button, input, textarea, select, [contenteditable="true"]')]
    .filter((el) => !el.dataset.tabStop && el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden')
    .map((el) => `${el.tagName.toLowerCase()} "${el.getAttribute('aria-label') || (el.textContent ?? '').trim().slice(0, 40)}"`));
  await page.evaluate(() => document.querySelectorAll<HTMLElement>('[data-tab-stop]').forEach((el) => { delete el.dataset.tabStop; }));
  return { stops, missed };
}

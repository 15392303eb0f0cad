import { expect, test } from '../e2e/backend';
import { rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { openApp } from '../e2e/localBuild';

// The tag manager over TAGS_N tags: the list keeps DOM rows in the tens at its top,
// in its middle and at its end (a count, asserted), and the time from a scroll to the
// end until the last tag is drawn.
// Run: LUMORA_BIN=... npx playwright test -c bench managers-list
const TAGS_N = Number(process.env.TAGS_N ?? 3000);

test('the tag manager keeps its DOM rows in the tens over thousands of tags', async ({ page, backend }) => {
  test.setTimeout(900_000);
  const seeded = await seedWorkspace(backend, { images: 1, tags: TAGS_N, name: 'ManyTags' });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  await page.getByTestId('navigator').getByRole('button', { name: 'Managers', exact: true }).click();
  const list = page.getByTestId('managers-dialog').getByTestId('manager-list');
  await expect(list.getByRole('button', { name: /^Edit tag / }).first()).toBeVisible({ timeout: 60_000 });
  const rows = () => list.locator('.manager-row').count();
  const counts: Record<string, number> = { top: await rows() };
  await list.evaluate((el) => { el.scrollTop = el.scrollHeight / 2; });
  await page.waitForTimeout(300);
  counts.middle = await rows();
  // Names sort as text: the last is the largest "tag-<n>" by characters.
  const last = Array.from({ length: TAGS_N }, (_, i) => `tag-${i + 1}`).sort().at(-1)!;
  const t0 = Date.now();
  await list.evaluate((el) => { el.scrollTop = el.scrollHeight; });
  await expect(list.getByRole('button', { name: `Edit tag ${last}`, exact: true })).toBeVisible({ timeout: 20_000 });
  const drawn = Date.now() - t0;
  counts.end = await rows();
  console.log(`tag manager, ${TAGS_N} tags: DOM rows top ${counts.top}, middle ${counts.middle}, end ${counts.end}; "${last}" drawn ${drawn} ms after the scroll to the end`);
  for (const n of Object.values(counts)) {
    expect(n).toBeGreaterThan(0);
    expect(n).toBeLessThan(100);
  }
});

import { expect, test } from './backend';

test('the self-hosted fonts load from our own origin under the page policy', async ({ page, backend }) => {
  const problems: string[] = [];
  page.on('console', (message) => {
    if (message.text().includes('Content Security Policy')) problems.push(message.text());
  });
  const fontTypes: string[] = [];
  page.on('response', (response) => {
    if (response.url().endsWith('.woff2')) fontTypes.push(`${new URL(response.url()).origin} ${response.headers()['content-type']}`);
  });

  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  await expect(page.locator('#root > *').first()).toBeVisible({ timeout: 30_000 });

  const loaded = await page.evaluate(async () => {
    const faces = [
      ...(await document.fonts.load('16px Inter')),
      ...(await document.fonts.load('italic 16px Inter')),
      ...(await document.fonts.load('16px "DM Serif Text"')),
      ...(await document.fonts.load('italic 16px "DM Serif Text"')),
    ];
    return faces.map((f) => `${f.family} ${f.style} ${f.weight} ${f.status}`);
  });

  expect(loaded).toEqual([
    'Inter normal 100 900 loaded',
    'Inter italic 100 900 loaded',
    'DM Serif Text normal 400 loaded',
    'DM Serif Text italic 400 loaded',
  ]);
  expect(fontTypes.length).toBeGreaterThanOrEqual(4);
  expect(fontTypes.every((t) => t === `${backend.baseURL.replace(/\/$/, '')} font/woff2`)).toBe(true);
  expect(problems).toEqual([]);
});

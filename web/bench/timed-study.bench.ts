import { test } from '@playwright/test';
import { start } from '../e2e/backend';
import { openApp } from '../e2e/browseSupport';
import { rememberWorkspace, seedWorkspace } from '../e2e/ipc';

// Timed Study over IMAGES seeded images (default 5,000), all of them the pool
// (the root with its subfolders, chosen in the folder picker), at 1280×800.
// Each of STEPS steps, PAUSE_MS apart, is a skip (→) to a random pool image
// not shown before; it is timed from the key to the new image's full file loaded
// and decoded in its element, and to the first animation frame after that
// (painted). Then, in the same page, the same image's address alone:
// `fetch` (no cache) + `createImageBitmap`. Figures are printed, not asserted.
// Run: LUMORA_BIN=$PWD/../build/release/lumora npx playwright test -c bench timed-study
const IMAGES = Number(process.env.IMAGES ?? 5000);
const STEPS = Number(process.env.STEPS ?? 40);
// Between steps, as a person skipping quickly would (the page fetches the image a skip would show ahead).
const PAUSE_MS = Number(process.env.PAUSE_MS ?? 250);

const pct = (xs: number[], p: number) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))]! : NaN; };
const ms = (x: number) => x.toFixed(1);

test('timed study steps over 5,000 images', async ({ browser }) => {
  test.setTimeout(1_800_000);
  const { backend, stop } = await start();
  try {
    const t0 = Date.now();
    const seeded = await seedWorkspace(backend, { images: IMAGES, folders: 20, name: 'Study', thumbnails: false });
    console.log(`seeded ${IMAGES} images in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.setDefaultTimeout(120_000);
    await rememberWorkspace(page, seeded);
    await openApp(page, backend.baseURL, backend.token);
    await page.getByTestId('app-shell').waitFor({ timeout: 600_000 });
    await page.evaluate(() => { history.pushState(null, '', '/timed-study'); dispatchEvent(new PopStateEvent('popstate')); });
    const study = page.getByTestId('timed-study');
    await study.getByRole('button', { name: 'Select folders' }).click();
    const picker = page.getByTestId('folder-picker');
    await picker.getByTestId('picker-root-row').first().getByRole('checkbox').click();
    await picker.getByRole('button', { name: 'Select' }).click();
    await study.getByRole('switch', { name: 'Include subfolders' }).click();
    const poolStart = Date.now();
    await study.locator('[data-testid="grid-tile"]').first().waitFor({ timeout: 600_000 });
    const poolMs = Date.now() - poolStart;
    await study.getByRole('group', { name: 'Duration per image' }).getByRole('radio', { name: '10m' }).click();
    await study.getByRole('group', { name: 'Number of images' }).getByRole('radio', { name: '50' }).click();
    await study.getByRole('button', { name: 'Start Session' }).click();
    await page.locator('[data-testid="timed-study-image"][data-full="true"]').waitFor({ timeout: 60_000 });

    const steps: Array<{ decoded: number; painted: number; frame: number; ref: number; src: string }> = [];
    for (let i = 0; i < STEPS; i++) {
      const step = await page.evaluate(async () => {
        const shown = () => document.querySelector<HTMLImageElement>('[data-testid="timed-study-image"]');
        const before = `${shown()?.dataset.id}|${shown()?.src}`;
        const t = performance.now();
        // The floor of "painted": the first frame after the key, whatever the step does.
        const frame = new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now() - t)));
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
        // Until the element shows another image at full resolution, loaded and decoded.
        const img = await new Promise<HTMLImageElement>((resolve) => {
          const look = () => {
            const el = shown();
            if (el && `${el.dataset.id}|${el.src}` !== before && el.dataset.full === 'true' && el.complete && el.naturalWidth > 0 && el.style.visibility !== 'hidden') resolve(el);
            else setTimeout(look, 0);
          };
          look();
        });
        await img.decode().catch(() => undefined);
        const decoded = performance.now() - t;
        const painted = await new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now() - t)));
        return { decoded, painted, frame: await frame, src: img.src };
      });
      // The same picture alone, from the network, in the same page.
      const ref = await page.evaluate(async (src) => {
        const t = performance.now();
        const blob = await (await fetch(src, { cache: 'no-store' })).blob();
        const bitmap = await createImageBitmap(blob);
        const dt = performance.now() - t;
        bitmap.close();
        return dt;
      }, step.src);
      steps.push({ ...step, ref });
      await page.waitForTimeout(PAUSE_MS);
    }
    const ratios = steps.map((s) => s.painted / s.ref);
    const decodedRatios = steps.map((s) => s.decoded / s.ref);
    const over = steps.filter((s) => s.painted > 1.2 * s.ref).length;
    console.log(`pool of ${IMAGES}: first preview tile ${poolMs} ms after turning subfolders on`);
    console.log(`steps ${steps.length}: to decoded p50 ${ms(pct(steps.map((s) => s.decoded), 0.5))} / p95 ${ms(pct(steps.map((s) => s.decoded), 0.95))} ms; to painted p50 ${ms(pct(steps.map((s) => s.painted), 0.5))} / p95 ${ms(pct(steps.map((s) => s.painted), 0.95))} / max ${ms(Math.max(...steps.map((s) => s.painted)))} ms`);
    console.log(`fetch + createImageBitmap alone: p50 ${ms(pct(steps.map((s) => s.ref), 0.5))} / p95 ${ms(pct(steps.map((s) => s.ref), 0.95))} / max ${ms(Math.max(...steps.map((s) => s.ref)))} ms`);
    const framed = steps.filter((s) => s.painted <= s.frame + 0.5).length;
    console.log(`first frame after the key: p50 ${ms(pct(steps.map((s) => s.frame), 0.5))} / p95 ${ms(pct(steps.map((s) => s.frame), 0.95))} ms; steps painted in that first frame: ${framed} of ${steps.length}`);
    console.log(`painted / alone per step: p50 ${pct(ratios, 0.5).toFixed(2)}x, p95 ${pct(ratios, 0.95).toFixed(2)}x, max ${Math.max(...ratios).toFixed(2)}x; decoded / alone p50 ${pct(decodedRatios, 0.5).toFixed(2)}x; steps over 1.2x: ${over} of ${steps.length}`);
    await page.close();
  } finally {
    await stop();
  }
});

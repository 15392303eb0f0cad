// An image dragged in from a web page: the drop overlay covers the window
// while the drag lasts and goes once it stops; a dropped local address is ignored.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, start, test } from './backend';
import { firstStudio } from './intakeSupport';
import { SIZES, shotsWanted } from './screenshots';

const shotPath = (info: { outputPath: (n: string) => string }, name: string) =>
  process.env.INTAKE_SHOTS ? join(process.env.INTAKE_SHOTS, name) : info.outputPath(name);

test('the drop overlay follows a page drag and covers the window', async ({ browser }, testInfo) => {
  const { backend, stop } = await start();
  const page = await browser.newPage();
  try {
    const art = join(backend.home, 'pictures', 'Art');
    await mkdir(art, { recursive: true });
    await firstStudio(page, backend, art);
    const drag = (type: 'dragover' | 'drop', url: string) => page.evaluate(([t, u]) => {
      const data = new DataTransfer();
      data.setData('text/uri-list', u!);
      window.dispatchEvent(new DragEvent(t!, { dataTransfer: data, bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
    }, [type, url]);
    const overlay = page.getByTestId('drop-overlay');
    // The overlay goes 200 ms after the last dragover, so the drag goes on in the page
    // while its box is read: a loaded machine can take longer than that between two looks.
    const holdDrag = (on: boolean) => page.evaluate((hold) => {
      const w = window as unknown as { heldDrag?: ReturnType<typeof setInterval> };
      clearInterval(w.heldDrag);
      if (!hold) return;
      w.heldDrag = setInterval(() => {
        const data = new DataTransfer();
        data.setData('text/uri-list', 'https://example.org/a.png');
        window.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
      }, 20);
    }, on);
    for (const [w, h] of [[1280, 800], [800, 600]] as const) {
      await page.setViewportSize({ width: w, height: h });
      await holdDrag(true);
      await expect(overlay).toBeVisible();
      await expect.poll(() => overlay.boundingBox({ timeout: 1000 }).catch(() => null)).toEqual({ x: 0, y: 0, width: w, height: h });
      await holdDrag(false);
      await expect(overlay).toBeHidden();
    }
    // Shot while the drag is held, as the overlay lasts only 200 ms past the last dragover.
    if (shotsWanted) {
      for (const theme of ['light', 'dark'] as const) {
        await page.emulateMedia({ colorScheme: theme });
        for (const [w, h] of SIZES) {
          await page.setViewportSize({ width: w, height: h });
          await holdDrag(true);
          await expect(overlay).toBeVisible();
          await page.screenshot({ path: shotPath(testInfo, `intake-drop-overlay-${theme}-${w}.png`) });
        }
      }
      await holdDrag(false);
      await page.emulateMedia({ colorScheme: 'light' });
    }
    await expect(overlay).toBeHidden();
    await drag('drop', 'http://127.0.0.1:9/secret.png');
    await expect(page.getByText('Downloading image from URL...')).toHaveCount(0);
  } finally {
    await page.close();
    await stop();
  }
});

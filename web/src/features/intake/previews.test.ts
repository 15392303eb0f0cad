import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { CONVERT_CONCURRENCY, conversionCounts, previewPending, resetPreviews, unwantPreview, wantPreview } from './previews';
import { importStagingStore, type StagedFile } from '../../shared/intake/staging';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const file = (name: string): StagedFile => ({
  id: `id-${name}`, name, extension: name.split('.').pop()!, sourcePath: `/src/${name}`, previewUrl: `/original/${name}`, width: 1, height: 1, sizeInBytes: 1,
});
const current = (name: string) => importStagingStore.getState().stagedFiles.find((f) => f.name === name);

let held: Array<{ path: string; release: () => void }>;
let live: number;
let peak: number;
let blobs: number;
let revoked: string[];

beforeEach(() => {
  bridge.reset();
  resetPreviews();
  importStagingStore.getState().reset();
  held = [];
  live = 0;
  peak = 0;
  blobs = 0;
  revoked = [];
  const convert = ({ path }: Record<string, unknown>) => {
    live += 1;
    peak = Math.max(peak, live);
    return new Promise((done, fail) => held.push({
      path: String(path),
      release: () => { live -= 1; if (String(path).includes('broken')) fail('heif open: not a HEIF file'); else done([0xff, 0xd8, 0xff, 0xd9]); },
    }));
  };
  bridge.on('convert_heic_to_jpeg', convert).on('convert_raw_to_jpeg', convert);
  const { createObjectURL, revokeObjectURL } = URL;
  URL.createObjectURL = () => `blob:preview-${++blobs}`;
  URL.revokeObjectURL = (u: string) => { revoked.push(u); };
  onTestFinished(() => { URL.createObjectURL = createObjectURL; URL.revokeObjectURL = revokeObjectURL; });
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

async function releaseAll(): Promise<void> {
  await vi.waitFor(() => {
    while (held.length > 0) held.shift()!.release();
    expect(conversionCounts()).toMatchObject({ inFlight: 0, queued: 0 });
  });
}

describe('HEIC and RAW previews', () => {
  it('converts a few at a time in the order the tiles asked, and only for tiles still built', async () => {
    const names = [...Array.from({ length: 12 }, (_, i) => `h${i}.heic`), 'broken.heif', ...Array.from({ length: 6 }, (_, i) => `r${i}.dng`), 'plain.jpg', 'gone.nef'];
    importStagingStore.getState().addFiles(names.map(file));
    const settled: string[] = [];
    const before = conversionCounts();
    for (const f of importStagingStore.getState().stagedFiles) wantPreview(f, () => settled.push(f.name));
    // r5 scrolled away before its turn; gone.nef was removed from the staging.
    unwantPreview('id-r5.dng');
    importStagingStore.getState().removeFile('id-gone.nef');
    await vi.waitFor(() => expect(held).toHaveLength(CONVERT_CONCURRENCY));
    expect(held.map((h) => h.path)).toEqual(['/src/h0.heic', '/src/h1.heic', '/src/h2.heic', '/src/h3.heic']);
    await releaseAll();

    expect(peak).toBe(CONVERT_CONCURRENCY);
    expect(conversionCounts().peakInFlight).toBeLessThanOrEqual(CONVERT_CONCURRENCY);
    const converted = bridge.calls.filter((c) => c.command.startsWith('convert_')).map((c) => String(c.args.path).replace('/src/', ''));
    expect(converted).toEqual(names.filter((n) => n !== 'r5.dng' && n !== 'plain.jpg'));
    expect(conversionCounts().finished - before.finished).toBe(converted.length);
    expect(current('h0.heic')!.previewUrl).toMatch(/^blob:preview-/);
    expect(current('r4.dng')!.previewUrl).toMatch(/^blob:preview-/);
    // A failed conversion keeps the file's own URL, and is not tried again.
    expect(current('broken.heif')!.previewUrl).toBe('/original/broken.heif');
    expect(previewPending(current('broken.heif')!)).toBe(false);
    expect(settled).toContain('broken.heif');
    // Still pending: the one that left; the browser shows the JPEG itself.
    expect(previewPending(current('r5.dng')!)).toBe(true);
    expect(previewPending(current('plain.jpg')!)).toBe(false);
    // The removed file's preview was thrown away, not kept.
    expect(revoked).toHaveLength(1);
    wantPreview(current('broken.heif')!, () => undefined);
    wantPreview(current('h0.heic')!, () => undefined);
    expect(conversionCounts().queued).toBe(0);
    expect(held).toHaveLength(0);
  });

  it('revokes a file\'s converted preview when it is removed', async () => {
    importStagingStore.getState().addFiles([file('a.heic')]);
    wantPreview(current('a.heic')!, () => undefined);
    await releaseAll();
    const url = current('a.heic')!.previewUrl;
    expect(url).toMatch(/^blob:/);
    importStagingStore.getState().removeFile('id-a.heic');
    expect(revoked).toEqual([url]);
  });
});

// Image entities of a canvas: read once, turned into the addresses the
// renderer loads. Missing entities become placeholders.
import { getDbNative } from '../../../libs/db/facade';
import { getEntitiesByIds } from '../../../libs/db/operations';
import { displayOriginalUrl, thumbnailUrl } from '../../../libs/roots';
import type { Entity } from '../../../libs/schema';
import { CommandNotFoundError } from '../../../platform/errors';
import type { CanvasImageInfo } from './stores';

// What `imageInfo` reads: a canvas of a thousand images need not carry every
// image's metadata through the page.
export const IMAGE_INFO_FIELDS = ['id', 'path', 'name', 'updatedAt', 'rootId', 'thumbnailExt', 'phash', 'width', 'height'];

// Until the batch read exists on the back end, read one by one.
export async function readImageEntities(ids: string[]): Promise<Entity[]> {
  try {
    return await getEntitiesByIds(ids, IMAGE_INFO_FIELDS);
  } catch (error) {
    if (!(error instanceof CommandNotFoundError)) throw error;
    const db = await getDbNative();
    const rows = await Promise.all(ids.map((id) => db.get.image(id).catch(() => null)));
    return rows.filter((r): r is Entity => !!r);
  }
}

export const missingImage = (id: string): CanvasImageInfo => ({ entityId: id, url: null, thumbnailUrl: null, width: 0, height: 0, isAnimated: false, missing: true });

export function imageInfo(r: Entity, contentRoot: string, dataRoot: string): CanvasImageInfo {
  const ext = (r.thumbnailExt as string) || 'webp';
  const original = displayOriginalUrl(contentRoot, dataRoot, String(r.path ?? '/'), String(r.name), r.id, r.updatedAt as string, r.rootId as string | null);
  const thumbnailMade = !!(r.thumbnailExt || r.phash);
  return {
    entityId: r.id,
    url: original,
    thumbnailUrl: thumbnailMade ? thumbnailUrl(dataRoot, r.id, ext, r.updatedAt as string) : original,
    width: Number(r.width) || 0,
    height: Number(r.height) || 0,
    // Until its thumbnail is made a GIF stands in for itself, and may be animated: a still
    // decode would show its first frame for as long as the canvas stays open.
    isAnimated: thumbnailMade ? ext === 'gif' : /\.gif$/i.test(String(r.name ?? '')),
  };
}

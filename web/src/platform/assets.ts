/**
 * URL under which the back end serves a local file (thumbnails by default).
 * The whole path goes into one segment so `/`, `#`, `?` and `%` survive intact.
 */
export function convertFileSrc(path: string, scheme = 'thumb'): string {
  return '/' + scheme + '/' + encodeURIComponent(path);
}

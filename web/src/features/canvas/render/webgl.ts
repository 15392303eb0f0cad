// WebGL2 is tested once per page: a scratch context, released at once.
let webgl2: boolean | null = null;

export function hasWebGL2(): boolean {
  if (webgl2 !== null) return webgl2;
  try {
    const c = document.createElement('canvas');
    const ctx = c.getContext('webgl2');
    webgl2 = !!ctx;
    ctx?.getExtension('WEBGL_lose_context')?.loseContext();
  } catch {
    webgl2 = false;
  }
  return webgl2;
}

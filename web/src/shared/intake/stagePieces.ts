// A browser tab's dropped or pasted file, staged by the back end a piece at
// a time: each call stays well under the request limit, so a tab takes a
// file of any size the window takes by its path.
import { invokeLogged } from '../../libs/db/client';

/** Bytes in one piece; as base64 about 10.7 MiB, a third of the request limit. */
export const STAGE_PIECE_BYTES = 8 * 1024 * 1024;

function base64Of(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? '');
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'));
    reader.readAsDataURL(blob);
  });
}

/** The staged file's path; nothing stays staged when any piece fails. */
export async function stageFileInPieces(file: File, pieceBytes = STAGE_PIECE_BYTES): Promise<string> {
  const id = await invokeLogged<string>('stage_file_begin', { name: file.name });
  try {
    for (let offset = 0; offset < file.size; offset += pieceBytes) {
      const data = await base64Of(file.slice(offset, Math.min(file.size, offset + pieceBytes)));
      await invokeLogged<null>('stage_file_piece', { id, offset, data });
    }
    return await invokeLogged<string>('stage_file_commit', { id });
  } catch (e) {
    // A piece the back end refused has already dropped the file; one the tab could not read has not.
    await invokeLogged<boolean>('stage_file_abort', { id }).catch(() => false);
    throw e;
  }
}

// What the e2e tests need to write a board file of their own: its tables,
// the numbers and transforms it stores, and the 2.x file layout.

/**
 * The board's tables under their real names, created in a fresh database by
 * the sqlite3 shell. The columns are in an order of this file's own: the
 * import reads them by name, whatever order a build declares them in.
 */
export const BOARD_SCHEMA_SQL = 'PRAGMA page_size=4096; PRAGMA journal_mode=DELETE;'
  + 'CREATE TABLE images (id INTEGER PRIMARY KEY, source_type INT, source TEXT, format TEXT, checksum TEXT, data BLOB, width REAL, height REAL);'
  + 'CREATE TABLE items (id INTEGER PRIMARY KEY, parent INT, name TEXT, transform BLOB, z REAL, opacity REAL);'
  + 'CREATE TABLE items_images (id INTEGER PRIMARY KEY, image INT, image_transform BLOB, image_bounds BLOB);'
  + 'CREATE TABLE items_drawings (id INTEGER PRIMARY KEY, strokes BLOB);'
  + 'CREATE TABLE items_notes (id INTEGER PRIMARY KEY, fixed_size BLOB, background_color TEXT, text TEXT);'
  + 'CREATE TABLE items_groups (id INTEGER PRIMARY KEY, background_color TEXT);'
  + 'CREATE TABLE metadata (id INTEGER PRIMARY KEY, scene_rect BLOB, application_version TEXT);';

/** Big-endian doubles, as the board stores its numbers. */
export const be = (...values: number[]): Buffer => { const b = Buffer.alloc(8 * values.length); values.forEach((v, i) => b.writeDoubleBE(v, 8 * i)); return b; };
/** A blob literal for the sqlite3 shell. */
export const hex = (b: Buffer): string => `x'${b.toString('hex')}'`;
/** A QTransform as the board stores it: m11 m12 0 m21 m22 0 dx dy 1, after two bytes of its own. */
export const transform = (m11: number, m12: number, m21: number, m22: number, dx: number, dy: number): Buffer =>
  Buffer.concat([Buffer.alloc(2), be(m11, m12, 0, m21, m22, 0, dx, dy, 1)]);

/** The 2.x layout: a header of `h` bytes, the database from byte h on, then its first h bytes. */
export function board2x(db: Buffer, h: number): Buffer {
  const header = Buffer.alloc(h, 7); header.write('PUREREF-BOARD-HEADER', 0, 'latin1');
  return Buffer.concat([header, db.subarray(h), db.subarray(0, h)]);
}

// A 200-character query with ten valid operators.
export const QUERY =
  'sunset over the old harbour tag:all:landscape,sea -tag:nsfw rating:>=4 type:image,canvas is:fav ' +
  'label:red,blue added:2026-01-01..2026-03-31 color:#3b82f6 in:"My Folder" sort:rating-desc warm evenings!';

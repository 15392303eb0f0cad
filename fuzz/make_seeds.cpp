// Writes a small seed corpus per fuzz target: make_seeds <dir>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/ndjson.hpp"
#include "base/base64.hpp"
#include "db/sqlite.hpp"
#include "thumbnail/encoders.hpp"
#include "thumbnail/features.hpp"

namespace fs = std::filesystem;
using namespace lumora::thumbnail;
using ByteVec = std::vector<std::uint8_t>;

namespace {

// Creates the target's folder on demand, so a caller may name a new corpus folder without
// preparing it. A seed of the same name is replaced. The stream is a temporary, so the data is
// flushed and the file closed when the statement ends.
void put(const fs::path& p, const ByteVec& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Writes the low byte first whatever the host's byte order: 0x0102 gives 02 01. Bits above the
// sixteenth are dropped.
void le16(ByteVec& b, unsigned v) { b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8)); }
// Splits the value into its low and then its high half, so 0x01020304 comes out as 04 03 02 01.
void le32(ByteVec& b, unsigned v) { le16(b, v & 0xFFFF), le16(b, v >> 16); }

// Builds a repeatable test picture without random numbers. The alpha bytes take part in the
// pattern too, so the result is partly transparent unless a caller overwrites them.
Raster pattern(std::uint32_t w, std::uint32_t h) {
  Raster r;
  r.width = w, r.height = h, r.layout = PixelLayout::Rgba8;
  // The expected size follows from width, height and layout, so those must be set before this
  // line.
  r.data.resize(r.expected_size());
  // Values wrap at 256. The i / 97 term shifts the sequence so that it does not simply repeat
  // after 256 bytes: byte 1 is 37, and byte 97 is 3590 mod 256 = 6.
  for (std::size_t i = 0; i < r.data.size(); ++i) r.data[i] = std::uint8_t(i * 37 + i / 97);
  return r;
}

}  // namespace

// Runs the seed groups in sequence. The exit code is 2 without a target folder and 1 when the GIF,
// a database or the export cannot be made; the groups after that point are then not written.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const fs::path dir = argv[1];
  const auto jpeg = encode_jpeg_bytes(pattern(120, 90), 80).value();
  // RAW: a TIFF with a SubIFD pointing at a JPEG strip, and the bare JPEG.
  ByteVec tiff = {'I', 'I', 42, 0};
  // The header is 8 bytes long, so the first directory starts right behind it.
  le32(tiff, 8);
  // Two entries of 12 bytes follow the count at offset 8. They end at 34, and the closing
  // next-directory field ends at 38; the zero padding then brings the SubIFD to offset 40.
  le16(tiff, 2);
  le16(tiff, 259), le16(tiff, 3), le32(tiff, 1), le32(tiff, 7);
  // The 40 here must match the padding loop below, which decides where the SubIFD really lands.
  le16(tiff, 330), le16(tiff, 4), le32(tiff, 1), le32(tiff, 40);
  le32(tiff, 0);
  while (tiff.size() < 40) tiff.push_back(0);
  // Three entries this time: 40 + 2 + 36 + 4 = 82, padded to 90, where the JPEG begins.
  le16(tiff, 3);
  le16(tiff, 259), le16(tiff, 3), le32(tiff, 1), le32(tiff, 7);
  // The strip offset must equal the length the second padding loop fills up to, or the strip would
  // point beside the JPEG's first byte.
  le16(tiff, 273), le16(tiff, 4), le32(tiff, 1), le32(tiff, 90);
  // The length is taken from the encoded picture, so changing its size or quality needs no edit
  // here.
  le16(tiff, 279), le16(tiff, 4), le32(tiff, 1), le32(tiff, unsigned(jpeg.size()));
  le32(tiff, 0);
  while (tiff.size() < 90) tiff.push_back(0);
  tiff.insert(tiff.end(), jpeg.begin(), jpeg.end());
  put(dir / "raw_preview" / "tiff", tiff);
  put(dir / "raw_preview" / "jpeg", jpeg);
  // BMP: 3 x 2, 24-bit.
  ByteVec bmp = {'B', 'M'};
  // File size 78, a reserved field, then the pixel offset: 14 bytes of file header plus 40 of
  // picture header make 54.
  le32(bmp, 14 + 40 + 24), le32(bmp, 0), le32(bmp, 54);
  le32(bmp, 40), le32(bmp, 3), le32(bmp, 2), le16(bmp, 1), le16(bmp, 24);
  // The fields so far fill 16 of the 40 header bytes; six zero words supply the other 24.
  for (int i = 0; i < 6; ++i) le32(bmp, 0);
  // A row of 3 pixels takes 9 bytes and is padded to 12, so two rows need 24 bytes. The highest
  // value is 230, which still fits a byte.
  for (int i = 0; i < 24; ++i) bmp.push_back(std::uint8_t(i * 10));
  put(dir / "bmp_ico" / "bmp", bmp);
  // Six bytes of icon header for one image, then the first eight bytes of its entry, which repeat
  // the size 3 x 2 and the 24 bits of the bitmap.
  ByteVec ico = {0, 0, 1, 0, 1, 0, 3, 2, 0, 0, 1, 0, 24, 0};
  // An icon holds the bitmap without its 14-byte file header, so the copy begins at the 40-byte
  // picture header and the height sits at offset 8.
  ByteVec dib(bmp.begin() + 14, bmp.end());
  dib[8] = 4;  // icons store twice the height
  // The mask has one bit per pixel: 3 bits padded to 4 bytes, for two rows.
  dib.insert(dib.end(), 8, 0);
  // The size must be taken after the mask was added: 40 + 24 + 8 = 72. The data starts at 22,
  // behind the 6-byte header and the 16-byte entry.
  le32(ico, unsigned(dib.size())), le32(ico, 22);
  ico.insert(ico.end(), dib.begin(), dib.end());
  put(dir / "bmp_ico" / "ico", ico);
  // Four pixels of three bytes each need the 12 bytes of filler.
  const std::string pnm = "P6\n2 2\n255\n" + std::string(12, 'x');
  put(dir / "bmp_ico" / "pnm", ByteVec(pnm.begin(), pnm.end()));
  // GIF: three frames with transparency.
  std::vector<AnimationFrame> frames;
  for (int f = 0; f < 3; ++f) {
    Raster r = pattern(24, 16);
    // Clears the alpha of the first 24 pixels, which is exactly the top row of a picture 24 wide;
    // alpha is the fourth byte of a pixel.
    for (std::size_t i = 0; i < 24; ++i) r.data[i * 4 + 3] = 0;
    frames.push_back({r, 50});
  }
  // The GIF writer gets a path and does not go through put, so the folder has to exist first.
  fs::create_directories(dir / "gif");
  if (!write_animated_gif(dir / "gif" / "anim.gif", frames)) return 1;
  // Export archives: a real export, a bare gzip member, NDJSON lines, one
  // row (the first byte picks the reading, as ndjson_archive_fuzz does).
  {
    const fs::path work = dir / "ndjson_work";
    fs::create_directories(work);
    {
      // The connection lives in its own block so that it is gone before the export opens the same
      // file.
      auto c = lumora::db::Connection::open(work / "src.sqlite");
      // Columns a and b have no declared type, so SQLite keeps the values as given. The rows mix
      // reals, integers, text, NULL and blobs, one of them empty. The NULL id is accepted because
      // a TEXT primary key does not imply NOT NULL in SQLite.
      if (!c || !c->exec("CREATE TABLE t (id TEXT PRIMARY KEY, a, b NOT NULL DEFAULT 0, c BLOB);"
                         "INSERT INTO t VALUES ('x', 1.5, 'caf\xC3\xA9', x'0001'), (NULL, 2, 3, NULL), ('y', NULL, 1e16, x'')"))
        return 1;
    }
    lumora::backup::ExportRequest req;
    req.source_db = work / "src.sqlite";
    req.destination = work / "export.zip";
    req.staging_dir = work / "staging";
    req.workspace_roots = R"([{"id":"r1","path":"/lib","alias":null}])";
    if (!lumora::backup::export_workspace_ndjson(req)) return 1;
    std::ifstream in(req.destination, std::ios::binary);
    // The reader's selector byte comes first, and the archive is appended behind it.
    ByteVec zip = {0};
    zip.insert(zip.end(), std::istreambuf_iterator<char>(in), {});
    put(dir / "ndjson_archive" / "export", zip);
    // Covers wrapped blob and text values, a nested array, an empty line between records and a
    // CRLF ending. The number is 2^64 - 1, which does not fit a signed 64-bit integer.
    const std::string lines = "{\"id\":\"a\",\"a\":{\"__lumora_blob_b64\":\"AAE=\"},\"c\":[1,2]}\n\n"
                              "{\"id\":\"b\",\"a\":{\"__lumora_text_b64\":\"/0E=\"},\"b\":18446744073709551615}\r\n";
    ByteVec text = {2};
    text.insert(text.end(), lines.begin(), lines.end());
    put(dir / "ndjson_archive" / "lines", text);
    const std::string one_row = "{\"a\":\"x\\n\\u00e9\",\"b\":-12,\"c\":{\"__lumora_blob_b64\":\"AAE=\"},\"d\":1.5e3}";
    ByteVec row = {3};
    row.insert(row.end(), one_row.begin(), one_row.end());
    put(dir / "ndjson_archive" / "row", row);
    // Read back from the archive just written, so this must run before the work folder is removed.
    // It gets no selector byte because export_manifest_fuzz parses its whole input as the
    // manifest.
    const std::string manifest = lumora::backup::export_manifest_text(
        *lumora::backup::read_export_manifest(req.destination));
    put(dir / "export_manifest" / "manifest", ByteVec(manifest.begin(), manifest.end()));
    // Board databases: 512-byte pages (interior schema and table pages,
    // overflow chains), the same rotated as a 2.x board stores it.
    {
      auto c = lumora::db::Connection::open(work / "board.sqlite");
      // The page size must be set before the first table is created, since it is fixed once the
      // database has content. At 512 bytes a page, the 1500-byte blob has to spill into overflow
      // pages. That blob is random, so the board seeds differ from run to run.
      std::string sql = "PRAGMA page_size=512; CREATE TABLE images (id INTEGER PRIMARY KEY, hash TEXT, data BLOB);"
                        "CREATE TABLE items (z REAL, name TEXT, id INTEGER PRIMARY KEY, parent INT);"
                        "INSERT INTO images (hash, data) VALUES ('h', randomblob(1500)), ('g', x'00');";
      // A row takes about 20 bytes, so 30 of them exceed one 512-byte page and force the table to
      // split under an interior page.
      for (int i = 0; i < 30; ++i) sql += "INSERT INTO items (z, name) VALUES (1.5, 'item');";
      if (!c || !c->exec(sql)) return 1;
    }
    std::ifstream board_in(work / "board.sqlite", std::ios::binary);
    const ByteVec board_db{std::istreambuf_iterator<char>(board_in), {}};
    put(dir / "board_sqlite" / "plain", board_db);
    // Moves the first 300 bytes to the end and puts 300 filler bytes in their place. Bytes from
    // 300 on therefore keep their offsets (byte 512 stays at 512), while the database's start is
    // found at its old total length. The file must hold at least 300 bytes, which a single
    // 512-byte page ensures.
    ByteVec rotated(board_db.begin() + 300, board_db.end());
    rotated.insert(rotated.end(), board_db.begin(), board_db.begin() + 300);
    rotated.insert(rotated.begin(), 300, std::uint8_t{0x50});
    put(dir / "board_sqlite" / "rotated", rotated);
    // The work folder lies inside the corpus folder, so it is removed lest its databases and
    // archive remain among the seeds.
    fs::remove_all(work);
  }
  // Board database with every table the scene maps by column name, columns
  // in an order the shape rules do not read, a linked picture among them.
  {
    const fs::path work = dir / "board_named_work";
    fs::create_directories(work);
    {
      auto c = lumora::db::Connection::open(work / "named.sqlite");
      // Ids tie the rows together: item 1 has a row in items_images that points at image 1, and
      // item 2 has one in items_groups. The note with id 3 and the drawing with id 4 have no row
      // in items, and no items_images row refers to image 2, which has a path but no data.
      const std::string sql =
          "PRAGMA page_size=512;"
          "CREATE TABLE images (height REAL, width REAL, data BLOB, hash TEXT, format TEXT, source TEXT, "
          "source_type INT, id INTEGER PRIMARY KEY);"
          "CREATE TABLE items (opacity, z, transform BLOB, name TEXT, parent_id INT, id INTEGER PRIMARY KEY);"
          "CREATE TABLE items_images (clip_path BLOB, transform BLOB, image_id INT, id INTEGER PRIMARY KEY);"
          "CREATE TABLE items_drawings (strokes BLOB, id INTEGER PRIMARY KEY);"
          "CREATE TABLE items_notes (html TEXT, background_color TEXT, size BLOB, id INTEGER PRIMARY KEY);"
          "CREATE TABLE items_groups (color TEXT, id INTEGER PRIMARY KEY);"
          "INSERT INTO images VALUES (300, 400, randomblob(900), 'hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh', 'png', NULL, 1, 1);"
          "INSERT INTO images VALUES (20, 30, NULL, NULL, 'tif', 'C:\\p\\a.tif', 2, 2);"
          "INSERT INTO items VALUES (1, 2, zeroblob(74), 'a', NULL, 1), (1, 1, zeroblob(74), 'g', NULL, 2);"
          "INSERT INTO items_images VALUES (x'', zeroblob(72), 1, 1);"
          "INSERT INTO items_groups VALUES ('#ff00ff00', 2);"
          "INSERT INTO items_notes VALUES ('<p>n</p>', NULL, x'', 3);"
          "INSERT INTO items_drawings VALUES (x'00', 4);";
      if (!c || !c->exec(sql)) return 1;
    }
    std::ifstream named_in(work / "named.sqlite", std::ios::binary);
    put(dir / "board_sqlite" / "named", ByteVec{std::istreambuf_iterator<char>(named_in), {}});
    fs::remove_all(work);
  }
  // Canvas documents: placed images, other elements, nesting, a bad tail.
  auto text = [](std::string_view t) { return ByteVec(t.begin(), t.end()); };
  // Besides one well-formed image element, the list holds a text element, an image whose id is a
  // number, an image without an id and a nested array, followed by a member behind the list.
  put(dir / "canvas_shape" / "images",
      text(R"({"v":2,"elements":[{"type":"image","imageEntityId":"a"},{"type":"text","text":"x"},)"
           R"({"type":"image","imageEntityId":7},{"type":"image"},[1,{"k":null}]],"appState":{"zoom":1.5}})"));
  put(dir / "canvas_shape" / "empty", text("{}"));
  // Balanced brackets, 64 levels deep, so the input ends properly and nesting is its one
  // peculiarity.
  put(dir / "canvas_shape" / "deep", text(std::string(64, '[') + std::string(64, ']')));
  put(dir / "canvas_shape" / "tail", text(R"({"elements":[]} x)"));
  put(dir / "canvas_shape" / "escapes", text(R"({"elements":[{"type":"\u0069mage","imageEntityId":"\ud83d\ude00"}]})"));
  // The batched thumbnail route's query: files under a folder, encodings, the cap.
  put(dir / "thumb_batch_query" / "files", text("d=%2Fw%2Flumora-thumbnails&f=ab%2Fcd%2Fx.webp&f=y.gif&v=1"));
  // Holds an escaped byte that is not UTF-8, an escape cut short by the separator, an empty name
  // and a repeated d. %2541 shows double decoding: once gives %41, twice would give A.
  put(dir / "thumb_batch_query" / "escapes", text("d=%2F%FF%2&f=%2541&f=&d="));
  {
    std::string many = "d=%2Fw";
    for (int i = 0; i < 70; ++i) many += "&f=" + std::to_string(i);
    put(dir / "thumb_batch_query" / "many", text(many));
  }
  // The loopback server's records: first byte picks the reader.
  const auto wire = [&](const char* name, std::uint8_t which, const std::string& body) {
    // The selector must match the switch in intake_wire_fuzz, which takes this byte modulo 5: 0
    // folder, 1 tag, 2 clear, 3 import, 4 the query.
    ByteVec b{which};
    b.insert(b.end(), body.begin(), body.end());
    put(dir / "intake_wire" / name, b);
  };
  wire("folder", 0, R"({"parentId":null,"rootId":"r","name":"Refs"})");
  // The same record as the seed before, with its fields given by position instead of by name.
  wire("folder_array", 0, R"([null,"r","Refs"])");
  wire("tag_dup", 1, R"({"workspaceId":"w","name":"t","name":"u"})");
  wire("clear", 2, R"({"ids":["a"],"paths":["C:/x.png"]})");
  // One image is an object and the other an array of five positional values, so both spellings
  // occur within a single request.
  wire("import", 3,
       R"({"workspaceId":"w","folderId":null,"images":[{"url":"https://e.org/a.png","contentTags":["x"]},)"
       R"(["data:image/png;base64,AAAA",null,"s","u",null]]})");
  // The parameter comes twice, the second time empty, with an unknown one in between.
  wire("query", 4, "workspaceId=a%20b&x=1&workspaceId=");
  // A complete item, so that import_queue_fuzz gets past its first parse and on to writing the
  // list and comparing it after a second read.
  put(dir / "import_queue" / "one",
      text(R"([{"id":"i","workspaceId":"w","filePath":"/f/a.png","filename":"a.png","folderPath":"/",)"
           R"("parentId":null,"rootId":"r","sourceName":null,"sourceUrl":"https://e.org","contentTags":["t"],)"
           R"("createdAt":"2026-12-17T10:00:00+00:00","extractedMetadata":{"flatTags":["a"],"rating":3}}])"));
  put(dir / "import_queue" / "empty", text(" [] "));
  put(dir / "import_queue" / "bom", text("\xEF\xBB\xBF[]"));
  put(dir / "import_queue" / "dup", text(R"([{"id":"i","id":"j"}])"));
  // The zero byte is added as a character of its own, because a C string literal converted to
  // std::string would end there. It parts the header value from the address.
  put(dir / "download_name" / "header", text(std::string("attachment; filename=\"sunset.png\"") + '\0' + "https://e.org/a/b%20c.jpg?x"));
  put(dir / "download_name" / "jpeg", ByteVec{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1});
  // The length is given because the text contains zero bytes; 4 + 8 + 4 + 8 = 24, which is also
  // the box size 0x18 at its start. The literal is split after \x18 since the f of ftyp would
  // otherwise be read as another hex digit.
  put(dir / "download_name" / "ftyp", text(std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1avif", 24)));
  put(dir / "download_name" / "svg", text("  <svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
  // The texts in this folder begin at the media type, without the data: scheme in front.
  put(dir / "data_url" / "png", text("image/png;base64,iVBORw0KGgoAAAANSUhEUg=="));
  put(dir / "data_url" / "plain", text("image/gif,GIF89a"));
  put(dir / "data_url" / "avif", text("image/heic;base64,AAAAHGZ0eXBtaWYxAAAAAGF2aWY="));
  // Qt values of a board: a transform after a prefix, a clip path, strokes.
  {
    // Appends the low n bytes of the value, highest first: 0x0102 with n = 2 gives 01 02. This is
    // the reverse of le16 and le32 above.
    auto be = [](ByteVec& b, std::uint64_t v, int n) {
      for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    // Copies the bit pattern into an integer, as a cast would convert the number instead. 1.0
    // becomes 3F F0 followed by six zero bytes.
    auto dbl = [&](ByteVec& b, double v) {
      std::uint64_t u;
      std::memcpy(&u, &v, 8);
      be(b, u, 8);
    };
    // Three bytes of prefix put the nine doubles at offset 3, so they are not aligned to 8. The
    // first value of -1 mirrors the picture, and 12.5 and -3 shift it.
    ByteVec xf = {'p', 'r', 'e'};
    for (double v : {-1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 12.5, -3.0, 1.0}) dbl(xf, v);
    const std::string path_name = "QPainterPath";
    xf.insert(xf.end(), path_name.begin(), path_name.end());
    // The type name is followed by a zero byte, then by a 4-byte count.
    xf.push_back(0);
    be(xf, 4, 4);
    for (double v : {-50.0, -40.0, 0.0, -40.0, 0.0, 0.0, -50.0, 0.0}) dbl(xf, v), dbl(xf, v);
    put(dir / "board_qt" / "transform_path", xf);
    const std::string list_name = "QList<GraphicsDrawItem::Stroke>";
    ByteVec strokes(list_name.begin(), list_name.end());
    strokes.push_back(0);
    // The count must agree with the loop below, which writes two strokes of 112 bytes each.
    be(strokes, 2, 4);
    for (int s = 0; s < 2; ++s) {
      strokes.push_back(1);
      for (unsigned v : {255u, 16u, 32u, 48u, 0u}) be(strokes, v, 2);
      strokes.push_back(0);
      dbl(strokes, 3.0);
      // Announces the three points that follow. Each takes 20 bytes, a 4-byte zero and two
      // doubles: x runs 0, 10, 20, and y is 0 in the first stroke and 5 in the second.
      be(strokes, 3, 4);
      for (int p = 0; p < 3; ++p) be(strokes, 0, 4), dbl(strokes, p * 10.0), dbl(strokes, s * 5.0);
      strokes.insert(strokes.end(), 28, 0);
    }
    put(dir / "board_qt" / "strokes", strokes);
    const std::string color = "#80ff8000";
    put(dir / "board_qt" / "color", ByteVec(color.begin(), color.end()));
  }
  put(dir / "board_note" / "qt",
      text("<!DOCTYPE HTML><html><head><style type=\"text/css\">p, li { white-space: pre-wrap; }</style></head>"
           "<body style=\" font-size:9pt; font-weight:400;\"><p align=\"center\"><span style=\" font-size:18px;"
           " color:#ff8000;\">one &amp; &#x42;</span></p><p><br /></p><p><u>two</u></p></body></html>"));
  // Mixes known entities with ones that have no character: U+D800 is a lone surrogate, the long
  // name is unknown, and the last ampersand has no semicolon at all.
  put(dir / "board_note" / "entities", text("&lt;&gt;&nbsp;&#65;&#xD800;&abcdefghijk;& x"));
  std::printf("seeds in %s\n", dir.c_str());
  // Free text for the full-text compiler: first byte = flags, then the query
  // (tag ids after NUL bytes at the end).
  const auto text_seed = [&](const char* name, std::uint8_t flags, const std::string& q) {
    // In fts_query_fuzz bit 0 of this byte switches the inferred columns on, and the next two bits
    // say how many tag ids to split off the end.
    ByteVec b{flags};
    b.insert(b.end(), q.begin(), q.end());
    put(dir / "fts_query" / name, b);
  };
  text_seed("plain", 1, "sunset -beach");
  text_seed("quotes", 0, "dog \"black cat\" O'Brien");
  // Words that FTS5 would take as operators, and a bare ampersand, which must come out as
  // something the engine accepts: the harness aborts on an engine error.
  text_seed("operators", 1, "AND OR NOT near rock & roll");
  text_seed("negated", 0, "-red-car --cat -\"x\"");
  // The same term plain, negated and quoted, to exercise the harness's check that neither term
  // list holds a duplicate.
  text_seed("repeated", 1, "img img -img \"img\" a OR a OR a -b -b");
  std::string many;
  // Eighty words of which 70 differ, since w0 to w9 return at the end. Where i is a multiple of 3,
  // OR follows the word; otherwise a space does.
  for (int i = 0; i < 80; ++i) many += "w" + std::to_string(i % 70) + (i % 3 ? " " : " OR ");
  text_seed("many_terms", 0, many);
  // Flags 3 mean inferred columns on and one tag. The length 13 keeps the zero byte: five bytes of
  // text, the zero, then seven of tag id. The harness cuts at that zero, and both parts occur in
  // the rows of its small database.
  text_seed("tags", 2 | 1, std::string("caf\xc3\xa9\0a1b2-c3", 13));
  // Stored signatures: a valid one, one short by a group, one unpadded.
  std::vector<std::uint8_t> record(512);
  // The values wrap at 256. 512 bytes encode to 171 groups, 684 characters, the last one being a
  // padding sign.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = std::uint8_t(i * 7);
  const std::string sig = lumora::base64_encode(record);
  put(dir / "visual_features" / "valid", ByteVec(sig.begin(), sig.end()));
  // Dropping a whole group leaves valid Base64 of 680 characters, but just 510 bytes, so the
  // length of the record is what is wrong here.
  put(dir / "visual_features" / "short", ByteVec(sig.begin(), sig.end() - 4));
  // Takes off the single padding sign and leaves the data characters untouched.
  put(dir / "visual_features" / "unpadded", ByteVec(sig.begin(), sig.end() - 1));
  // Legacy JSON stores and their backups: object and array elements.
  const std::string stamp = R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z")";
  // A tag, a file that refers to it by id, and then a number and a null, which are elements but
  // not entities.
  put(dir / "legacy_store" / "tags",
      text("[{\"id\":\"t1\",\"kind\":\"tag\",\"name\":\"Sky\"," + stamp +
           "},{\"id\":\"f1\",\"kind\":\"file\",\"rating\":3,\"contentTags\":[\"t1\"],\"isDir\":false," + stamp +
           "},7,null]"));
  {
    std::string nulls;
    // With the four values in front, the array form comes to 55 fields.
    for (int i = 0; i < 51; ++i) nulls += ",null";
    put(dir / "legacy_store" / "array_form", text(R"([["h1","tagHierarchy","2024","2024")" + nulls + "]]"));
  }
  // The outer array is the store itself; its one element is nested 130 levels deep and properly
  // closed.
  put(dir / "legacy_store" / "deep", text("[" + std::string(130, '[') + std::string(130, ']') + "]"));
  put(dir / "legacy_store" / "duplicate", text("[{\"id\":\"a\",\"id\":\"b\",\"kind\":\"tag\"," + stamp + "}]"));
  // ---- tag rules: both forms, and texts a hand edit leaves behind.
  {
    // The escapes in "control" are doubled so that the JSON reader, not the C++ compiler, resolves
    // them; they stand for a control character and a no-break space. The repeated key in "repeat"
    // gives two different lists for one name.
    const char* seeds[][2] = {
        {"object", R"({"blacklist": ["Solo", "big  cat"], "mappings": [{"from": "Cat", "to": "feline"}]})"},
        {"array", R"([["x"], [["a", "b"], {"from": "c", "to": "d"}]])"},
        {"empty", "{}"},
        {"repeat", R"({"blacklist": ["a"], "blacklist": ["b"]})"},
        {"bom", "\xEF\xBB\xBF{\"blacklist\": []}"},
        {"control", "{\"blacklist\": [\"a\\u0001b\", \"  \\u00a0x  \"]}"},
    };
    for (const auto& s : seeds) {
      // Built from a C string, so the text ends at its first zero byte and an entry of this table
      // cannot carry one.
      const std::string body = s[1];
      put(dir / "ai_tag_rules" / s[0], ByteVec(body.begin(), body.end()));
    }
  }
  // ---- model catalogue: first byte picks the reader (see ai_catalogue_fuzz).
  {
    auto seed = [&](const char* name, std::uint8_t which, const std::string& body) {
      ByteVec b = {which};
      b.insert(b.end(), body.begin(), body.end());
      put(dir / "ai_catalogue" / name, b);
    };
    seed("id", 0, "tagger-art");
    // An id that would climb out of its folder if it were joined to a path.
    seed("id_dots", 0, "../runtime");
    seed("base", 1, "https://mirror.example/models/");
    seed("redact", 2, "host.example:8443/a?token=1#f");
    seed("version", 3, "1.23.0-rc1");
    // The byte 0xFF cannot occur in UTF-8, and a line break follows it.
    seed("record", 4, "ocr\xff\n");
  }
  // ---- drop and clipboard parsers: first byte picks the reader (see drop_parsers_fuzz).
  {
    auto seed = [&](const char* name, std::uint8_t which, const std::string& body) {
      ByteVec b = {which};
      b.insert(b.end(), body.begin(), body.end());
      put(dir / "drop_parsers" / name, b);
    };
    // Covers a comment line, an escaped space, an empty host, localhost and another host, then a
    // malformed escape ending in a bare line feed instead of CRLF.
    seed("uri_list", 0, "# comment\r\nfile:///a/b%20c.png\r\nfile://localhost/d.jpg\r\nfile://host/e\r\n%zz\n");
    seed("gnome_copied", 0, "copy\nfile:///a.png");
    // The first tag has a misleading data-src, an upper-case SRC, single quotes and an escaped
    // ampersand in the address; the second has no quotes at all.
    seed("html", 1, "<p><IMG data-src=x SRC='https://a/b.png?w=1&amp;h=2' alt=\"\"></p><img src=http://c/d>");
    // Ten characters in UTF-16, low byte first: an address, a line feed and a one-letter title.
    // The explicit 20 is needed because every second byte is zero.
    seed("moz_url", 2, std::string("h\0t\0t\0p\0:\0/\0/\0a\0\n\0t\0", 20));
    seed("drop", 3, "file:///x.png\n<img src=\"https://a/b\">https://c/");
  }
  // ---- expert side files: first byte picks the reader (see ai_side_files_fuzz).
  {
    auto seed = [&](const char* name, std::uint8_t which, const std::string& body) {
      ByteVec b = {which};
      b.insert(b.end(), body.begin(), body.end());
      put(dir / "ai_side_files" / name, b);
    };
    seed("tags", 0, "tag_id,name,category,count\r\n1,long_hair,0,5\r\n2,\"a, b\",4,1\r\n3,explicit,9,1\r\n");
    // No count column, and LF instead of CRLF. The categories test number parsing: one has a plus
    // sign, and 256 is just past what a byte holds. The last threshold is no number.
    seed("tags_threshold", 0, "name,category,best_threshold\nblue_hair,+4,0.41\nx,256,abc\n");
    // Inside quotes a doubled quote stands for one, so the second field reads a "b".
    seed("csv_line", 1, "7,\"a \"\"b\"\"\",0,5");
    seed("dict", 2, "a\r\n\nb\nc");
    std::string map = {char(8)};
    // Twelve rows of eight bytes, with i % 8 as the column and i / 8 as the row. Columns 2 to 7 in
    // rows 3 to 8 get 240, the rest 10, which makes one bright 6 x 6 block touching the right
    // edge.
    for (int i = 0; i < 8 * 12; ++i) map += char(i % 8 > 1 && i / 8 > 2 && i / 8 < 9 ? 240 : 10);
    seed("map", 3, map);
  }
  // ---- library import readers: first byte picks the reader (see eagle_library_fuzz).
  {
    auto seed = [&](const char* name, std::uint8_t which, const std::string& body) {
      ByteVec b = {which};
      b.insert(b.end(), body.begin(), body.end());
      put(dir / "eagle_library" / name, b);
    };
    seed("root", 0,
         R"({"folders":[{"id":"A","name":"Refs","iconColor":"aqua","tags":["Sky"],"password":"",)"
         R"("children":[{"id":"B","name":"x","description":" d "}]}],"tagsGroups":[{"id":"g"}],"quickAccess":[]})");
    std::string deep = R"({"folders":[)";
    // Opens 1002 folders inside one another. The second loop closes the list and the object of
    // each, and the last "]}" closes the outer list and the document, so the JSON is complete.
    // eagle_library_fuzz traps if a folder deeper than MAX_FOLDER_DEPTH comes back.
    for (int i = 0; i < 1002; ++i) deep += R"({"id":"f","children":[)";
    for (int i = 0; i < 1002; ++i) deep += "]}";
    seed("root_deep", 0, deep + "]}");
    seed("root_dup", 0, R"({"folders":[{"id":"a","id":"b"}]})");
    seed("item", 1,
         R"({"id":"KBJ8Z2QF3Y1W9","name":"Photo","ext":"JPG","tags":["a"],"folders":["F"],"isDeleted":false,)"
         R"("url":" https://www.example.org ","annotation":"","star":4.5,"comments":[{"x":1}],"importedAt":1,)"
         R"("btime":2,"modificationTime":3,"palettes":[{"color":[1,2,3]}]})");
    seed("item_bom", 1, "\xEF\xBB\xBF{}");
    // The third reader gets a bare name instead of JSON; the suffix is in upper case.
    seed("names", 2, "0f8fad5b-d9cb-469f-a165-70867728950e.INFO");
  }
  // ---- Allusion backups (see allusion_backup_fuzz).
  {
    auto seed = [&](const char* name, const std::string& body) {
      put(dir / "allusion_backup" / name, ByteVec(body.begin(), body.end()));
    };
    // Rows come as an object, as an array with two values and as null. The tag t lists itself as
    // its own child, so a walk over the tag tree that kept no record of visited tags would not
    // end. The date is the text "NaN" although it is typed as a date.
    seed("backup",
         R"({"formatName":"dexie","formatVersion":1,"data":{"databaseName":"Allusion","databaseVersion":9,)"
         R"("tables":[],"data":[{"tableName":"files","inbound":true,"rows":[{"id":"f1","locationId":"L",)"
         R"("relativePath":"a/b.png","absolutePath":"/p/a/b.png","tags":["t"],"extension":"png","size":5.5,)"
         R"("width":1,"height":1,"dateAdded":"NaN","dateCreated":1700000000000,"$types":{"dateAdded":"date"}},)"
         R"(["f2","L"],null]},{"tableName":"tags","rows":[{"id":"root","subTags":["t"]},)"
         R"({"id":"t","name":"T","color":"inherit","subTags":["t"],"isHidden":true}]},)"
         R"({"tableName":"locations","rows":[{"id":"L","path":"D:\\Refs"}]},{"tableName":"searches","rows":[{}]}]}})");
    // The whole document by position, without a single field name; the second tag row has nothing
    // but an id.
    seed("arrays", R"(["dexie",["ALLUSION",[["tags",[["a","A","#abc",["b"]],["b"]]]]]])");
    seed("dup", R"({"formatName":"dexie","formatName":"dexie"})");
    std::string deep = R"({"formatName":"dexie","data":{"databaseName":"allusion","data":[{"tableName":"tags","rows":[)";
    // The nested arrays form one row of the tags table, so the reader has to get through the
    // document's outer levels first.
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    seed("deep", deep + "]}]}}");
  }
  // ---- tokenizer files and model configurations: first byte picks the reader
  // (see ai_tokenizer_fuzz).
  {
    auto seed = [&](const char* name, std::uint8_t which, const std::string& body) {
      ByteVec b = {which};
      b.insert(b.end(), body.begin(), body.end());
      put(dir / "ai_tokenizer" / name, b);
    };
    // Merges apply in list order: "hello" goes from h e l l o through he and ll to hell and then
    // hello, id 11. The last merge is written as a pair instead of a string, and the ids skip 1.
    seed("byte_level", 0,
         R"({"added_tokens": [{"id": 0, "content": "<s>", "special": true}, {"id": 2, "content": "</s>", "special": true}],
  "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false},
  "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0]},
  "decoder": {"type": "ByteLevel"},
  "model": {"type": "BPE", "vocab": {"<s>": 0, "</s>": 2, "h": 3, "e": 4, "l": 5, "o": 6, "\u0120": 7, "he": 8,
    "ll": 9, "hell": 10, "hello": 11}, "merges": ["h e", "l l", "he ll", ["hell", "o"]]}})");
    // é is not in the vocabulary, but its two UTF-8 bytes are, as ids 3 and 4, so it can still be
    // encoded through the byte fallback. A space becomes U+2581, which merges with a following t
    // into id 7.
    seed("byte_fallback", 0,
         R"({"normalizer": {"type": "Sequence", "normalizers": [{"type": "Prepend", "prepend": "\u2581"},
    {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"}]},
  "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "first", "split": true},
  "post_processor": {"type": "TemplateProcessing", "single": [{"Sequence": {"id": "A"}},
    {"SpecialToken": {"id": "<eos>"}}], "special_tokens": {"<eos>": {"id": "<eos>", "ids": [1], "tokens": ["<eos>"]}}},
  "decoder": {"type": "Sequence", "decoders": [{"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
    {"type": "ByteFallback"}, {"type": "Fuse"}, {"type": "Strip", "content": " ", "start": 1, "stop": 0}]},
  "truncation": {"max_length": 8}, "padding": {"strategy": {"Fixed": 8}, "pad_id": 0},
  "model": {"type": "BPE", "unk_token": "<unk>", "byte_fallback": true, "vocab": {"<pad>": 0, "<eos>": 1,
    "<unk>": 2, "<0xC3>": 3, "<0xA9>": 4, "\u2581": 5, "t": 6, "\u2581t": 7}, "merges": ["\u2581 t"]}})");
    // The merged result is in the vocabulary, but its right half b is not.
    seed("merge_unknown", 0, R"({"model": {"vocab": {"a": 0, "ab": 1}, "merges": ["a b"]}})");
    // The last letter of a word carries the </w> suffix, so "the" starts as t h e</w>, becomes th
    // e</w> and ends as id 13. The regex matches are the pieces to keep, hence "Removed" together
    // with invert.
    seed("clip_regex", 0,
         R"({"added_tokens": [{"id": 0, "content": "<|startoftext|>", "special": true},
    {"id": 1, "content": "<|endoftext|>", "special": true}],
  "normalizer": {"type": "Sequence", "normalizers": [{"type": "NFC"},
    {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "}, {"type": "Lowercase"}]},
  "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "Split", "pattern": {"Regex":
    "'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"}, "behavior": "Removed", "invert": true},
    {"type": "ByteLevel", "add_prefix_space": false, "use_regex": false}]},
  "post_processor": {"type": "RobertaProcessing", "sep": ["<|endoftext|>", 1], "cls": ["<|startoftext|>", 0]},
  "decoder": {"type": "BPEDecoder", "suffix": "</w>"},
  "model": {"type": "BPE", "unk_token": "<|endoftext|>", "end_of_word_suffix": "</w>", "vocab": {
    "<|startoftext|>": 0, "<|endoftext|>": 1, "h": 2, "e": 3, "l": 4, "o</w>": 5, "he": 6, "ll": 7, "hell": 8,
    "hello</w>": 9, "t": 10, "h</w>": 11, "e</w>": 12, "the</w>": 13, "th": 14}, "merges": ["h e", "l l", "he ll",
    "hell o</w>", "t h", "th e</w>"]}})");
    // With an empty merge list and single-character tokens, nothing is joined again after the
    // three splits.
    seed("split_behaviours", 0,
         R"({"pre_tokenizer": {"type": "Sequence", "pretokenizers": [
    {"type": "Split", "pattern": {"String": " "}, "behavior": "MergedWithPrevious", "invert": false},
    {"type": "Split", "pattern": {"Regex": "(?i:'s|'t)|\\p{N}{1,3}"}, "behavior": "MergedWithNext", "invert": false},
    {"type": "Split", "pattern": {"Regex": "l+"}, "behavior": "Contiguous", "invert": true}]},
  "model": {"type": "BPE", "vocab": {"h": 0, "e": 1, "l": 2, "o": 3, " ": 4}, "merges": []}})");
    seed("text", 1, "the theme, the\t 'll  \xC3\xA9 \xF0\x9F\x98\x80 42");
    // Adds to the text above a vertical tab, U+0085 and trailing blanks, which regex engines may
    // class differently as white space.
    seed("regex_text", 4, "the theme, the\t 'll  \xC3\xA9 \xF0\x9F\x98\x80 42\v\xC2\x85 x  \n");
    seed("clip_config", 2,
         R"({"imageSize": 384, "dim": 1024, "logitScale": 4.7, "logitBias": -16.5, "maxTextLen": 64,
  "padTokenId": 0, "rescale": 0.00392, "mean": [0.5, 0.5, 0.5], "std": [0.5, 0.5, 0.5]})");
    // The first six fields of the object form by position; rescale, mean and std are left out.
    seed("clip_array", 2, "[384, 1024, 1.0, 0.0, 64, 0]");
    seed("caption_config", 3,
         R"({"imageSize": 768, "numHeads": 12, "headDim": 64, "decoderStartTokenId": 2, "eosTokenId": 2,
  "maxNewTokens": 64, "prompt": "<DESCRIBE>"})");
  }
  return 0;
}

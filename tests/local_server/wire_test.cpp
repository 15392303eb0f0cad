// The loopback server's request readers and reply writers.
#include "local_server/wire.hpp"

#include <gtest/gtest.h>

#include "base/json_write.hpp"

namespace lumora::local_server {
namespace {

// Turns a reader's result into text that can be compared directly. A success becomes a fixed
// marker that matches none of the expected messages, so a body accepted by mistake fails the check
// with readable output.
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("<ok>") : r.error();
}
// Giving rfind position 0 lets it match only at the start, which makes this a prefix test. Checks
// built on it leave the tail of a message free, so extra text after the expected part does not
// fail them.
bool starts(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

TEST(WireRecords, FolderAndTagRequestsInBothForms) {
  auto f = read_create_folder_request(R"({"name":"x"})");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_FALSE(f->parentId);
  EXPECT_FALSE(f->rootId);
  EXPECT_TRUE(read_create_folder_request(R"({"name":"x","parentId":null,"rootId":null})").ok());
  // In the array form the place decides the field: parentId, then rootId, then name. So null, "r",
  // "Refs" gives rootId "r" and name "Refs".
  auto arr = read_create_folder_request(R"([null,"r","Refs"])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->rootId, "r");
  EXPECT_EQ(arr->name, "Refs");
  // The number in the message is the index of the first required field without a value, not the
  // count of elements sent. One null is sent, rootId may be left out, and name at index 2 is what
  // is lacking, so the text says 2.
  EXPECT_TRUE(starts(error_of(read_create_folder_request("[null]")),
                     "invalid length 2, expected struct CreateFolderRequest with 3 elements"))
      << error_of(read_create_folder_request("[null]"));

  auto t = read_create_tag_request(R"(["w","t"])");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->workspaceId, "w");
  EXPECT_EQ(t->name, "t");
  // An unknown key such as color is skipped, while the table below has a repeated known key
  // refused.
  EXPECT_TRUE(read_create_tag_request(R"({"workspaceId":"w","name":"t","color":"#fff"})").ok());
  const struct {
    std::string body;
    std::string error;
  } refused[] = {
      {R"({"workspaceId":"w"})", "missing field `name`"},
      {R"({"workspaceId":"w","name":"t","name":"u"})", "duplicate field `name`"},
      {R"(["w"])", "invalid length 1, expected struct CreateTagRequest with 2 elements"},
      {R"(["w","t","x"])", "trailing characters"},
      {R"("w")", "invalid type: string \"w\", expected struct CreateTagRequest"},
      {R"({"workspaceId":5,"name":"t"})", "workspaceId: invalid type: integer `5`, expected a string"},
      {R"({"workspaceId":"w","name":null})", "name: invalid type: null, expected a string"},
      {R"({"workspaceId":"w","name":"t"} {})", "trailing characters"},
  };
  for (const auto& c : refused) EXPECT_TRUE(starts(error_of(read_create_tag_request(c.body)), c.error)) << c.body << " -> " << error_of(read_create_tag_request(c.body));
}

TEST(WireRecords, ImportRequestsNameTheFailingPlace) {
  auto r = read_import_request(R"({"workspaceId":"w","images":[{"url":"u","contentTags":null}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->images.size(), 1u);
  // An explicit null and an absent key give the same result: contentTags is null here, refererUrl
  // is not sent, and both read as no value.
  EXPECT_FALSE(r->images[0].contentTags);
  EXPECT_FALSE(r->images[0].refererUrl);
  auto arr = read_import_request(R"(["w",null,["u","https://ref",null,null,["a","b"]]])");
  EXPECT_FALSE(arr.ok()) << "images must be an array of items";
  // images sits in the fourth place, and an item may itself be an array, with contentTags in its
  // fifth place.
  auto arr2 = read_import_request(R"(["w",null,"r",[["u","https://ref",null,null,["a","b"]]]])");
  ASSERT_TRUE(arr2.ok()) << arr2.error();
  EXPECT_EQ(arr2->images[0].contentTags, (std::vector<std::string>{"a", "b"}));
  const struct {
    std::string body;
    std::string error;
  } refused[] = {
      {R"({"workspaceId":"w","images":[{"url":"a"},{"url":"b"},{"url":3}]})",
       "images[2].url: invalid type: integer `3`, expected a string"},
      {R"({"workspaceId":"w","images":[{"refererUrl":"x"}]})", "images[0]: missing field `url`"},
      {R"({"workspaceId":"w","images":[{"url":"u","contentTags":["a",1]}]})", "images[0].contentTags[1]: invalid type"},
      {R"({"workspaceId":5,"images":[]})", "workspaceId: invalid type: integer `5`, expected a string"},
      {R"({"workspaceId":"w","images":{}})", "images: invalid type: map, expected a sequence"},
      {R"({"workspaceId":"w"})", "missing field `images`"},
  };
  // Errors inside a value carry the path to it: a bad third url is reported at images[2].url. For
  // a missing key the path stops at the object that lacks it, as in images[0].
  for (const auto& c : refused) {
    const std::string got = error_of(read_import_request(c.body));
    EXPECT_TRUE(starts(got, c.error)) << c.body << " -> " << got;
  }
  // An empty list counts as present, so only the absent paths key is refused here.
  EXPECT_TRUE(starts(error_of(read_clear_imports_request(R"({"ids":[]})")), "missing field `paths`"));
  EXPECT_TRUE(read_clear_imports_request(R"({"ids":[],"paths":[]})").ok());
}

TEST(WireRecords, PendingImportsQuery) {
  EXPECT_EQ(read_pending_imports_query("workspaceId=a%20b&x=1").value(), "a b");
  EXPECT_EQ(read_pending_imports_query("x=1&workspaceId=a+b").value(), "a b");
  // A key with nothing after the equals sign is present and yields an empty string; the
  // missing-field error needs the key itself to be absent.
  EXPECT_EQ(read_pending_imports_query("workspaceId=").value(), "");
  // A malformed percent escape is kept as typed instead of being refused.
  EXPECT_EQ(read_pending_imports_query("workspaceId=%zz").value(), "%zz");
  EXPECT_EQ(error_of(read_pending_imports_query("")), "missing field `workspaceId`");
  EXPECT_EQ(error_of(read_pending_imports_query("workspaceId=a&workspaceId=b")), "duplicate field `workspaceId`");
}

TEST(WireRecords, RepliesWriteEveryKeyInOrder) {
  // Comparing the dumped text, not parsed values, pins the order of the keys as well as their
  // contents.
  EXPECT_EQ(json_write::dump(to_json(ServerStatus{})), R"({"version":"1.3.1","status":"online"})");
  // Unset optionals must appear as null; dropping the key would change the text and fail here.
  EXPECT_EQ(json_write::dump(to_json(TagSummary{"t", "sky", std::nullopt, std::nullopt, std::nullopt})),
            R"({"id":"t","name":"sky","backgroundColor":null,"textColor":null})");
  WorkspaceSummary w{"w", "Refs", "/r", std::nullopt, {{"w", "/r", std::nullopt}}};
  EXPECT_EQ(json_write::dump(to_json(w)),
            R"({"id":"w","name":"Refs","rootPath":"/r","userName":null,"roots":[{"id":"w","path":"/r","alias":null}]})");
  ImportResponse resp{{{"u", "error", std::nullopt, "boom"}, {"v", "success", "v.png", std::nullopt}}, 1};
  EXPECT_EQ(json_write::dump(to_json(resp)),
            R"({"results":[{"url":"u","status":"error","filename":null,"error":"boom"},)"
            R"({"url":"v","status":"success","filename":"v.png","error":null}],"importedCount":1})");
  EXPECT_EQ(json_write::dump(to_json(ImportEndPayload{"r", "w", 2, 1})),
            R"({"requestId":"r","workspaceId":"w","queuedCount":2,"failedCount":1})");
  EXPECT_EQ(json_write::dump(to_json(FolderCreatedPayload{"f", "w", std::nullopt, "/r"})),
            R"({"folderId":"f","workspaceId":"w","parentId":null,"workspaceRoot":"/r"})");
  EXPECT_EQ(json_write::dump(pending_imports_json({})), R"({"items":[]})");
}

}  // namespace
}  // namespace lumora::local_server

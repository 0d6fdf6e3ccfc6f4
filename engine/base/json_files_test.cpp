/*
 * Checks the JSON readers and writer on real files and on texts, with most weight on refused
 * input: broken syntax, bad UTF-8, numbers too large and nesting too deep. The last test covers
 * the size and hash functions of base/files.h, which share the same temporary folder helper.
 */
#include "base/json_files.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

TEST(LoadJsonObject, AnythingButAnObjectGivesAnEmptyObject) {
  TempAppDir dir;
  // The bytes C3 28 are not UTF-8: C3 opens a two-byte character, but 28 cannot continue one.
  const std::pair<const char*, const char*> cases[] = {
      {"list.json", "[1, 2]"},
      {"bad-utf8.json", "{\"a\": \"\xC3\x28\"}"},
      {"invalid.json", "{"},
      {"empty.json", ""},
      {"huge-number.json", "{\"n\": 1e999}"},
      {"deep.json",
       "{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
       "]]]]]]]]]]]]]]]]]]]]]]]]]]]}"},
  };
  for (const auto& [name, bytes] : cases) {
    dir.write(name, bytes);
    EXPECT_EQ(load_json_object(dir.path() / name), JsonObject::object()) << name;
  }
  EXPECT_EQ(load_json_object(dir.path() / "missing.json"), JsonObject::object());
  // The path of a folder stands in for a file that cannot be read.
  EXPECT_EQ(load_json_object(dir.path()), JsonObject::object());
}

TEST(ParseOutsideJson, EveryInvalidTextIsRefusedWithAReasonAndNothingThrows) {
  const std::pair<const char*, const char*> refused[] = {
      {"{\"n\": 1e999}", "number overflow"},
      {"[-1e999]", "number overflow"},
      {"{\"n\": 1", "parse error"},
      {"{\"a\": \"\xC3\x28\"}", "parse error"},
  };
  // Only a part of the message is compared, so the parser's wording around it may change.
  for (const auto& [text, reason] : refused) {
    std::string why;
    EXPECT_FALSE(parse_outside_json(text, &why)) << text;
    EXPECT_NE(why.find(reason), std::string::npos) << why;
  }
  std::string why;
  // One level past the limit of 64. The brackets balance, so depth is the only reason to refuse.
  EXPECT_FALSE(parse_outside_json(std::string(65, '[') + std::string(65, ']'), &why));
  EXPECT_EQ(why, "arrays or objects nest deeper than 64 levels");
  // Both numbers lie just inside their types: 1e308 fits a double, and 18446744073709551615 is
  // 2^64 - 1, the largest unsigned 64-bit integer, which must not lose digits by becoming a
  // double.
  EXPECT_EQ(parse_outside_json("{\"n\": 1e308, \"m\": 18446744073709551615}")->dump(),
            "{\"n\":1e+308,\"m\":18446744073709551615}");
}

TEST(JsonNesting, DepthCountsBracketsOutsideStrings) {
  // The object adds a level of its own, so 64 arrays inside it make 65.
  const std::string deep = "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}";
  // The last three rows show what does not add depth: brackets in a string, brackets after an
  // escaped quote that leaves the string open, and arrays side by side, where the depth returns to
  // 0 between two runs of 30.
  const std::pair<std::string, bool> cases[] = {
      {"{}", true},
      {std::string(64, '[') + std::string(64, ']'), true},
      {std::string(65, '[') + std::string(65, ']'), false},
      {deep, false},
      {"{\"a\": \"" + std::string(100, '[') + "\"}", true},
      {"{\"a\": \"\\\"" + std::string(100, '{') + "\"}", true},
      {std::string(30, '[') + std::string(30, ']') + std::string(30, '[') + std::string(30, ']'), true},
  };
  for (const auto& [text, within] : cases) EXPECT_EQ(json_nesting_within(text), within) << text;

  TempAppDir dir;
  // Deep enough that handling it with one call per level could exhaust the stack; the scan stops
  // at the 65th bracket.
  dir.write("deep.json", "{\"a\":" + std::string(300000, '[') + std::string(300000, ']') + "}");
  EXPECT_EQ(load_json_object(dir.path() / "deep.json"), JsonObject::object());
}

TEST(LoadJsonObject, AcceptsAByteOrderMark) {
  TempAppDir dir;
  dir.write("bom.json", "\xEF\xBB\xBF{\"b\": 1, \"a\": 2}");
  JsonObject value = load_json_object(dir.path() / "bom.json");
  // Members keep the order of the text, "b" before "a", because JsonObject is an ordered_json.
  EXPECT_EQ(value.dump(), R"({"b":1,"a":2})");
}

TEST(SaveJsonObject, CreatesFoldersAndWritesTheStoredFormat) {
  TempAppDir dir;
  JsonObject value = {{"name", "Caf\xC3\xA9"}, {"list", {1, 2}}};
  save_json_object(dir.path() / "a" / "b" / "c.json", value);
  EXPECT_EQ(dir.read("a/b/c.json"), "{\n  \"name\": \"Caf\\u00e9\",\n  \"list\": [\n    1,\n    2\n  ]\n}\n");
}

TEST(Files, FolderSizeAndSha256) {
  TempAppDir dir;
  dir.write("f/a.bin", std::string(1000, 'a'));
  dir.write("f/sub/b.bin", std::string(24, 'b'));
  dir.write("abc.txt", "abc");
  // 1000 bytes in the folder itself and 24 in its subfolder.
  EXPECT_EQ(folder_size(dir.path() / "f"), 1024u);
  EXPECT_EQ(folder_size(dir.path() / "missing"), 0u);
  // The well-known SHA-256 test value for "abc".
  EXPECT_EQ(file_sha256(dir.path() / "abc.txt"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Five bytes more than one 1 MiB piece, so the hash needs a second, short read.
  dir.write("big.bin", std::string((1 << 20) + 5, '\0'));
  EXPECT_EQ(file_sha256(dir.path() / "big.bin").size(), 64u);
  // The std::system_error it throws is a std::runtime_error.
  EXPECT_THROW(file_sha256(dir.path() / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace tarnbeck

/*
 * Tests ZipReader on archives that ZipBuilder makes in memory. The first tests read well-formed
 * archives back and compare names, order and contents. The large table then takes a good one-entry
 * archive per case, overwrites a field or byte at a known offset, and compares the start of the
 * resulting error text. Those offsets rest on the builder's exact layout, which is asserted before
 * the table is used.
 */
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "test_support/zip_builder.h"

namespace tarnbeck {
namespace {

using testing::ZipBuilder;

// Joins the pieces read hands over, so the comparisons do not depend on how the data was split.
std::string contents(const ZipReader& reader, const ZipEntry& entry) {
  std::string out;
  reader.read(entry, [&](const char* data, std::size_t size) { out.append(data, size); });
  return out;
}

// Replaces two bytes with two, so the offsets of everything behind them stay valid for further
// patches.
void set16(std::string& bytes, std::size_t at, std::uint16_t value) {
  std::string field;
  ZipBuilder::put16(field, value);
  bytes.replace(at, 2, field);
}

void set32(std::string& bytes, std::size_t at, std::uint32_t value) {
  std::string field;
  ZipBuilder::put32(field, value);
  bytes.replace(at, 4, field);
}

TEST(ZipReader, ListsAndReadsStoredDeflatedAndFolderEntriesInOrder) {
  // More than four 64 KiB pieces, so inflating it has to loop. The pattern repeats every 251
  // bytes, which lets deflate shrink it, as the compressed_size check expects.
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  std::string archive = ZipBuilder()
                            .folder("tools/")
                            .file("tools/Install-FirewallRules.ps1", "Write-Output ok\r\n")
                            .file("tarnbeck.exe", big)
                            .file("empty.txt", "", false)
                            .file("stored.bin", "stored bytes", false)
                            .zip();
  ZipReader reader(archive);
  const auto& entries = reader.entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "tools/");
  EXPECT_TRUE(entries[0].directory);
  EXPECT_EQ(entries[1].name, "tools/Install-FirewallRules.ps1");
  EXPECT_FALSE(entries[1].directory);
  EXPECT_EQ(entries[2].method, 8);
  EXPECT_EQ(entries[2].size, big.size());
  EXPECT_LT(entries[2].compressed_size, big.size());
  EXPECT_EQ(contents(reader, entries[0]), "");
  EXPECT_EQ(contents(reader, entries[1]), "Write-Output ok\r\n");
  EXPECT_EQ(contents(reader, entries[2]), big);
  EXPECT_EQ(contents(reader, entries[3]), "");
  EXPECT_EQ(contents(reader, entries[4]), "stored bytes");
}

TEST(ZipReader, FindsTheEndRecordBehindAComment) {
  std::string archive = ZipBuilder().file("a.txt", "alpha").zip();
  // The comment contains the end record's signature. From there only 12 bytes remain, fewer than
  // the 22 a record needs, so the backward search starts before it and finds the real record.
  std::string comment = "built PK\x05\x06 by hand";
  // The last two bytes of an end record without a comment are the comment length.
  set16(archive, archive.size() - 2, static_cast<std::uint16_t>(comment.size()));
  archive += comment;
  ZipReader reader(archive);
  ASSERT_EQ(reader.entries().size(), 1u);
  EXPECT_EQ(contents(reader, reader.entries()[0]), "alpha");
}

// The temporary archive string lives until the end of the full expression, so the reader's view
// stays valid throughout.
TEST(ZipReader, AnEmptyArchiveHasNoEntries) { EXPECT_TRUE(ZipReader(ZipBuilder().zip()).entries().empty()); }

// One archive holding "a.txt" (stored "hello"): the local header at 0, its data at 35, the
// central directory at 40 and the end record at 91.
constexpr std::size_t local = 0, data_at = 35, central = 40, end_record = 91;

std::string one_stored_entry() { return ZipBuilder().file("a.txt", "hello", false).zip(); }
// The text is 23 bytes long, but its deflated length is up to zlib, so cases using this archive
// locate the directory from the end.
std::string one_deflated_entry() { return ZipBuilder().file("a.txt", "hello hello hello hello").zip(); }

// The archive is a function, so each case patches its own fresh copy and cannot affect another.
struct Damage {
  const char* what;
  std::function<std::string()> archive;
  const char* error;  // the start of the expected error text
};

// Reads every entry as well as opening the archive, because errors in local headers, data or
// checksums appear only in read. The fallback text matches no expected error, so a case that
// wrongly succeeds is reported.
std::string failure_of(const std::string& archive) {
  try {
    ZipReader reader(archive);
    for (const auto& entry : reader.entries()) contents(reader, entry);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(ZipReader, RejectsDamagedArchivesWithAnArchiveError) {
  // The directory record takes 46 + 5 bytes from 40, which gives 91, and the end record 22 more,
  // 113 in all. If the builder's layout changed, the test would stop here rather than patch the
  // wrong bytes.
  ASSERT_EQ(one_stored_entry().size(), end_record + 22);
  const Damage cases[] = {
      {"empty", [] { return std::string(); }, "The archive is not a ZIP archive: too short"},
      {"no end record", [] { return std::string(200, 'x'); },
       "The archive is not a ZIP archive: no end of central directory"},
      {"comment longer than the rest",
       [] {
         auto a = one_stored_entry();
         // Claims five comment bytes where none follow, so the one signature present is passed
         // over.
         set16(a, end_record + 20, 5);
         return a;
       },
       "The archive is not a ZIP archive: no end of central directory"},
      {"directory past the end record",
       [] {
         auto a = one_stored_entry();
         // The directory is 51 bytes long, and 60 + 51 = 111 runs past the end record at 91.
         set32(a, end_record + 16, 60);
         return a;
       },
       "The archive is damaged: central directory outside the archive"},
      {"more entries than the directory holds",
       [] {
         auto a = one_stored_entry();
         // Both counts are raised so that the consistency check passes; the loop then looks for a
         // second record at 91, where the directory has already ended.
         set16(a, end_record + 8, 2);
         set16(a, end_record + 10, 2);
         return a;
       },
       "The archive is damaged: truncated central directory"},
      {"disk counts disagree",
       [] {
         auto a = one_stored_entry();
         set16(a, end_record + 8, 0);
         return a;
       },
       "The archive is damaged: inconsistent entry counts"},
      {"name longer than the directory",
       [] {
         auto a = one_stored_entry();
         // The fixed 46 bytes still fit, so it is the second check, on the whole record, that
         // fails.
         set16(a, central + 28, 400);
         return a;
       },
       "The archive is damaged: truncated central directory"},
      {"bad directory signature",
       [] {
         auto a = one_stored_entry();
         a[central] = 'X';
         return a;
       },
       "The archive is damaged: bad central directory header"},
      {"local header inside the directory",
       [] {
         auto a = one_stored_entry();
         // A header at 20 would reach to 50, past the directory's start at 40.
         set32(a, central + 42, 20);
         return a;
       },
       "The archive is damaged: entry outside the archive"},
      {"bad local signature",
       [] {
         auto a = one_stored_entry();
         a[local] = 'X';
         return a;
       },
       "The archive is damaged: bad local header for a.txt"},
      {"local name runs past the archive",
       [] {
         auto a = one_stored_entry();
         // Offset 28 is the local header's extra length, which pushes the data start to 30 + 5 +
         // 65535 = 65570.
         set16(a, local + 28, 0xffff);
         return a;
       },
       "The archive is damaged: data of a.txt outside the archive"},
      {"compressed size past the archive",
       [] {
         auto a = one_stored_entry();
         // Large, but short of the ZIP64 marker, so the constructor accepts it and the range check
         // in read must catch it.
         set32(a, central + 20, 0x7fffffff);
         set32(a, central + 24, 0x7fffffff);
         return a;
       },
       "The archive is damaged: data of a.txt outside the archive"},
      {"stored with two sizes",
       [] {
         auto a = one_stored_entry();
         // The data is five bytes long, so the compressed size of 5 now disagrees with the size of
         // 4.
         set32(a, central + 24, 4);
         return a;
       },
       "The archive is damaged: stored entry a.txt with two sizes"},
      {"wrong CRC",
       [] {
         auto a = one_stored_entry();
         // Turns "hello" into "jello": the sizes still agree, and the checksum alone reveals the
         // change.
         a[data_at] = 'j';
         return a;
       },
       "The archive is damaged: CRC-32 mismatch in a.txt"},
      {"deflate yields more than recorded",
       [] {
         auto a = one_deflated_entry();
         // Steps back over the end record (22), the directory record's fixed part (46) and the
         // name "a.txt" (5).
         std::size_t directory = a.size() - 22 - 46 - 5;
         set32(a, directory + 24, 3);
         return a;
       },
       "The archive is damaged: an entry holds more data than its recorded size"},
      {"deflate yields less than recorded",
       [] {
         auto a = one_deflated_entry();
         std::size_t directory = a.size() - 22 - 46 - 5;
         // The stream ends normally after 23 bytes, so the final comparison in the inflater
         // reports the shortfall.
         set32(a, directory + 24, 3000);
         return a;
       },
       "The archive is damaged: an entry holds less data than its recorded size"},
      {"deflate data cut short",
       [] {
         auto a = one_deflated_entry();
         std::size_t directory = a.size() - 22 - 46 - 5;
         // Offset 20 is the compressed size; zlib gets three bytes and runs out of input before
         // the stream's end.
         set32(a, directory + 20, 3);
         return a;
       },
       "The archive is damaged: an entry's compressed data is truncated"},
      {"not deflate data",
       [] {
         auto a = one_stored_entry();
         set16(a, central + 10, 8);
         // In 0xff the two block-type bits are both set, a type deflate reserves, so zlib rejects
         // the first block.
         a[data_at] = static_cast<char>(0xff);
         return a;
       },
       "The archive is damaged: an entry is not valid deflate data"},
      {"unknown method",
       [] {
         auto a = one_stored_entry();
         // Opening the archive still succeeds, as the method is examined only when the entry is
         // read.
         set16(a, central + 10, 12);
         return a;
       },
       "The archive uses an unsupported feature: compression method 12 (a.txt)"},
      {"encrypted",
       [] {
         auto a = one_stored_entry();
         set16(a, central + 8, 1);
         return a;
       },
       "The archive uses an unsupported feature: encryption (a.txt)"},
      {"ZIP64 sizes",
       [] {
         auto a = one_stored_entry();
         set32(a, central + 24, 0xffffffff);
         return a;
       },
       "The archive uses an unsupported feature: ZIP64"},
      {"ZIP64 directory",
       [] {
         auto a = one_stored_entry();
         // This offset would also fail the range check; the expected text confirms that the ZIP64
         // test comes first.
         set32(a, end_record + 16, 0xffffffff);
         return a;
       },
       "The archive uses an unsupported feature: ZIP64"},
      {"second disk",
       [] {
         auto a = one_stored_entry();
         set16(a, end_record + 4, 1);
         return a;
       },
       "The archive uses an unsupported feature: multiple disks"},
      {"NUL in a name",
       [] {
         auto a = one_stored_entry();
         // Changes the name's second character, past the 46-byte fixed part, while its length
         // stays 5.
         a[central + 46 + 1] = '\0';
         return a;
       },
       "The archive is damaged: an entry name holds a NUL character"},
  };
  for (const auto& c : cases) {
    std::string failure = failure_of(c.archive());
    // Searching backwards from position 0 can match only at the start, making this a prefix test.
    // It is needed because the deflate error goes on with zlib's own message.
    EXPECT_EQ(failure.rfind(c.error, 0), 0u) << c.what << ": " << failure;
  }
}

}  // namespace
}  // namespace tarnbeck

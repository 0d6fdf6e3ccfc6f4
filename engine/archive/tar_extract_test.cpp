/*
 * Builds small archives in memory with TarBuilder, extracts them below a temporary folder and
 * checks the files, permissions and error texts that result. The Extract fixture does the writing
 * and extracting, and also searches the surroundings of the target folder for stray files. Tests
 * that loop over cases delete "out" after each one, so that no case sees the files of another. The
 * last two tests call the path functions directly, without an archive.
 */
#include "archive/tar_extract.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "test_support/tar_builder.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;
using testing::TarBuilder;
using testing::TempAppDir;

// The archive with one byte of its first header changed and the checksum made right again.
std::string with_byte(std::string bytes, std::size_t at, char value) {
  // The offset is counted from the start of the archive, which is the first 512-byte header.
  // Fixing the checksum lets the reader get past that check and on to the changed field.
  bytes[at] = value;
  // Tar defines the checksum with its own eight bytes, 148 to 155, counted as spaces.
  std::fill(bytes.begin() + 148, bytes.begin() + 156, ' ');
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(bytes[i]);
  char field[8];
  // Six octal digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
  std::snprintf(field, sizeof field, "%06o", sum);
  // Copies the six digits and the NUL; the eighth byte keeps its space, which is the usual form of
  // the field.
  std::copy(field, field + 7, bytes.begin() + 148);
  return bytes;
}

// Extracts the archive bytes into dir/out/extract; the folders around it show escapes.
class Extract : public ::testing::Test {
 protected:
  // Two levels below the temporary folder, so that a member that climbs one or two steps still
  // lands where files_outside_folder() looks.
  fs::path folder() const { return dir_.path() / "out" / "extract"; }

  void extract(const std::string& archive_bytes) {
    dir_.write("archive.tar.gz", archive_bytes);
    extract_tar_gz(dir_.path() / "archive.tar.gz", folder());
  }

  // Returns a text instead of throwing, so that an archive that extracts without error shows up as
  // a mismatch in the caller's comparison.
  std::string failure_of(const std::string& archive_bytes) {
    try {
      extract(archive_bytes);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }

  std::string read(const std::string& relative) const { return read_file(folder() / utf8_path(relative)); }

  // Every file below dir other than the archive itself, as relative paths.
  std::vector<std::string> files_outside_folder() const {
    std::vector<std::string> found;
    // Folders are collected too, so even an empty one created in the wrong place is noticed. "out"
    // and the extraction folder are expected and skipped.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      auto relative = entry.path().lexically_relative(dir_.path()).generic_string();
      if (relative == "archive.tar.gz" || relative == "out" || relative.rfind("out/extract", 0) == 0) continue;
      found.push_back(relative);
    }
    return found;
  }

  TempAppDir dir_;
};

TEST_F(Extract, WritesAPackageWithFoldersLongNamesAndLinks) {
  // 120 characters do not fit the 100-byte name field of a tar header, so these names have to
  // travel in extra records: a long-name member in one case, a pax header in the other.
  std::string long_folder(120, 'd');
  TarBuilder tar;
  // 70000 bytes are 136 blocks of 512 and 368 bytes more, so the reader has to skip 144 bytes of
  // padding to find the next header. chained.efi names a link rather than a file, and loop-a and
  // loop-b name each other.
  tar.folder("./")
      .folder("ipxeboot/")
      .folder("ipxeboot/x86_64-sb/")
      .file("ipxeboot/x86_64-sb/ipxe-shim.efi", "shim bytes")
      .file("ipxeboot/x86_64-sb/ipxe.efi", std::string(70000, 'i'))
      .file("ipxeboot/README", "")
      .long_name_file(long_folder + "/long.txt", "long")
      .pax_file("pax/" + long_folder + "/pax.txt", "pax")
      .hard_link("ipxeboot/hard.efi", "ipxeboot/x86_64-sb/ipxe-shim.efi")
      .symlink("ipxeboot/x86_64-sb/shimx64.efi", "ipxe-shim.efi")
      .symlink("ipxeboot/chained.efi", "x86_64-sb/shimx64.efi")
      .symlink("ipxeboot/to-folder", "x86_64-sb")
      .symlink("ipxeboot/dangling", "missing.efi")
      .symlink("loop-a", "loop-b")
      .symlink("loop-b", "loop-a");
  extract(tar.tar_gz());

  EXPECT_EQ(read("ipxeboot/x86_64-sb/ipxe-shim.efi"), "shim bytes");
  EXPECT_EQ(read("ipxeboot/x86_64-sb/ipxe.efi"), std::string(70000, 'i'));
  EXPECT_EQ(read("ipxeboot/README"), "");
  EXPECT_EQ(read(long_folder + "/long.txt"), "long");
  EXPECT_EQ(read("pax/" + long_folder + "/pax.txt"), "pax");
  EXPECT_FALSE(fs::exists(folder() / "placeholder"));
  // Links become copies; nothing on disk is a link.
  EXPECT_EQ(read("ipxeboot/hard.efi"), "shim bytes");
  EXPECT_EQ(read("ipxeboot/x86_64-sb/shimx64.efi"), "shim bytes");
  EXPECT_EQ(read("ipxeboot/chained.efi"), "shim bytes");
  // symlink_status() does not follow links. A plain exists() would report a dangling link as
  // absent and so miss one left on disk.
  for (const char* left_out : {"ipxeboot/to-folder", "ipxeboot/dangling", "loop-a", "loop-b"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / left_out))) << left_out;
  for (const auto& entry : fs::recursive_directory_iterator(folder())) EXPECT_FALSE(entry.is_symlink()) << entry.path();
  EXPECT_TRUE(files_outside_folder().empty());
}

TEST_F(Extract, RemovesLeadingSlashesSoAbsoluteNamesLandInside) {
  // Two slashes are tried as well as one, since removing just the first would leave an absolute
  // name.
  extract(TarBuilder().file("/abs/file.txt", "a").file("//twice.txt", "b").tar_gz());
  EXPECT_EQ(read("abs/file.txt"), "a");
  EXPECT_EQ(read("twice.txt"), "b");
  EXPECT_TRUE(files_outside_folder().empty());
}

TEST_F(Extract, LaterMembersReplaceEarlierOnesOfTheSamePath) {
  // Covers three orders: file then file, link then file, and file then link. In the second the
  // file must cancel the recorded link; in the third the link's copy must replace the file already
  // written.
  extract(TarBuilder()
              .file("a.efi", "first")
              .file("a.efi", "second")
              .file("target.efi", "target")
              .symlink("b.efi", "target.efi")
              .file("b.efi", "file wins")
              .file("c.efi", "link wins")
              .symlink("c.efi", "target.efi")
              .tar_gz());
  EXPECT_EQ(read("a.efi"), "second");
  EXPECT_EQ(read("b.efi"), "file wins");
  EXPECT_EQ(read("c.efi"), "target");
}

TEST_F(Extract, RefusesMembersThatEscapeOrAreNoFiles) {
  // The message may be any part of the error text; the longer ones also pin how the member name is
  // quoted.
  struct Case {
    const char* label;
    TarBuilder archive;
    const char* message;
  };
  // The backslash cases hold on every platform, because names are split at both slashes. In
  // "symlink escape" the link lies in sub, so the first ".." reaches the top folder and the second
  // would leave it.
  const Case cases[] = {
      {"dot-dot", TarBuilder().file("../evil.txt", "x"),
       "The archive member \"../evil.txt\" would leave the extraction folder through \"..\""},
      {"dot-dot inside", TarBuilder().file("a/../../evil.txt", "x"),
       "The archive member \"a/../../evil.txt\" would leave"},
      {"dot-dot backslash", TarBuilder().file("a\\..\\..\\evil.txt", "x"), "would leave the extraction folder"},
      {"drive", TarBuilder().file("C:evil.txt", "x"), "The archive member \"C:evil.txt\" has a drive-qualified name"},
      {"drive absolute", TarBuilder().file("C:\\evil.txt", "x"), "has a drive-qualified name"},
      {"windows device", TarBuilder().file("x/CON.txt", "x"),
       "The archive member \"x/CON.txt\" names a Windows device"},
      {"symlink absolute", TarBuilder().symlink("passwd", "/etc/passwd"),
       "The archive member \"passwd\" links to the absolute path \"/etc/passwd\""},
      {"symlink drive", TarBuilder().symlink("win", "C:\\Windows"), "links to the absolute path \"C:\\Windows\""},
      {"symlink escape", TarBuilder().symlink("sub/up", "../../evil.txt"),
       "The archive member \"sub/up\" links outside the extraction folder: \"../../evil.txt\""},
      {"hard link escape", TarBuilder().hard_link("h", "../evil.txt"), "links outside the extraction folder"},
      {"hard link absolute", TarBuilder().hard_link("h", "/etc/shadow"), "links to the absolute path \"/etc/shadow\""},
      {"character device", TarBuilder().special("dev/tty", '3'), "The archive member \"dev/tty\" is a device"},
      {"block device", TarBuilder().special("dev/sda", '4'), "The archive member \"dev/sda\" is a device"},
      {"fifo", TarBuilder().special("pipe", '6'), "The archive member \"pipe\" is a pipe"},
      {"sparse", TarBuilder().special("sparse", 'S'), "The archive member \"sparse\" has the unsupported type 'S'"},
      {"no name", TarBuilder().file("/.", "x"), "The archive member \"/.\" has no file name"},
  };
  for (const auto& c : cases) {
    // The good member after the bad one shows whether extraction went on. The case is const, so
    // the member is added to a copy of its builder.
    dir_.write("archive.tar.gz", TarBuilder(c.archive).file("after.txt", "x").tar_gz());
    std::string message;
    try {
      extract_tar_gz(dir_.path() / "archive.tar.gz", folder());
    } catch (const std::exception& e) {
      message = e.what();
    }
    // When nothing is thrown the message stays empty, and so this check fails for an archive that
    // was wrongly accepted.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.label << ": " << message;
    EXPECT_FALSE(fs::exists(folder() / "after.txt")) << c.label;  // extraction stopped there
    EXPECT_TRUE(files_outside_folder().empty()) << c.label;
    fs::remove_all(dir_.path() / "out");
  }
}

TEST_F(Extract, DropsSpecialAndGroupOrOtherWriteBitsAndKeepsOwnerAccess) {
  // Tries a mode that must read back unchanged. Where the file system does not keep such bits, as
  // on Windows, the numbers below would mean nothing and the test is skipped.
  fs::path probe = dir_.path() / "probe";
  write_file(probe, "");
  fs::permissions(probe, fs::perms(0640));
  if (fs::status(probe).permissions() != fs::perms(0640)) GTEST_SKIP() << "no POSIX permission bits here";

  // locked/setuid comes after its folder, which is stored without write permission, so it also
  // shows that the folder stays writable for its owner during extraction.
  extract(TarBuilder()
              .folder("sticky", 01777)
              .folder("locked", 0555)
              .file("locked/setuid", "x", 06777)
              .file("plain", "x", 0664)
              .file("read-only", "x", 0444)
              .tar_gz());
  auto mode = [&](const char* name) { return static_cast<unsigned>(fs::status(folder() / name).permissions()); };
  // Worked through: 01777 & 0755 is 0755, and 0555 | 0700 is 0755 for the folders. For the files,
  // 0664 & 0755 is 0644, and 0444 | 0600 is 0644.
  EXPECT_EQ(mode("sticky"), 0755u);
  EXPECT_EQ(mode("locked"), 0755u);
  EXPECT_EQ(mode("locked/setuid"), 0755u);
  EXPECT_EQ(mode("plain"), 0644u);
  EXPECT_EQ(mode("read-only"), 0644u);
}

TEST_F(Extract, FailsOnDamagedOrTruncatedArchives) {
  std::string good = TarBuilder().file("a.efi", std::string(5000, 'a')).file("b.efi", "b").tar_gz();
  // The uncompressed form is kept for damage inside the tar data: it is changed first and then
  // compressed, so the gzip layer stays valid and the tar reader has to find the fault.
  std::string tar = TarBuilder().file("a.efi", std::string(5000, 'a')).tar();
  std::string corrupt = good;
  // Starts after the ten bytes of the fixed gzip header, so the data is still recognised as gzip
  // and fails while being inflated.
  for (std::size_t i = 12; i < 40 && i < corrupt.size(); ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  std::string bad_checksum = tar;
  // Changes the name from "a.efi" to "z.efi" but leaves the stored checksum alone, unlike
  // with_byte().
  bad_checksum[0] = 'z';

  struct Case {
    const char* label;
    std::string bytes;
    const char* message;
  };
  // 512 + 1000 keeps the header and 1000 of the 5000 data bytes, while 300 ends within the header.
  // Offset 124 is where the size field starts: '9' is no octal digit, and '\xff' marks a negative
  // number in base 256.
  const Case cases[] = {
      {"cut gzip", good.substr(0, good.size() / 2), "The archive is truncated"},
      {"cut tar inside data", TarBuilder::gzip(tar.substr(0, 512 + 1000)), "The archive is truncated"},
      {"cut tar inside header", TarBuilder::gzip(tar.substr(0, 300)), "The archive is truncated"},
      {"corrupt gzip", corrupt, "The archive is not valid gzip data"},
      {"not gzip", tar, "The archive is not valid gzip data"},
      {"empty file", "", "The archive is empty"},
      {"bad checksum", TarBuilder::gzip(bad_checksum), "The archive is damaged: header checksum mismatch"},
      {"bad size field", TarBuilder::gzip(with_byte(tar, 124, '9')), "The archive is damaged: bad size field"},
      {"negative base-256 size", TarBuilder::gzip(with_byte(tar, 124, '\xff')), "The archive is damaged"},
      {"long name without member", TarBuilder::gzip(TarBuilder().member("././@LongLink", 'L', "name", "").tar()),
       "The archive is truncated"},
  };
  for (const auto& c : cases) {
    // The second failure_of() call belongs to the failure message and runs only when the check
    // fails.
    EXPECT_NE(failure_of(c.bytes).find(c.message), std::string::npos) << c.label << ": " << failure_of(c.bytes);
    fs::remove_all(dir_.path() / "out");
  }
}

TEST_F(Extract, AcceptsConcatenatedGzipMembersAndAMissingEndMarker) {
  std::string tar = TarBuilder().file("a.txt", "a").file("b.txt", "b").tar();
  // Cuts off the two 512-byte zero blocks that normally close a tar archive.
  std::string without_end = tar.substr(0, tar.size() - 1024);
  // The first 1024 bytes are the header and the single data block of a.txt, so b.txt lies wholly
  // in the second gzip member and is lost if reading stops after the first.
  extract(TarBuilder::gzip(without_end.substr(0, 1024)) + TarBuilder::gzip(without_end.substr(1024)));
  EXPECT_EQ(read("a.txt"), "a");
  EXPECT_EQ(read("b.txt"), "b");
}

TEST(MemberComponents, SplitsOnBothSlashesAndDropsDotsAndEmptyParts) {
  EXPECT_EQ(member_components("/a/./b//c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(member_components("a\\b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(member_components("./").empty());
  // A device name must match the whole stem: "console" merely begins with con, and "com10" has one
  // digit too many.
  EXPECT_EQ(member_components("console.efi"), (std::vector<std::string>{"console.efi"}));
  EXPECT_EQ(member_components("com10"), (std::vector<std::string>{"com10"}));
}

TEST(LinkComponents, ResolvesSymbolicLinksFromTheirFolderAndHardLinksFromTheTop) {
  // The link's own name is dropped first, leaving a/b; ".." then removes b, and c is added.
  EXPECT_EQ(link_components("a/b/link", "../c", false), (std::vector<std::string>{"a", "c"}));
  // The member's folder plays no part for a hard link. Here x is added and removed again, which
  // leaves c.
  EXPECT_EQ(link_components("a/b/link", "./x/../c", true), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(link_components("a/link", "..", false).empty());  // the top folder itself
  // The target that worked for the symbolic link above fails for a hard link, because ".." has
  // nothing to remove at the top.
  EXPECT_THROW(link_components("a/b/link", "../c", true), std::runtime_error);
  EXPECT_THROW(link_components("link", "", false), std::runtime_error);
}

}  // namespace
}  // namespace tarnbeck

/*
 * Runs the signature reader and the Secure Boot judgement over signed and unsigned PE files, and
 * over damaged copies of one of them. One test compares what is read, from disk and from memory,
 * with a table of expected signatures. Another passes the same reads on to the verdict, its
 * wording and a JSON round trip. The last breaks shim-dual.efi in memory, one mutation at a time,
 * using the small 32-bit helpers to find and overwrite its certificate table. The tests share
 * constant tables and leave nothing behind for each other, so their order does not matter.
 */
#include "signatures/pe_signatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/paths.h"
#include "signatures/secure_boot_readiness.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

fs::path signed_file(const std::string& name) { return fs::path(TARNBECK_SIGNED_PE_FILES) / name; }

// The chains list the direct issuer first, the order the reader gives. These vectors are
// initialised at run time in order of definition, so they must stay above file_cases, which copies
// them.
const std::vector<std::string> shim_2011_chain = {"Microsoft Corporation UEFI CA 2011",
                                                  "Microsoft Corporation Third Party Marketplace Root"};
const std::vector<std::string> shim_2023_chain = {"Microsoft UEFI CA 2023", "Microsoft RSA Devices Root CA 2021"};
const std::vector<std::string> pca_2011_chain = {"Microsoft Windows Production PCA 2011",
                                                 "Microsoft Root Certificate Authority 2010"};
const std::vector<std::string> uefi_2023_chain = {"Windows UEFI CA 2023", "Microsoft Root Certificate Authority 2010"};

struct FileCase {
  const char* file;
  SignatureState state;
  std::vector<Signature> signatures;
  // What signers_in_words should say. It leaves nested signatures out, so nested.efi expects two
  // signatures above but a single label here.
  const char* signers;
};

// Real files: Debian's signed shim and GRUB, Debian's iPXE unsigned and signed by sbsign, and
// boot managers signed by test authorities named like the Windows ones
// (tests/signatures/make_signed_files.sh). The Windows build decodes them with CryptoAPI and
// must read them exactly as OpenSSL does.
const FileCase file_cases[] = {
    {"shim-dual.efi",
     SignatureState::signed_file,
     {{"Microsoft Windows UEFI Driver Publisher", shim_2011_chain, false},
      {"Microsoft UEFI CA 2023 signer", shim_2023_chain, false}},
     "Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023"},
    {"shim-2011.efi",
     SignatureState::signed_file,
     {{"Microsoft Windows UEFI Driver Publisher", shim_2011_chain, false}},
     "Microsoft UEFI CA 2011"},
    {"grub.efi",
     SignatureState::signed_file,
     {{"Debian Secure Boot Signer 2022 - grub2", {"Debian Secure Boot CA"}, false}},
     "other: Debian Secure Boot CA"},
    {"ipxe.efi", SignatureState::not_signed, {}, "not signed"},
    // The snakeoil certificate names no common name: its organisation stands for it.
    {"ipxe-snakeoil.efi", SignatureState::signed_file, {{"SnakeOil", {"SnakeOil"}, false}}, "other: SnakeOil"},
    {"bootmgr-2011.efi",
     SignatureState::signed_file,
     {{"Microsoft Windows", pca_2011_chain, false}},
     "Windows Production PCA 2011"},
    {"bootmgr-2023.efi",
     SignatureState::signed_file,
     {{"Microsoft Windows UEFI 2023", uefi_2023_chain, false}},
     "Windows UEFI CA 2023"},
    {"bootmgr-dual.efi",
     SignatureState::signed_file,
     {{"Microsoft Windows", pca_2011_chain, false}, {"Microsoft Windows UEFI 2023", uefi_2023_chain, false}},
     "Windows Production PCA 2011 and Windows UEFI CA 2023"},
    {"nested.efi",
     SignatureState::signed_file,
     {{"Microsoft Windows", pca_2011_chain, false}, {"Microsoft Windows UEFI 2023", uefi_2023_chain, true}},
     "Windows Production PCA 2011"},
};

TEST(PeSignatures, RealFilesGiveEverySignatureWithItsIssuerChain) {
  for (const auto& expected : file_cases) {
    SCOPED_TRACE(expected.file);
    PeSignatures read = read_pe_signatures(signed_file(expected.file));
    EXPECT_EQ(read.state, expected.state);
    EXPECT_EQ(read.signatures, expected.signatures);
    EXPECT_EQ(signers_in_words(read), expected.signers);
    // PeSignatures compares with a defaulted operator==, so the two overloads must agree on state,
    // order, issuer chains and nested flags.
    EXPECT_EQ(read_pe_signatures(std::string_view(read_file(signed_file(expected.file)))), read)
        << "the file on disk and its bytes in memory read alike";
  }
}

// A file may appear twice with different judges: ipxe.efi is not_signed as a third-party program,
// yet gets no verdict when the shim loads it.
struct ReadinessCase {
  const char* file;
  JudgedAs judged_as;
  Verdict verdict;
  const char* readiness;
};

TEST(PeSignatures, ReadinessIsJudgedForWhatTheFirmwareLoads) {
  const char* const boot_manager_2011 =
      "2011 boot manager: refused by PCs with the boot-manager revocation applied; use newer media, or turn Secure "
      "Boot off for the install";
  // In bootmgr-dual.efi the 2011 signature comes first and is merely remembered; the 2023 one
  // after it then decides for ready. In nested.efi the same two authorities give only_2011,
  // because the nested 2023 signature is skipped.
  const ReadinessCase cases[] = {
      {"shim-dual.efi", JudgedAs::third_party_program, Verdict::ready, "ready for 2023-only PCs"},
      {"shim-2011.efi", JudgedAs::third_party_program, Verdict::only_2011,
       "2011 only: refused by PCs that trust only the 2023 CA"},
      {"grub.efi", JudgedAs::third_party_program, Verdict::other_ca,
       "not signed by Microsoft: runs only on PCs whose firmware trusts Debian Secure Boot CA"},
      {"ipxe.efi", JudgedAs::third_party_program, Verdict::not_signed, "runs only with Secure Boot off"},
      {"bootmgr-2011.efi", JudgedAs::windows_boot_manager, Verdict::only_2011, boot_manager_2011},
      {"bootmgr-2023.efi", JudgedAs::windows_boot_manager, Verdict::ready, "2023 boot manager"},
      {"bootmgr-dual.efi", JudgedAs::windows_boot_manager, Verdict::ready, "2023 boot manager"},
      // The 2023 signature nested inside the 2011 one is not what firmware checks.
      {"nested.efi", JudgedAs::windows_boot_manager, Verdict::only_2011, boot_manager_2011},
      // What the shim loads is checked against the shim's own certificate: no firmware verdict.
      {"ipxe-snakeoil.efi", JudgedAs::shim_loaded, Verdict::none, ""},
      {"ipxe.efi", JudgedAs::shim_loaded, Verdict::none, ""},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.file);
    PeSignatures read = read_pe_signatures(signed_file(expected.file));
    EXPECT_EQ(verdict_of(expected.judged_as, read), expected.verdict);
    EXPECT_EQ(readiness_text(expected.judged_as, read), expected.readiness);

    CheckedFile checked{"boot.wim: Windows/Boot/EFI/bootmgfw.efi", "network boot manager", expected.judged_as, read};
    std::optional<CheckedFile> back = checked_file_from_json(checked_file_json(checked));
    ASSERT_TRUE(back) << checked_file_json(checked).dump();
    // CheckedFile declares no operator==, so the two are compared as JSON. The derived words are
    // rebuilt from what was read back, so a lost issuer or nested flag shows here.
    EXPECT_EQ(checked_file_json(*back), checked_file_json(checked)) << "image.json keeps the whole check";
  }
}

// Where the certificate table's directory entry lies in a PE32+ file, and the table itself.
struct TablePlace {
  std::size_t directory;
  std::uint32_t offset;
  std::uint32_t size;
};

// Little-endian: the highest byte is taken first and shifted up, so 78 56 34 12 gives 0x12345678.
// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended. The caller must
// ensure that at + 3 lies inside the string.
std::uint32_t read32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void write32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The dword at 0x3c gives the position of the PE header; 24 skips the signature and COFF header,
// 112 the PE32+ fields before the data directories, and 4 * 8 the four entries before the
// certificate table's. With a PE header at 0x80 that is 128 + 168 = 296. It expects an intact
// PE32+ file.
TablePlace table_of(const std::string& pe) {
  std::size_t directory = read32(pe, 0x3c) + 24 + 112 + 4 * 8;
  return {directory, read32(pe, directory), read32(pe, directory + 4)};
}

TEST(PeSignatures, MalformedCertificateTablesAreUnreadableWithoutAnyReadPastTheEnd) {
  const std::string shim = read_file(signed_file("shim-dual.efi"));
  const TablePlace table = table_of(shim);
  // The mutations rely on this: with nothing after the table, a size only 8 larger already runs
  // past the end, and losing the last byte cuts the table.
  ASSERT_EQ(static_cast<std::size_t>(table.offset) + table.size, shim.size()) << "the table ends Debian's shim";

  struct Mutation {
    const char* what;
    // Takes its string by value, so each mutation starts from the intact shim and the changes do
    // not add up.
    std::function<std::string(std::string)> apply;
    SignatureState state;
  };
  const Mutation mutations[] = {
      {"no file", [](std::string) { return std::string(); }, SignatureState::unreadable},
      {"not a PE file", [](std::string) { return std::string(4096, 'x'); }, SignatureState::unreadable},
      {"cut inside its headers", [](std::string pe) { return pe.substr(0, 0x90); }, SignatureState::unreadable},
      {"cut inside the table", [&](std::string pe) { return pe.substr(0, table.offset + 100); },
       SignatureState::unreadable},
      {"table past the end",
       [&](std::string pe) {
         write32(pe, table.directory + 4, table.size + 8);
         return pe;
       },
       SignatureState::unreadable},
      {"table offset past the end",
       [&](std::string pe) {
         // Offset plus size overflows 32 bits here: with a size of 0x1000 the sum would wrap to
         // 0xff0, which looks like a place inside the file.
         write32(pe, table.directory, 0xfffffff0u);
         return pe;
       },
       SignatureState::unreadable},
      {"huge table",
       [&](std::string pe) {
         write32(pe, table.directory + 4, 0x7fffffffu);
         return pe;
       },
       SignatureState::unreadable},
      {"entry of length zero",
       [&](std::string pe) {
         // The first four bytes of an entry are its length. A walk that advances by it would stay
         // on the same entry at zero.
         write32(pe, table.offset, 0);
         return pe;
       },
       SignatureState::unreadable},
      {"entry longer than the table",
       [&](std::string pe) {
         // A multiple of 8, so rounding up to the entry alignment leaves it unchanged; added to
         // the table offset in 32 bits it would wrap to 8 bytes before the table.
         write32(pe, table.offset, 0xfffffff8u);
         return pe;
       },
       SignatureState::unreadable},
      {"entry that is no PKCS#7",
       [&](std::string pe) {
         // Starts after the 8-byte entry header, so length, revision and type stay valid and the
         // failure has to come from decoding the contents.
         for (std::size_t at = table.offset + 8; at < table.offset + 64; ++at) pe[at] = '\x5a';
         return pe;
       },
       SignatureState::unreadable},
      {"no table",
       [&](std::string pe) {
         // The old signature bytes stay in the file, but with offset and size both zero nothing
         // points to them, which counts as not signed rather than unreadable.
         write32(pe, table.directory, 0);
         write32(pe, table.directory + 4, 0);
         return pe;
       },
       SignatureState::not_signed},
  };
  for (const auto& mutation : mutations) {
    SCOPED_TRACE(mutation.what);
    // An exact-size copy on the heap: a read past its end is a fault the sanitizers report.
    const std::string bytes = mutation.apply(shim);
    PeSignatures read = read_pe_signatures(std::string_view(bytes));
    EXPECT_EQ(read.state, mutation.state);
    // The shim carries two signatures, so where just the first entry is damaged, the second must
    // not be reported either.
    EXPECT_TRUE(read.signatures.empty());
    EXPECT_EQ(signers_in_words(read), signature_state_text(mutation.state));
  }
  // Cut inside the first entry's header, right after it, and one byte short of the end.
  for (std::size_t cut : {std::size_t(table.offset) + 4, std::size_t(table.offset) + 8, shim.size() - 1})
    EXPECT_EQ(read_pe_signatures(std::string_view(shim).substr(0, cut)).state, SignatureState::unreadable) << cut;
}

}  // namespace
}  // namespace tarnbeck

// Input: a PE file. The signature reader walks its certificate table and decodes each entry's
// PKCS#7 with the platform's decoder. Checked: any input gives a result and never an exception;
// a file whose certificate directory (found by the oracle's own reading of the headers) is empty
// is not signed, and one whose table runs past the end is unreadable; a signed file has a
// counted signature and every signature names its issuer chain; the words and readiness for
// every kind of loader are given; a checked file's record reads back as written. ASan sees the
// input at its exact size, so any read past it is reported.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "oracles/pe_layout.h"
#include "signatures/pe_signatures.h"
#include "signatures/secure_boot_readiness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  try {
    const PeSignatures read = read_pe_signatures(file);
    const std::string copy(file);
    FUZZ_REQUIRE(read == read_pe_signatures(std::string_view(copy)));

    const auto directory = oracle::security_directory(file);
    if (!directory) FUZZ_REQUIRE(read.state == SignatureState::unreadable);
    if (directory && directory->size == 0) FUZZ_REQUIRE(read.state == SignatureState::not_signed);
    if (directory && directory->size != 0 && directory->offset + directory->size > size)
      FUZZ_REQUIRE(read.state == SignatureState::unreadable);

    bool counted = false;
    for (const auto& signature : read.signatures) {
      FUZZ_REQUIRE(!signature.issuers.empty());
      counted = counted || !signature.nested;
    }
    FUZZ_REQUIRE((read.state == SignatureState::signed_file) == counted);
    FUZZ_REQUIRE(read.state == SignatureState::signed_file || read.signatures.empty());

    for (JudgedAs judged_as : {JudgedAs::third_party_program, JudgedAs::windows_boot_manager, JudgedAs::shim_loaded}) {
      FUZZ_REQUIRE(!signers_in_words(read).empty());
      FUZZ_REQUIRE(readiness_text(judged_as, read).empty() == (judged_as == JudgedAs::shim_loaded));
      const CheckedFile checked{"file.efi", "boot program", judged_as, read};
      const auto back = checked_file_from_json(checked_file_json(checked));
      FUZZ_REQUIRE(back && back->signatures == read && back->judged_as == judged_as);
    }
  } catch (const std::exception& e) {
    fuzz::escaped(e);
  }
  return 0;
}

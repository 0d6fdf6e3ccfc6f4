#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbeck {

// One Authenticode signature of a PE file, read and never verified: the name of the signing
// certificate and its issuer chain as the signature's own certificates spell it, the direct
// issuer first.
struct Signature {
  std::string signer;
  std::vector<std::string> issuers;
  // Carried inside another signature's unauthenticated attributes. Firmware checks each entry
  // of the certificate table, not what is nested in one, so a nested signature is listed only.
  bool nested = false;

  bool operator==(const Signature&) const = default;
};

enum class SignatureState { signed_file, not_signed, unreadable };

// What a PE file's certificate table holds: its signatures in table order (each nested one right
// after the signature that carries it), or why there are none.
struct PeSignatures {
  SignatureState state = SignatureState::unreadable;
  std::vector<Signature> signatures;

  bool operator==(const PeSignatures&) const = default;
};

// Reads the signatures of a whole PE file in memory. A file without a certificate table is not
// signed; anything that does not hold together (not a PE file, a table or an entry that runs
// past the end, a zero or absurd length, an entry whose PKCS#7 does not decode) is unreadable.
// Never throws, never reads outside `file`.
PeSignatures read_pe_signatures(std::string_view file);

// The same for a file on disk, reading only its headers and its certificate table. A file that
// cannot be opened is unreadable.
PeSignatures read_pe_signatures(const std::filesystem::path& file);

const char* signature_state_text(SignatureState state);  // "signed", "not signed", "unreadable"

}  // namespace tarnbeck

/*
 * Turns a token into text that can be stored and back, encrypting before the Base64 step and
 * decoding before decryption. Both directions return an error text that names the step that
 * failed.
 */
#include "core/data_protection.h"

#include "base/token_encoding.h"

namespace tarnbeck::desktop {

Failure protect_token(DataProtection& protection, const std::string& token, std::string& protected_text) {
  std::string bytes;
  if (Failure failure = protection.protect(token, bytes)) return "Windows Data Protection failed: " + *failure;
  protected_text = base64_encode(bytes, Base64Alphabet::standard);
  return std::nullopt;
}

Failure unprotect_token(DataProtection& protection, const std::string& protected_text, std::string& token) {
  // Cleared first, so an empty or undecodable text leaves no earlier token in the output.
  token.clear();
  if (protected_text.empty()) return std::nullopt;
  auto bytes = base64_decode(protected_text, Base64Alphabet::standard);
  if (!bytes) return "the saved token is not Base64 text";
  if (Failure failure = protection.unprotect(*bytes, token)) {
    return "Windows Data Protection could not read the saved token: " + *failure;
  }
  return std::nullopt;
}

}  // namespace tarnbeck::desktop

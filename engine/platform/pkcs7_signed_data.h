#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbeck::platform {

// A certificate carried by a PKCS#7 SignedData, as far as a reader of Authenticode signatures
// needs it. Names are also given as their DER encoding, which is compared byte for byte to link
// a certificate to its issuer.
struct Pkcs7Certificate {
  std::string subject_der;
  std::string issuer_der;
  std::string serial;        // big-endian, without leading zero bytes
  std::string subject_name;  // the common name in UTF-8, else the organisation, else ""
  std::string issuer_name;
};

// One SignerInfo: the signing certificate named by issuer and serial number, and the signatures
// nested in its unauthenticated attributes (DER ContentInfo each, as the Authenticode attribute
// 1.3.6.1.4.1.311.2.4.1 carries them).
struct Pkcs7Signer {
  std::string issuer_der;
  std::string serial;
  std::string issuer_name;
  std::vector<std::string> nested;
};

struct Pkcs7SignedData {
  std::vector<Pkcs7Certificate> certificates;
  std::vector<Pkcs7Signer> signers;
};

// Decodes a DER (or BER) PKCS#7 ContentInfo holding SignedData. Nothing when the bytes are not
// one; never throws. Nothing is verified: this only reads what the bytes say.
std::optional<Pkcs7SignedData> decode_pkcs7_signed_data(std::string_view der);

}  // namespace tarnbeck::platform

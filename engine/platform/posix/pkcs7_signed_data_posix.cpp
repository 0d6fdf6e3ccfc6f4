/*
 * Decodes a DER-encoded PKCS#7 signed message with OpenSSL and copies its certificates and signers
 * out as plain strings. Names and serials go through the same helpers for both, so a signer's
 * issuer and serial can be matched byte for byte with a certificate's. No signature is verified
 * here, and nested signatures are handed back undecoded. A missing name or serial becomes an empty
 * string; input that is not signed data gives nullopt.
 */
#include "platform/pkcs7_signed_data.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace tarnbeck::platform {
namespace {

// Authenticode's unauthenticated attribute that carries a further, nested signature.
constexpr const char* nested_signature_oid = "1.3.6.1.4.1.311.2.4.1";

std::string der_of(const X509_NAME* name) {
  if (!name) return "";
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  // The bytes still belong to the name, so they are copied below and not freed.
  if (X509_NAME_get0_der(const_cast<X509_NAME*>(name), &bytes, &size) != 1) return "";
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string utf8_entry(const X509_NAME* name, int nid) {
  int at = X509_NAME_get_index_by_NID(const_cast<X509_NAME*>(name), nid, -1);
  if (at < 0) return "";
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* text = nullptr;
  // Whatever string type the entry has, the text comes in a new buffer that must be freed here; a
  // negative length reports failure.
  int length = ASN1_STRING_to_UTF8(&text, value);
  if (length < 0) return "";
  std::string result(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  OPENSSL_free(text);
  return result;
}

std::string readable_name(const X509_NAME* name) {
  if (!name) return "";
  std::string common = utf8_entry(name, NID_commonName);
  // A name without a usable common name is shown by its organization, or as empty when it has
  // neither.
  return common.empty() ? utf8_entry(name, NID_organizationName) : common;
}

std::string serial_of(const ASN1_INTEGER* serial) {
  if (!serial) return "";
  std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)),
                    static_cast<std::size_t>(ASN1_STRING_length(serial)));
  // Leading zero bytes go, so that equal numbers compare equal: 00 8F becomes 8F. A serial of zero
  // becomes empty, just like a missing one.
  std::size_t first = bytes.find_first_not_of('\0');
  return first == std::string::npos ? std::string() : bytes.substr(first);
}

std::vector<std::string> nested_signatures(PKCS7_SIGNER_INFO* info) {
  std::vector<std::string> nested;
  STACK_OF(X509_ATTRIBUTE)* attributes = info->unauth_attr;
  std::unique_ptr<ASN1_OBJECT, void (*)(ASN1_OBJECT*)> wanted(OBJ_txt2obj(nested_signature_oid, 1), ASN1_OBJECT_free);
  if (!wanted) return nested;
  // OpenSSL counts a null stack as -1, so a signer without such attributes skips the loop.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), wanted.get()) != 0) continue;
    for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, j);
      if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence) continue;
      const ASN1_STRING* sequence = value->value.sequence;
      // OpenSSL keeps a SEQUENCE in an ASN1_TYPE as its whole encoding, tag and length included,
      // so each string is a complete DER value that can be decoded by itself.
      nested.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sequence)),
                          static_cast<std::size_t>(ASN1_STRING_length(sequence)));
    }
  }
  return nested;
}

}  // namespace

std::optional<Pkcs7SignedData> decode_pkcs7_signed_data(std::string_view der) {
  // The cap keeps the size within the long that d2i_PKCS7 takes, also where a long has 32 bits.
  if (der.empty() || der.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS7, void (*)(PKCS7*)> message(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())),
                                                   PKCS7_free);
  if (!message || !PKCS7_type_is_signed(message.get()) || !message->d.sign) return std::nullopt;
  Pkcs7SignedData data;
  STACK_OF(X509)* certificates = message->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    X509* certificate = sk_X509_value(certificates, i);
    data.certificates.push_back({der_of(X509_get_subject_name(certificate)), der_of(X509_get_issuer_name(certificate)),
                                 serial_of(X509_get0_serialNumber(certificate)),
                                 readable_name(X509_get_subject_name(certificate)),
                                 readable_name(X509_get_issuer_name(certificate))});
  }
  STACK_OF(PKCS7_SIGNER_INFO)* signers = message->d.sign->signer_info;
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i) {
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(signers, i);
    // Without an issuer and serial a signer cannot be tied to a certificate, so it is left out.
    if (!info || !info->issuer_and_serial) continue;
    data.signers.push_back({der_of(info->issuer_and_serial->issuer), serial_of(info->issuer_and_serial->serial),
                            readable_name(info->issuer_and_serial->issuer), nested_signatures(info)});
  }
  return data;
}

}  // namespace tarnbeck::platform

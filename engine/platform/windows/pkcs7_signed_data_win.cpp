/*
 * Takes a DER-encoded PKCS #7 signed message apart with CryptoAPI and copies its certificates and
 * signers into plain strings. It only decodes; signatures and certificate chains are not verified
 * here. Issuer and serial number are extracted in the same way for certificates and signers, so
 * the two can be matched by comparing bytes. Readable names are decoded separately from the raw
 * ones.
 */
#include "platform/pkcs7_signed_data.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <memory>

#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {
namespace {

constexpr DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* nested_signature_oid = "1.3.6.1.4.1.311.2.4.1";

struct MessageCloser {
  void operator()(void* message) const { CryptMsgClose(message); }
};
using Message = std::unique_ptr<void, MessageCloser>;

// Copies the bytes, so the result outlives the certificate or message buffer that the blob points
// into.
std::string bytes_of(const CRYPT_DATA_BLOB& blob) {
  return blob.pbData ? std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData) : std::string();
}

// CryptoAPI keeps integers little-endian; the serial number is given big-endian, as encoded.
std::string serial_of(const CRYPT_INTEGER_BLOB& blob) {
  std::string bytes = bytes_of(blob);
  std::string big_endian(bytes.rbegin(), bytes.rend());
  // Leading zeros go, including the one DER adds to keep a number positive: 34 12 00 in memory is
  // reversed to 00 12 34 and becomes 12 34. A serial number of zero becomes an empty string.
  std::size_t first = big_endian.find_first_not_of('\0');
  return first == std::string::npos ? std::string() : big_endian.substr(first);
}

std::string attribute_text(const CERT_NAME_INFO& name, const char* oid) {
  const CERT_RDN_ATTR* attribute = CertFindRDNAttr(oid, const_cast<CERT_NAME_INFO*>(&name));
  if (!attribute) return "";
  DWORD length =
      CertRDNValueToStrW(attribute->dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attribute->Value), nullptr, 0);
  // The length includes the terminating null, so 1 means empty text. "Root" gives 5, and the
  // resize below cuts the null off again.
  if (length <= 1) return "";
  std::wstring text(length, L'\0');
  CertRDNValueToStrW(attribute->dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attribute->Value), text.data(), length);
  text.resize(length - 1);
  return narrow(text);
}

std::string readable_name(const CERT_NAME_BLOB& blob) {
  CERT_NAME_INFO* name = nullptr;
  DWORD size = 0;
  // With the allocation flag the call creates the structure itself, so it is released with
  // LocalFree, after both lookups have copied their text out of it.
  if (!CryptDecodeObjectEx(encoding, X509_NAME, blob.pbData, blob.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &name,
                           &size))
    return "";
  std::string common = attribute_text(*name, szOID_COMMON_NAME);
  std::string result = common.empty() ? attribute_text(*name, szOID_ORGANIZATION_NAME) : common;
  LocalFree(name);
  return result;
}

// A parameter of the message as bytes; empty when the message has none.
std::string parameter(HCRYPTMSG message, DWORD type, DWORD index) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, type, index, nullptr, &size) || size == 0) return "";
  std::string bytes(size, '\0');
  if (!CryptMsgGetParam(message, type, index, bytes.data(), &size)) return "";
  // The first call may report more bytes than the second one writes.
  bytes.resize(size);
  return bytes;
}

// A failed query counts as zero, so the loops over certificates and signers simply do not run.
DWORD count_of(HCRYPTMSG message, DWORD type) {
  DWORD count = 0, size = sizeof count;
  return CryptMsgGetParam(message, type, 0, &count, &size) ? count : 0;
}

// Authenticode stores additional signatures as unauthenticated attributes of a signer. Each value
// is a complete PKCS #7 message, which can be given to decode_pkcs7_signed_data in turn.
std::vector<std::string> nested_signatures(const CMSG_SIGNER_INFO& info) {
  std::vector<std::string> nested;
  for (DWORD i = 0; i < info.UnauthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = info.UnauthAttrs.rgAttr[i];
    if (!attribute.pszObjId || std::strcmp(attribute.pszObjId, nested_signature_oid) != 0) continue;
    for (DWORD j = 0; j < attribute.cValue; ++j) nested.push_back(bytes_of(attribute.rgValue[j]));
  }
  return nested;
}

}  // namespace

std::optional<Pkcs7SignedData> decode_pkcs7_signed_data(std::string_view der) {
  // The upper bound keeps the cast to DWORD below from losing part of the length.
  if (der.empty() || der.size() > 0x7fffffffu) return std::nullopt;
  // Message type 0 lets CryptoAPI read the type from the message itself; it is checked further
  // down.
  Message message(CryptMsgOpenToDecode(encoding, 0, 0, 0, nullptr, nullptr));
  if (!message) return std::nullopt;
  // TRUE marks this as the final piece, as the whole message is passed at once.
  if (!CryptMsgUpdate(message.get(), reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()), TRUE))
    return std::nullopt;
  DWORD type = 0, size = sizeof type;
  if (!CryptMsgGetParam(message.get(), CMSG_TYPE_PARAM, 0, &type, &size) || type != CMSG_SIGNED) return std::nullopt;

  Pkcs7SignedData data;
  for (DWORD i = 0, count = count_of(message.get(), CMSG_CERT_COUNT_PARAM); i < count; ++i) {
    std::string encoded = parameter(message.get(), CMSG_CERT_PARAM, i);
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(encoding, reinterpret_cast<const BYTE*>(encoded.data()),
                                                              static_cast<DWORD>(encoded.size()));
    // A certificate that cannot be decoded is left out, so the result can hold fewer than the
    // message counts.
    if (!certificate) continue;
    const CERT_INFO& info = *certificate->pCertInfo;
    data.certificates.push_back({bytes_of(info.Subject), bytes_of(info.Issuer), serial_of(info.SerialNumber),
                                 readable_name(info.Subject), readable_name(info.Issuer)});
    CertFreeCertificateContext(certificate);
  }
  for (DWORD i = 0, count = count_of(message.get(), CMSG_SIGNER_COUNT_PARAM); i < count; ++i) {
    std::string buffer = parameter(message.get(), CMSG_SIGNER_INFO_PARAM, i);
    if (buffer.size() < sizeof(CMSG_SIGNER_INFO)) continue;
    // The structure's pointers lead into buffer itself, so info is valid only while buffer keeps
    // this allocation.
    const auto& info = *reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
    data.signers.push_back(
        {bytes_of(info.Issuer), serial_of(info.SerialNumber), readable_name(info.Issuer), nested_signatures(info)});
  }
  return data;
}

}  // namespace tarnbeck::platform

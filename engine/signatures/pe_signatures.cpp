#include "signatures/pe_signatures.h"

#include <cstdint>
#include <optional>
#include <set>

#include "platform/pkcs7_signed_data.h"
#include "platform/shared_file.h"

namespace tarnbeck {
namespace {

// Certificate tables hold a few signatures of a few kilobytes each; anything far larger is not
// a table firmware would read either.
constexpr std::uint64_t largest_table = 16u << 20;
constexpr std::size_t most_entries = 64;
// A nested signature may carry another; firmware reads none of them, the list stops here.
constexpr int deepest_nesting = 3;

constexpr std::uint16_t pkcs_signed_data = 0x0002;
constexpr std::uint16_t efi_guid = 0x0EF1;
// EFI_CERT_TYPE_PKCS7_GUID as its bytes appear in the file.
constexpr unsigned char pkcs7_guid[16] = {0x9d, 0xd2, 0xaf, 0x4a, 0xdf, 0x68, 0xee, 0x49,
                                          0x8a, 0xa9, 0x34, 0x7d, 0x37, 0x56, 0x65, 0xa7};

// The bytes of a PE file, read piece by piece: all of them in memory, or a file on disk.
class PeBytes {
 public:
  virtual ~PeBytes() = default;
  virtual std::uint64_t size() const = 0;
  // `count` bytes at `offset`; nothing when the file ends before them.
  virtual std::optional<std::string> read(std::uint64_t offset, std::size_t count) const = 0;
};

class MemoryBytes : public PeBytes {
 public:
  explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::string> read(std::uint64_t offset, std::size_t count) const override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) return std::nullopt;
    return std::string(bytes_.substr(static_cast<std::size_t>(offset), count));
  }

 private:
  std::string_view bytes_;
};

class FileBytes : public PeBytes {
 public:
  FileBytes(std::istream& in, std::uint64_t size) : in_(in), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::optional<std::string> read(std::uint64_t offset, std::size_t count) const override {
    if (offset > size_ || count > size_ - offset) return std::nullopt;
    std::string bytes(count, '\0');
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_.read(bytes.data(), static_cast<std::streamsize>(count))) return std::nullopt;
    return bytes;
  }

 private:
  std::istream& in_;
  std::uint64_t size_;
};

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct TableLocation {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Where the certificate table is: the fifth data directory of the optional header, whose
// address is a file offset. Nothing for a file that is no PE file; a size of 0 for one without.
std::optional<TableLocation> certificate_table(const PeBytes& file) {
  auto dos = file.read(0, 64);
  if (!dos || dos->compare(0, 2, "MZ") != 0) return std::nullopt;
  const std::uint64_t pe = little_endian(*dos, 0x3C, 4);
  auto headers = file.read(pe, 24);
  if (!headers || headers->compare(0, 4, std::string("PE\0\0", 4)) != 0) return std::nullopt;
  const std::uint32_t optional_size = little_endian(*headers, 20, 2);
  auto optional = file.read(pe + 24, optional_size);
  if (!optional || optional_size < 2) return std::nullopt;
  const std::uint32_t magic = little_endian(*optional, 0, 2);
  std::size_t count_at = 0, directories_at = 0;
  if (magic == 0x10b) {
    count_at = 92, directories_at = 96;
  } else if (magic == 0x20b) {
    count_at = 108, directories_at = 112;
  } else {
    return std::nullopt;
  }
  if (optional->size() < count_at + 4) return std::nullopt;
  if (little_endian(*optional, count_at, 4) <= 4) return TableLocation{};
  const std::size_t security = directories_at + 4 * 8;
  if (optional->size() < security + 8) return std::nullopt;
  return TableLocation{little_endian(*optional, security, 4), little_endian(*optional, security + 4, 4)};
}

const platform::Pkcs7Certificate* find_certificate(const platform::Pkcs7SignedData& data, const std::string& issuer,
                                                   const std::string& serial) {
  for (const auto& certificate : data.certificates)
    if (certificate.issuer_der == issuer && certificate.serial == serial) return &certificate;
  return nullptr;
}

// The issuer chain as the signature's own certificates spell it, up to a self-signed root or
// the first issuer it does not carry.
Signature signature_of(const platform::Pkcs7SignedData& data, const platform::Pkcs7Signer& signer, bool nested) {
  Signature signature;
  signature.nested = nested;
  signature.issuers.push_back(signer.issuer_name);
  const platform::Pkcs7Certificate* current = find_certificate(data, signer.issuer_der, signer.serial);
  if (current) signature.signer = current->subject_name;
  std::string issuer = signer.issuer_der;
  std::set<const platform::Pkcs7Certificate*> seen;
  for (std::size_t step = 0; step < data.certificates.size(); ++step) {
    const platform::Pkcs7Certificate* next = nullptr;
    for (const auto& certificate : data.certificates)
      if (certificate.subject_der == issuer && &certificate != current && !seen.count(&certificate))
        next = &certificate;
    if (!next || next->issuer_der == next->subject_der) break;
    seen.insert(next);
    signature.issuers.push_back(next->issuer_name);
    issuer = next->issuer_der;
    current = next;
  }
  return signature;
}

// Adds the signatures of one PKCS#7 ContentInfo; false when it does not decode or names no signer.
bool add_signatures(std::string_view der, int depth, std::vector<Signature>& signatures) {
  std::optional<platform::Pkcs7SignedData> data = platform::decode_pkcs7_signed_data(der);
  if (!data || data->signers.empty()) return false;
  for (const auto& signer : data->signers) {
    signatures.push_back(signature_of(*data, signer, depth > 0));
    if (depth + 1 > deepest_nesting) continue;
    // A nested signature that does not decode is left out: it would not count either way.
    for (const std::string& nested : signer.nested) add_signatures(nested, depth + 1, signatures);
  }
  return true;
}

PeSignatures read_signatures(const PeBytes& file) {
  const PeSignatures unreadable{SignatureState::unreadable, {}};
  std::optional<TableLocation> table = certificate_table(file);
  if (!table) return unreadable;
  if (table->size == 0) return {SignatureState::not_signed, {}};
  if (table->offset == 0 || table->size > largest_table) return unreadable;
  auto bytes = file.read(table->offset, static_cast<std::size_t>(table->size));
  if (!bytes) return unreadable;

  PeSignatures result{SignatureState::not_signed, {}};
  std::size_t entries = 0;
  // Entries start on 8-byte boundaries; a rest shorter than an entry's header is padding.
  for (std::size_t at = 0; bytes->size() - at > 8;) {
    const std::uint32_t length = little_endian(*bytes, at, 4);
    const std::uint32_t type = little_endian(*bytes, at + 6, 2);
    if (length <= 8 || length > bytes->size() - at || ++entries > most_entries) return unreadable;
    std::string_view content(bytes->data() + at + 8, length - 8);
    bool pkcs7 = type == pkcs_signed_data;
    const std::string_view guid(reinterpret_cast<const char*>(pkcs7_guid), sizeof pkcs7_guid);
    if (type == efi_guid && content.size() > guid.size() && content.substr(0, guid.size()) == guid) {
      content.remove_prefix(16);
      pkcs7 = true;
    }
    if (pkcs7) {
      if (!add_signatures(content, 0, result.signatures)) return unreadable;
      result.state = SignatureState::signed_file;
    }
    const std::uint64_t next = (static_cast<std::uint64_t>(at) + length + 7) / 8 * 8;
    if (next >= bytes->size()) break;
    at = static_cast<std::size_t>(next);
  }
  return result;
}

}  // namespace

PeSignatures read_pe_signatures(std::string_view file) { return read_signatures(MemoryBytes(file)); }

PeSignatures read_pe_signatures(const std::filesystem::path& file) {
  try {
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(file, error);
    if (error) return {SignatureState::unreadable, {}};
    auto in = platform::open_for_reading(file, error);
    if (!in) return {SignatureState::unreadable, {}};
    return read_signatures(FileBytes(*in, size));
  } catch (const std::exception&) {
    return {SignatureState::unreadable, {}};
  }
}

const char* signature_state_text(SignatureState state) {
  switch (state) {
    case SignatureState::signed_file: return "signed";
    case SignatureState::not_signed: return "not signed";
    case SignatureState::unreadable: break;
  }
  return "unreadable";
}

}  // namespace tarnbeck

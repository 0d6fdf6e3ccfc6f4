/*
 * Computes a SHA-256 digest with Windows CNG: the constructor opens the hash, update feeds it and
 * hex_digest finishes it.
 */
#include "platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "platform/hex.h"

namespace tarnbeck::platform {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash goes before the provider it was created from. This also runs when the constructor
  // throws, since state_ is already built.
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
      BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) != 0)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    // CNG takes a 32-bit length, so 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (BCryptHashData(state_->hash, bytes, piece, 0) != 0) throw std::runtime_error("SHA-256 update failed");
    bytes += piece;
    size -= piece;
  }
}

// Call it once, last: a finished hash takes no more data.
std::string Sha256::hex_digest() {
  unsigned char digest[32];
  if (BCryptFinishHash(state_->hash, digest, sizeof digest, 0) != 0) throw std::runtime_error("SHA-256 failed");
  return lower_hex(digest, sizeof digest);
}

}  // namespace tarnbeck::platform

/*
 * Computes SHA-256 over an OpenSSL context kept in State: the constructor starts it, update adds
 * data any number of times, and hex_digest finishes it.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/hex.h"

namespace tarnbeck::platform {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // EVP_MD_CTX_free accepts null, so this also works after a failed allocation.
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

// Defined here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->context, data, size) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
  return lower_hex(digest, length);
}

}  // namespace tarnbeck::platform

#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tarnbeck::platform {

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // 64 lower-case hexadecimal digits; the object is finished afterwards.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnbeck::platform

// SHA-256 of a stream of bytes, by OpenSSL's libcrypto, which uses the processor's SHA
// instructions where it has them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kelvara {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
 public:
  // Throws std::bad_alloc when libcrypto cannot make its context.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Starts again, forgetting what was given.
  void Reset();
  void Update(const void* data, std::size_t size);
  // The digest of everything given since the start or the last Final; starts again.
  Sha256Digest Final();

  // The digest of `bytes` at once.
  static Sha256Digest Of(std::string_view bytes);

 private:
  evp_md_ctx_st* context_;
};

// The digest as 64 lowercase hexadecimal digits, as sha256sum prints it.
std::string ToHex(const Sha256Digest& digest);
// The digest of 64 hexadecimal digits; false when `hex` is not that.
bool FromHex(std::string_view hex, Sha256Digest* digest);

}  // namespace kelvara

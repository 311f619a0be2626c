// SHA-256 through libcrypto's EVP interface.
#include "system/Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace kelvara {
namespace {

// Fetched once: an implicit fetch at every start would look the algorithm up, under a lock,
// for every file.
const EVP_MD* Algorithm() {
  // The function-local static is initialized once, safely across threads, and is never freed. If
  // the fetch yields null, the built-in EVP_sha256 is used instead.
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm ? algorithm : EVP_sha256();
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // A failure either to make the context or to initialize it is thrown as bad_alloc, after the
  // context is freed.
  if (!context_ || EVP_DigestInit_ex(context_, Algorithm(), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_);
}

void Sha256::Reset() {
  EVP_DigestInit_ex(context_, Algorithm(), nullptr);
}

void Sha256::Update(const void* data, std::size_t size) {
  EVP_DigestUpdate(context_, data, size);
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  unsigned length = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &length);
  // Re-initializing right after finishing is what lets the same object hash the next stream
  // without a call to Reset.
  EVP_DigestInit_ex(context_, Algorithm(), nullptr);
  return digest;
}

Sha256Digest Sha256::Of(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Final();
}

std::string ToHex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    // The high nibble comes first, so byte 0xA7 gives "a7".
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

bool FromHex(std::string_view hex, Sha256Digest* digest) {
  // The value of each byte as a lowercase hexadecimal digit, or 16.
  static constexpr auto kValues = [] {
    std::array<unsigned char, 256> values{};
    values.fill(16);
    for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<unsigned char>(c - 'a' + 10);
    return values;
  }();
  // Only exactly 64 characters are accepted. Uppercase digits map to 16, so "A7" is refused while
  // "a7" gives 0xA7.
  if (hex.size() != digest->size() * 2) return false;
  for (std::size_t i = 0; i < digest->size(); ++i) {
    const unsigned high = kValues[static_cast<unsigned char>(hex[2 * i])];
    const unsigned low = kValues[static_cast<unsigned char>(hex[2 * i + 1])];
    // One bad digit rejects the whole string, but the bytes before it have already been written
    // into *digest.
    if (high > 15 || low > 15) return false;
    (*digest)[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

}  // namespace kelvara

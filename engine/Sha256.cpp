// SHA-256 through libcrypto's EVP interface.
#include "Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace kelvara {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // EVP_MD_CTX_free accepts null, so both failures free and throw; a constructed object always
  // holds an initialised context.
  if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_);
}

void Sha256::Update(const void* data, std::size_t size) {
  EVP_DigestUpdate(context_, data, size);
}

Sha256Digest Sha256::Final() {
  Sha256Digest digest{};
  unsigned length = 0;
  EVP_DigestFinal_ex(context_, digest.data(), &length);
  // Re-initialising after finishing lets the same object hash a new input.
  EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
  return digest;
}

Sha256Digest Sha256::Of(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Final();
}

std::string ToHex(const Sha256Digest& digest) {
  // Each byte gives its high nibble first, in lowercase, so a 32-byte digest gives 64 characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

bool FromHex(std::string_view hex, Sha256Digest* digest) {
  // Only exact-length lowercase hex is accepted; bytes decoded before a bad character stay written
  // in `digest`.
  if (hex.size() != digest->size() * 2) return false;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < digest->size(); ++i) {
    const int high = value(hex[2 * i]), low = value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

}  // namespace kelvara

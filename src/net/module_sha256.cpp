// SHA-256 over a stream for the network module: CommonCrypto on macOS,
// libcrypto elsewhere.
#include <string>

#include "net/module_parts.h"

#ifdef __APPLE__
#include <CommonCrypto/CommonDigest.h>
#else
#include <openssl/evp.h>
#endif

namespace pravel::netmod {
namespace {

std::string hex(const unsigned char* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

#ifdef __APPLE__
class Digest final : public Sha256 {
 public:
  Digest() { CC_SHA256_Init(&c_); }
  void update(const void* data, size_t n) override {
    const auto* p = static_cast<const unsigned char*>(data);
    // CC_LONG is 32 bits: feed large buffers in parts.
    while (n > 0) {
      CC_LONG part = n > 0x40000000 ? 0x40000000 : static_cast<CC_LONG>(n);
      CC_SHA256_Update(&c_, p, part);
      p += part;
      n -= part;
    }
  }
  std::string hexDigest() override {
    unsigned char d[CC_SHA256_DIGEST_LENGTH];
    CC_SHA256_Final(d, &c_);
    return hex(d, sizeof d);
  }

 private:
  CC_SHA256_CTX c_;
};
#else
class Digest final : public Sha256 {
 public:
  Digest() : c_(EVP_MD_CTX_new()) {
    // A context that cannot be made or initialised leaves ok_ false and the
    // digest empty, which never equals an expected one.
    ok_ = c_ && EVP_DigestInit_ex(c_, EVP_sha256(), nullptr) == 1;
  }
  ~Digest() override { EVP_MD_CTX_free(c_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void update(const void* data, size_t n) override {
    if (ok_ && n > 0) ok_ = EVP_DigestUpdate(c_, data, n) == 1;
  }
  std::string hexDigest() override {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(c_, d, &len) != 1) return "";
    ok_ = false;
    return hex(d, len);
  }

 private:
  EVP_MD_CTX* c_;
  bool ok_ = false;
};
#endif

}  // namespace

std::unique_ptr<Sha256> newSha256() { return std::make_unique<Digest>(); }

}  // namespace pravel::netmod

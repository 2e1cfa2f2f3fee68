// SHA-256 over a stream for the network module, on libcrypto.
#include <openssl/evp.h>

#include <string>

#include "base/hex.h"
#include "net/module_parts.h"

namespace pravel::netmod {
namespace {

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
    return hexLower(d, len);
  }

 private:
  EVP_MD_CTX* c_;
  bool ok_ = false;
};

}  // namespace

std::unique_ptr<Sha256> newSha256() { return std::make_unique<Digest>(); }

}  // namespace pravel::netmod

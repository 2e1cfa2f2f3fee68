// SHA-256 over a stream for the network module, on CommonCrypto.
#include <CommonCrypto/CommonDigest.h>

#include <string>

#include "base/hex.h"
#include "net/module_parts.h"

namespace pravel::netmod {
namespace {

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
    return hexLower(d, sizeof d);
  }

 private:
  CC_SHA256_CTX c_;
};

}  // namespace

std::unique_ptr<Sha256> newSha256() { return std::make_unique<Digest>(); }

}  // namespace pravel::netmod

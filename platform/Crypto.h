// The hash and the stream cipher that the stored-password hiding needs, as the Windows crypto
// provider computed them: MD5 (RFC 1321) and RC4. No keys are kept anywhere.
// Errors: none. Thread-safe: no shared state; an Rc4 object belongs to one owner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

std::array<uint8_t, 16> Md5(const void* data, size_t size);

// An RC4 key stream; each object starts at the stream's beginning.
class Rc4 {
  public:
    Rc4(const uint8_t* key, size_t keySize);  // keySize 1 to 256
    // XORs the next size bytes of the key stream into data.
    void Apply(uint8_t* data, size_t size);

  private:
    std::array<uint8_t, 256> s_{};
    uint8_t i_ = 0, j_ = 0;
};

}  // namespace platform

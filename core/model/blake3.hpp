// BLAKE3-256 in its default hashing mode, one-shot or fed piece by piece, with lower-case hex output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <blake3.h>

namespace kiv::model {

using Blake3Digest = std::array<std::uint8_t, BLAKE3_OUT_LEN>;

class Blake3 {
public:
    Blake3();
    Blake3& update(const void* data, std::size_t size);
    Blake3& update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }
    // The digest of everything fed so far; the hasher may be fed further afterwards.
    Blake3Digest digest() const;
    std::string hex_digest() const;

private:
    blake3_hasher state_;
};

Blake3Digest blake3_digest(const void* data, std::size_t size);
// 64 lower-case hexadecimal digits of the digest.
std::string blake3_hex(const void* data, std::size_t size);
inline std::string blake3_hex(std::string_view bytes) { return blake3_hex(bytes.data(), bytes.size()); }

std::string to_hex(const Blake3Digest& digest);

}  // namespace kiv::model

/*
 * Wraps the BLAKE3 C hasher and renders digests as lower-case hex.
 */
#include "core/model/blake3.hpp"

namespace kiv::model {

Blake3::Blake3() { blake3_hasher_init(&state_); }

Blake3& Blake3::update(const void* data, std::size_t size) {
    // A zero-length update feeds nothing, so a null pointer with size 0 never reaches the library.
    if (size != 0) blake3_hasher_update(&state_, data, size);
    return *this;
}

Blake3Digest Blake3::digest() const {
    Blake3Digest out;
    // Finalization takes the hasher as const, so this method can be const.
    blake3_hasher_finalize(&state_, out.data(), out.size());
    return out;
}

std::string Blake3::hex_digest() const { return to_hex(digest()); }

Blake3Digest blake3_digest(const void* data, std::size_t size) {
    Blake3 h;
    h.update(data, size);
    return h.digest();
}

std::string blake3_hex(const void* data, std::size_t size) { return to_hex(blake3_digest(data, size)); }

std::string to_hex(const Blake3Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(digest.size() * 2, '\0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // High nibble first, two digits per byte: a byte 0xA7 becomes a7.
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace kiv::model

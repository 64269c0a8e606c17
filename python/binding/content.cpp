// Content-hash functions: computing, parsing, splitting and verifying "blake3:" hashes.

#include "core/model/content_hash.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding {

using model::ContentHash;

// The bytes are read in place with the interpreter lock held, so a bytearray argument cannot be
// resized during hashing.
PyObject* fn::content_hash_from_bytes(const Args& a) {
    return text_result(ContentHash::from_bytes(a.data(0)).to_string());
}

PyObject* fn::content_hash_from_string(const Args& a) {
    return text_result(ContentHash::from_str_content(a.text(0)).to_string());
}

PyObject* fn::content_hash_parse(const Args& a) {
    auto h = ContentHash::parse(a.text(0));
    if (!h) return map_error(h.error());
    return text_result(h->to_string());
}

// A malformed hash string raises ValueError, while a well-formed hash that does not match the data
// returns False.
PyObject* fn::content_hash_verify(const Args& a) {
    auto h = ContentHash::parse(a.text(0));
    if (!h) return map_error(h.error());
    auto v = h->verify(a.data(1));
    if (v) return bool_result(true);
    // Only HashMismatch becomes False; any other verification error is still raised as ValueError.
    if (v.error().kind() == model::ErrorKind::HashMismatch) return bool_result(false);
    return map_error(v.error());
}

PyObject* fn::content_hash_hex_digest(const Args& a) {
    auto h = ContentHash::parse(a.text(0));
    if (!h) return map_error(h.error());
    return text_result(h->hex_digest());
}

}  // namespace kiv::binding

/*
 * Tests the BLAKE3 hasher and ContentHash, which is a digest written as the text blake3: followed
 * by 64 hex characters. Known digests pin the one-shot function, and feeding the same bytes in
 * pieces of any size must give the same digest. parse checks in order: the exact, case-sensitive
 * prefix, then the byte length of the rest, then each byte as hex. It keeps the text as given, and
 * verify compares it with the digest of the data, so case matters there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/blake3.hpp"
#include "core/model/content_hash.hpp"

using kiv::model::Blake3;
using kiv::model::ContentHash;
using kiv::model::ErrorKind;

namespace {

// Produces n bytes cycling through the values 0 to 250.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// Digests of i % 251 for i < n, from the official BLAKE3 test vectors' inputs.
TEST(Blake3, KnownDigests) {
    // The lengths sit on both sides of BLAKE3's 1024-byte chunk boundary and reach many chunks, so
    // a single chunk and chunks merged in a tree are both checked.
    struct Case {
        std::size_t n;
        const char* hex;
    } cases[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
        {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
    };
    for (const auto& c : cases) EXPECT_EQ(kiv::model::blake3_hex(pattern(c.n)), c.hex) << c.n;
}

TEST(Blake3, IncrementalMatchesOneShot) {
    // The step sizes fall below, on and above the 64-byte block, and some exceed whole inputs, so
    // pieces split blocks, end exactly on them, or arrive in a single call. substr cuts the last
    // piece short at n.
    for (std::size_t n : {0u, 1u, 64u, 1025u, 4097u, 102400u}) {
        const std::string data = pattern(n);
        const std::string want = kiv::model::blake3_hex(data);
        for (std::size_t step : {1u, 7u, 64u, 1000u, 65536u}) {
            Blake3 h;
            for (std::size_t off = 0; off < n; off += step) h.update(std::string_view(data).substr(off, step));
            EXPECT_EQ(h.hex_digest(), want) << n << " in pieces of " << step;
        }
    }
    // The digest can be read midway and feeding continues from there.
    Blake3 h;
    h.update("ab");
    EXPECT_EQ(h.hex_digest(), kiv::model::blake3_hex("ab"));
    h.update("c");
    // This equals the hex that ComputedForm expects for the content abc, so the hasher kept ab and
    // added c.
    EXPECT_EQ(h.hex_digest(), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// to_string is the prefix followed by hex_digest. A null pointer with length zero hashes the same
// as empty content.
TEST(ContentHash, ComputedForm) {
    const auto h = ContentHash::from_str_content("abc");
    EXPECT_EQ(h.to_string(), "blake3:6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
    EXPECT_EQ(h.hex_digest(), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
    EXPECT_EQ(ContentHash::from_bytes(nullptr, 0), ContentHash::from_str_content(""));
    EXPECT_EQ(ContentHash::from_str_content("").hex_digest(),
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(ContentHash, ParseMessages) {
    const std::string d64(64, 'a');
    // The length check counts bytes after the seven-byte prefix. So 62 a's plus the two bytes of é
    // make 64 and reach the hex check, which fails at position 62.
    struct Case {
        std::string input;
        std::string message;
    } cases[] = {
        {"", "content hash must start with 'blake3:', got ''"},
        {"blake3", "content hash must start with 'blake3:', got 'blake3'"},
        {"BLAKE3:" + d64, "content hash must start with 'blake3:', got 'BLAKE3:" + d64 + "'"},
        {" blake3:" + d64, "content hash must start with 'blake3:', got ' blake3:" + d64 + "'"},
        {"sha256:" + d64, "content hash must start with 'blake3:', got 'sha256:" + d64 + "'"},
        {"blake3:", "BLAKE3 hex digest must be 64 chars, got 0"},
        {"blake3:" + d64.substr(1), "BLAKE3 hex digest must be 64 chars, got 63"},
        {"blake3:" + d64 + "a", "BLAKE3 hex digest must be 64 chars, got 65"},
        {"blake3:" + d64 + "\n", "BLAKE3 hex digest must be 64 chars, got 65"},
        // "é" is two bytes: 63 characters but 64 bytes pass the length check
        {"blake3:" + d64.substr(2) + "\xC3\xA9",
         "invalid hex in content hash: Invalid character '\xC3\x83' at position 62"},
        {"blake3:" + d64.substr(1) + "\xC3\xA9", "BLAKE3 hex digest must be 64 chars, got 65"},
        {"blake3:aaaaag" + d64.substr(6), "invalid hex in content hash: Invalid character 'g' at position 5"},
        {"blake3:" + d64.substr(1) + "G", "invalid hex in content hash: Invalid character 'G' at position 63"},
        {"blake3:" + d64.substr(1) + "z", "invalid hex in content hash: Invalid character 'z' at position 63"},
        {"blake3: " + d64.substr(1), "invalid hex in content hash: Invalid character ' ' at position 0"},
        // the first bad byte wins
        {"blake3:x" + d64.substr(2) + "y", "invalid hex in content hash: Invalid character 'x' at position 0"},
        // bytes that do not print are escaped; the text stays valid UTF-8
        {"blake3:" + std::string(1, '\0') + d64.substr(1),
         "invalid hex in content hash: Invalid character '\\0' at position 0"},
        {"blake3:\x01" + d64.substr(1), "invalid hex in content hash: Invalid character '\\u{1}' at position 0"},
        {"blake3:\n" + d64.substr(1), "invalid hex in content hash: Invalid character '\\n' at position 0"},
        {"blake3:'" + d64.substr(1), "invalid hex in content hash: Invalid character '\\'' at position 0"},
        {"blake3:\\" + d64.substr(1), "invalid hex in content hash: Invalid character '\\\\' at position 0"},
        {"blake3:\x85" + d64.substr(1),
         "invalid hex in content hash: Invalid character '\\u{85}' at position 0"},
        {"blake3:\xFF" + d64.substr(1),
         "invalid hex in content hash: Invalid character '\xC3\xBF' at position 0"},
    };
    for (const auto& c : cases) {
        auto r = ContentHash::parse(c.input);
        ASSERT_FALSE(r) << c.input;
        // parse failures are of kind Other, unlike the HashMismatch that verify returns below.
        EXPECT_EQ(r.error().kind(), ErrorKind::Other);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// Index 7 skips the prefix, so only the hex letters are upper-cased. The result still parses and
// is kept exactly as given.
TEST(ContentHash, ParseKeepsTheTextAndVerifyIsCaseSensitive) {
    const std::string lower = ContentHash::from_str_content("data").to_string();
    std::string upper = lower;
    for (std::size_t i = 7; i < upper.size(); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'f') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    ASSERT_NE(lower, upper);

    auto up = ContentHash::parse(upper);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->to_string(), upper);
    EXPECT_EQ(up->hex_digest(), upper.substr(7));

    auto low = ContentHash::parse(lower);
    ASSERT_TRUE(low);
    EXPECT_TRUE(low->verify("data", 4));

    // The right data fails against the upper-case text because verify compares text and the
    // computed form is lower case.
    auto bad = up->verify("data", 4);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::HashMismatch);
    // The message gives the stored text as expected and the freshly computed form as got.
    EXPECT_EQ(bad.error().message(), "content hash mismatch: expected " + upper + ", got " + lower);

    auto other = low->verify("date", 4);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "content hash mismatch: expected " + lower + ", got " +
                                           ContentHash::from_str_content("date").to_string());
}

}  // namespace

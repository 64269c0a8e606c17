#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/text/byte_sort.hpp"

using kiv::text::sort_bytewise;

namespace {

// The reference order: unsigned bytes, a prefix before its extensions.
bool byte_less(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

}  // namespace

TEST(ByteSortTest, OrdersByUnsignedBytes) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"only"},
        {"b", "a", "B", ".hidden", "_x", "\xc3\xa9t\xc3\xa9", "z"},
        // Texts that agree in their first eight bytes, or are shorter, or pad with real zero bytes.
        {"abcdefghij", "abcdefgh", "abcdefghi", "abcdefg", "abcdefgh\x01", "abcdefgh" + std::string(1, '\0'),
         std::string("a\0", 2), "a", std::string("a\0\0", 3), ""},
        {"repo10", "repo9", "repo100", "repo1", "repo1", "repo01"},
        {"\xff", "\x7f", "\x80", "\x01"},
    };
    for (auto texts : cases) {
        auto expected = texts;
        std::sort(expected.begin(), expected.end(), byte_less);
        sort_bytewise(texts);
        EXPECT_EQ(texts, expected);
    }
}

TEST(ByteSortTest, AgreesWithAComparisonSortOnGeneratedNames) {
    std::mt19937 rng(7);
    const std::string alphabet = std::string("ab\0\x7f\x80\xff.", 7);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> texts(rng() % 60);
        for (auto& t : texts) {
            const std::size_t len = rng() % 14;
            for (std::size_t i = 0; i < len; ++i) t += alphabet[rng() % alphabet.size()];
        }
        auto expected = texts;
        std::sort(expected.begin(), expected.end(), byte_less);
        sort_bytewise(texts);
        ASSERT_EQ(texts, expected) << "round " << round;
    }
}

// The list form sorts as the vector form does, also for lists large enough to take the wider radix digits,
// and a list cleared and filled again keeps nothing of what it held.
TEST(ByteSortTest, TextListSortsAsTheVectorForm) {
    std::mt19937 rng(11);
    const std::string alphabet = std::string("ab\0\x7f\x80\xff.-0123456789", 17);
    kiv::text::TextList list;
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{57}, std::size_t{5001},
                                    std::size_t{4096}, std::size_t{3}}) {
        std::vector<std::string> texts(count);
        for (auto& t : texts) {
            const std::size_t len = rng() % 20;
            for (std::size_t i = 0; i < len; ++i) t += alphabet[rng() % (count > 100 ? 12 : alphabet.size())];
        }
        list.clear();
        for (const auto& t : texts) list.push_back(t);
        std::sort(texts.begin(), texts.end(), byte_less);
        list.sort_bytewise();
        std::vector<std::string> got;
        for (std::size_t i = 0; i < list.size(); ++i) got.emplace_back(list[i]);
        ASSERT_EQ(got, texts) << count << " texts";
    }
}

// Compact documents for tests: read from text and kept for the rest of the test program, so that nodes
// and values pointing into them stay valid however a test passes them around.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace kiv::test {

inline const json::Doc& kept_doc(std::string_view text) {
    static std::deque<json::Doc> kept;
    auto d = json::parse_doc_owned(std::string(text));
    EXPECT_TRUE(d.has_value()) << text;
    kept.push_back(d ? std::move(*d) : json::Doc());
    return kept.back();
}

inline const json::Node& kept_node(std::string_view text) { return kept_doc(text).root(); }

}  // namespace kiv::test

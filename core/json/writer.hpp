// Compact JSON text: no white space between tokens; strings escape only '"', '\\' and characters below
// U+0020 (\b \t \n \f \r, else \u00XX lower-case); everything else, non-ASCII and '/' included, as UTF-8.
// A text that is not valid UTF-8 is written with each ill-formed sequence replaced by U+FFFD, so the
// output is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/mem/huge_pages.hpp"

namespace kiv::json {

std::string write(const Value& v);
void write_to(std::string& out, const Value& v);

// Pieces for writers of records that build their text directly. They append to a std::string, or to an
// mem::HugeString for a text that grows with the input (a merge's or a diff's result).
template <class Out>
void write_string(Out& out, std::string_view s);  // with the quotes
std::string quote(std::string_view s);                      // the same, as a new string
// Whether `s` is ASCII that write_string puts between its quotes as it stands, with nothing to escape.
bool is_plain_ascii(std::string_view s);
template <class Out>
void write_uint(Out& out, std::uint64_t u);
template <class Out>
void write_int(Out& out, std::int64_t i);
// Shortest round-trip digits laid out as 100.0, 12.5, 0.001, 1e+20, 1.5e-7, 1e+16; -0.0; non-finite as null.
template <class Out>
void write_float(Out& out, double d);

// The text of a record that writes itself into a mem::HugeString (`record.serialize(out)`), as a std::string.
template <class Record>
std::string serialized(const Record& record) {
    mem::HugeString out;
    record.serialize(out);
    return std::string(out.data(), out.size());
}

}  // namespace kiv::json

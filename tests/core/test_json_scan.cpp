// The scan for the bytes that end a run of string text, on each of its ways through a text (sixteen bytes
// at a time, a word at a time, byte by byte), and what the reader and writer make of the bytes it stops at
// or passes over, wherever in a string they stand.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/scan.hpp"
#include "core/json/writer.hpp"

using namespace kiv::json;

namespace {

// Long enough for two sixteen-byte steps, then a word and single bytes, from any start.
constexpr std::size_t kMaxLength = 48;

// Bytes that a string holds as they stand, among them the neighbours of the stop bytes.
std::string filler(std::size_t length) {
    static constexpr std::string_view kNear = "a !#[]~\x7fz\x21";
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += kNear[i % kNear.size()];
    return s;
}

std::vector<unsigned char> stop_bytes() {
    std::vector<unsigned char> out;
    for (unsigned c = 0; c < 0x20; ++c) out.push_back(static_cast<unsigned char>(c));
    out.push_back('"');
    out.push_back('\\');
    return out;
}

// A text's JSON string as the rule for written texts has it, byte by byte.
std::string quoted_by_byte(std::string_view s) {
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Collects mismatches, so that a fault shows as a few lines rather than thousands.
struct Mismatches {
    std::vector<std::string> seen;
    std::size_t count = 0;
    void add(std::string what) {
        if (++count <= 10) seen.push_back(std::move(what));
    }
    ~Mismatches() {
        for (const auto& s : seen) ADD_FAILURE() << s;
        EXPECT_EQ(count, 0u);
    }
};

std::string show(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        static constexpr std::string_view kHex = "0123456789abcdef";
        if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
        else out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
    return out;
}

// What the scan says of a whole text: where it stopped, and whether it passed a byte above ASCII.
struct Scan {
    std::size_t stop;
    bool high;
};

Scan scan(const std::string& s) {
    unsigned char high = 0;
    const char* p = find_string_stop(s.data(), s.data() + s.size(), high);
    return Scan{static_cast<std::size_t>(p - s.data()), (high & 0x80) != 0};
}

}  // namespace

TEST(JsonScan, StopsAtEveryStopByteWhereverItStands) {
    Mismatches bad;
    for (unsigned c = 0; c < 256; ++c) {
        const bool want = c < 0x20 || c == '"' || c == '\\';
        if (is_string_stop(static_cast<unsigned char>(c)) != want) bad.add("is_string_stop " + std::to_string(c));
    }
    for (std::size_t length = 0; length <= kMaxLength; ++length) {
        const std::string plain = filler(length);
        if (const Scan r = scan(plain); r.stop != length || r.high) bad.add("no stop in " + show(plain));
        if (quote(plain) != quoted_by_byte(plain)) bad.add("written " + show(plain));
        for (std::size_t at = 0; at < length; ++at) {
            for (unsigned char stop : stop_bytes()) {
                std::string s = plain;
                s[at] = static_cast<char>(stop);
                const std::string where = show(s);
                const Scan r = scan(s);
                if (r.stop != at || r.high) bad.add("scan " + where + " stopped at " + std::to_string(r.stop));
                if (find_string_stop(s.data(), s.data() + s.size()) != s.data() + at) bad.add("scan(2) " + where);
                // The writer escapes there, and the reader reads the text back.
                const std::string written = quote(s);
                if (written != quoted_by_byte(s)) bad.add("written " + where + " as " + show(written));
                auto back = parse(written);
                if (!back || !back->is_string() || back->as_string() != s) bad.add("read back " + where);
            }
        }
    }
}

TEST(JsonScan, TellsOfBytesAboveAsciiPassedBeforeTheStop) {
    Mismatches bad;
    // Each byte above ASCII anywhere in a text without a stop.
    for (std::size_t length = 1; length <= kMaxLength; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (unsigned c = 0x80; c < 0x100; ++c) {
                std::string s = filler(length);
                s[at] = static_cast<char>(c);
                if (const Scan r = scan(s); r.stop != length || !r.high) bad.add("high " + show(s));
            }
        }
    }
    // A byte above ASCII and a stop, each anywhere: only one before the stop counts. The stop and the
    // high byte go round their sets as the places change.
    const std::vector<unsigned char> stops = stop_bytes();
    std::size_t turn = 0;
    for (std::size_t length = 1; length <= kMaxLength; ++length) {
        for (std::size_t stop_at = 0; stop_at < length; ++stop_at) {
            for (std::size_t high_at = 0; high_at < length; ++high_at) {
                if (high_at == stop_at) continue;
                ++turn;
                std::string s = filler(length);
                s[stop_at] = static_cast<char>(stops[turn % stops.size()]);
                s[high_at] = static_cast<char>(0x80 + turn % 0x80);
                const Scan r = scan(s);
                if (r.stop != stop_at || r.high != (high_at < stop_at))
                    bad.add("scan " + show(s) + " stopped at " + std::to_string(r.stop) + " high " +
                            std::to_string(r.high));
            }
        }
    }
}

namespace {

// One way of reading a string of the text: the text around it, and how many bytes stand before it.
struct Context {
    const char* name;
    std::string before, after;
    std::string (*read)(const std::string& text);  // "ok" or the error's message
    bool checks_utf8 = true;  // false: only the syntax is checked (left out of the UTF-8 cases)
};

template <class R>
std::string outcome(const R& r) {
    return r ? std::string("ok") : r.error().message();
}

std::string read_parse(const std::string& text) { return outcome(parse(text)); }

// A record with one field, `name`, other keys skipped.
std::string read_record(const std::string& text) {
    static constexpr std::array<std::string_view, 1> kFields{"name"};
    Decoder d(text);
    auto seen = d.read_record(Decoder::RecordShape{"struct R", kFields, 0}, [&](std::size_t) -> Result<void> {
        auto s = d.read_string();
        if (!s) return std::unexpected(s.error());
        return {};
    });
    if (!seen) return seen.error().message();
    return outcome(d.finish());
}

// A value copied in its compact form: the quick pass, then the full reading where that one refuses.
std::string read_compact(const std::string& text) {
    Decoder d(text);
    std::string out;
    auto r = d.read_compact(&out);
    if (!r) return r.error().message();
    return outcome(d.finish());
}

// A map of such values: the quick pass over the whole object, then the ordinary way member by member.
std::string read_compact_map(const std::string& text) {
    Decoder d(text);
    if (d.read_compact_map_quickly([](std::string_view, std::string_view) {})) return outcome(d.finish());
    std::string out;
    auto r = d.read_map_view("a map", [&](std::string_view) { return d.read_compact(&out); });
    if (!r) return r.error().message();
    return outcome(d.finish());
}

std::vector<Context> contexts() {
    return {
        {"value", "\"", "\"", read_parse},
        {"after an escape", "\"\\n", "\"", read_parse},
        {"key", "{\"", "\":0}", read_parse},
        {"in a list", "[1, \"", "\"]", read_parse},
        {"record field", "{\"name\":\"", "\"}", read_record},
        {"record key", "{\"", "\":1,\"name\":\"a\"}", read_record},
        // A skipped value's string is only checked for its syntax.
        {"skipped value", "{\"zz\":\"", "\",\"name\":\"a\"}", read_record, false},
        {"compact value", "[\"", "\"]", read_compact},
        {"compact member", "{\"k\":\"", "\"}", read_compact_map},
    };
}

}  // namespace

TEST(JsonScan, ReaderRefusesControlBytesWhereverTheyStand) {
    Mismatches bad;
    for (const Context& ctx : contexts()) {
        for (std::size_t length = 1; length <= kMaxLength; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                for (unsigned char c = 0; c < 0x20; ++c) {
                    std::string s = filler(length);
                    s[at] = static_cast<char>(c);
                    const std::string text = ctx.before + s + ctx.after;
                    // Placed just past the byte.
                    const std::string place = c == '\n' ? "line 2 column 0"
                                                        : "line 1 column " + std::to_string(ctx.before.size() + at + 1);
                    const std::string want = "control character (\\u0000-\\u001F) found while parsing a string at " + place;
                    if (const std::string got = ctx.read(text); got != want)
                        bad.add(std::string(ctx.name) + " " + show(text) + ": " + got);
                }
            }
        }
    }
}

TEST(JsonScan, ReaderRefusesTextsThatAreNotUtf8WhereverTheBadBytesStand) {
    // Each byte above ASCII alone between ASCII bytes is ill-formed; so are these sequences.
    std::vector<std::string> ill_formed;
    for (unsigned c = 0x80; c < 0x100; ++c) ill_formed.emplace_back(1, static_cast<char>(c));
    for (const char* seq : {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80",
                            "\xF4\x90\x80\x80", "\xE2\x82", "\xF0\x9F\x98", "\xC3\xA9\xA9"})
        ill_formed.emplace_back(seq);
    const std::vector<std::string> well_formed = {"\xC2\x80", "\xC3\xA9", "\xDF\xBF", "\xE0\xA0\x80", "\xE2\x82\xAC",
                                                  "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
                                                  "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
    Mismatches bad;
    for (const Context& ctx : contexts()) {
        if (!ctx.checks_utf8) continue;
        for (std::size_t length = 0; length <= kMaxLength; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                for (const bool refused : {true, false}) {
                    for (const std::string& piece : refused ? ill_formed : well_formed) {
                        std::string s = filler(length);
                        s.insert(at, piece);
                        const std::string text = ctx.before + s + ctx.after;
                        // Found once the string is read: placed past its closing quote.
                        std::string want = "ok";
                        if (refused)
                            want = "invalid unicode code point at line 1 column " +
                                   std::to_string(ctx.before.size() + s.size() + 1);
                        if (const std::string got = ctx.read(text); got != want)
                            bad.add(std::string(ctx.name) + " " + show(text) + ": " + got);
                    }
                }
            }
        }
    }
}

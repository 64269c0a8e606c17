/*
 * Turns a Value into compact JSON text, and supplies the string and number pieces that record
 * writers append to a std::string or a mem::HugeString. write_to recurses through arrays and
 * objects and hands each scalar to write_uint, write_int, write_float or write_string.
 * write_string first scans the whole text. A text with nothing to escape and no byte above ASCII
 * is copied in one step. A valid UTF-8 text is copied between its escapes, and an invalid one is
 * rebuilt byte by byte with replacements. The templates are instantiated here for those two output
 * types only.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/json/scan.hpp"
#include "core/text/number_text.hpp"
#include "core/text/unicode.hpp"

namespace kiv::json {

namespace {

const char* const kHex = "0123456789abcdef";

// Appends the escape of a byte below 0x20, '"' or '\\'.
template <class Out>
void write_escape(Out& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
    }
}

// A text with an ill-formed UTF-8 sequence: byte by byte, each such sequence replaced.
template <class Out>
void write_string_repairing(Out& out, std::string_view s) {
    std::size_t run = 0;  // start of the pending run of bytes that need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Written unchanged when well-formed; an ill-formed sequence becomes U+FFFD, so the text is
            // always JSON that a reader accepts.
            const text::Decoded d = text::decode_one(s.substr(i));
            if (d.valid) {
                // A valid sequence is skipped and stays in the pending run; the -1 offsets the
                // loop's ++i.
                i += d.length - 1;
                continue;
            }
            // The run before the bad sequence is flushed, then the three UTF-8 bytes of U+FFFD are
            // written and the d.length bad bytes are skipped.
            out.append(s.data() + run, i - run);
            out += "\xEF\xBF\xBD";
            i += d.length - 1;
            run = i + 1;
            continue;
        }
        // Printable ASCII other than a quote or backslash stays in the run.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        write_escape(out, c);
    }
    // Flushes the last run, which is empty when the final byte was escaped.
    out.append(s.data() + run, s.size() - run);
}

}  // namespace

template <class Out>
void write_string(Out& out, std::string_view s) {
    // Runs without a byte to escape are found sixteen or eight bytes at a time; bytes above ASCII are
    // checked once, for the whole text, only when there are any.
    const char* p = s.data();
    const char* end = p + s.size();
    // find_string_stop reports through `high` whether a byte at or above 0x80 was scanned; the
    // 0x80 bit is tested below.
    unsigned char high = 0;
    const char* stop = find_string_stop(p, end, high);
    if (stop == end && !(high & 0x80)) {
        // The common case, in one step: the text as it stands between its quotes.
        const std::size_t at = out.size();
        // Resize, then write in place: for "ab" with out holding 3 bytes, out grows to 7, with
        // quotes at 3 and 6.
        out.resize(at + s.size() + 2);
        char* buf = out.data() + at;
        buf[0] = '"';
        std::memcpy(buf + 1, s.data(), s.size());
        buf[s.size() + 1] = '"';
        return;
    }
    // Reserves the unescaped length plus quotes; escapes may grow it further.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    // UTF-8 validity is checked only on this slow path; the repairing writer does its own escaping
    // too.
    if (!text::is_valid_utf8(s)) {
        write_string_repairing(out, s);
        out += '"';
        return;
    }
    while (stop != end) {
        out.append(p, static_cast<std::size_t>(stop - p));
        write_escape(out, static_cast<unsigned char>(*stop));
        p = stop + 1;
        // The overload without `high` is used here, because the text is already known valid.
        stop = find_string_stop(p, end);
    }
    out.append(p, static_cast<std::size_t>(end - p));
    out += '"';
}

bool is_plain_ascii(std::string_view s) {
    unsigned char high = 0;
    // The same test as write_string's one-step case.
    return find_string_stop(s.data(), s.data() + s.size(), high) == s.data() + s.size() && !(high & 0x80);
}

std::string quote(std::string_view s) {
    std::string out;
    write_string(out, s);
    return out;
}

template <class Out>
void write_uint(Out& out, std::uint64_t u) {
    // 24 bytes is enough: the uint64 maximum has 20 digits, and the int64 minimum has 19 digits
    // plus a sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out.append(buf, r.ptr);
}

template <class Out>
void write_int(Out& out, std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

template <class Out>
void write_float(Out& out, double d) {
    // NaN and infinities have no JSON form, so reading the text back gives Null, not Float.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if constexpr (std::is_same_v<Out, std::string>) {
        text::append_float(out, d, text::FloatLayout::Json);
    } else {
        // append_float is given a std::string here, so other outputs get a temporary copied in
        // afterwards.
        std::string laid;
        text::append_float(laid, d, text::FloatLayout::Json);
        out += laid;
    }
}

// The template bodies exist only in this file, so only these output types link.
template void write_string(std::string&, std::string_view);
template void write_string(mem::HugeString&, std::string_view);
template void write_uint(std::string&, std::uint64_t);
template void write_uint(mem::HugeString&, std::uint64_t);
template void write_int(std::string&, std::int64_t);
template void write_int(mem::HugeString&, std::int64_t);
template void write_float(std::string&, double);
template void write_float(mem::HugeString&, double);

void write_to(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Kind::Null: out += "null"; return;
        case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
        case Kind::UInt: write_uint(out, v.as_uint()); return;
        case Kind::NegInt: write_int(out, v.as_negint()); return;
        case Kind::Float: write_float(out, v.as_float()); return;
        case Kind::String: write_string(out, v.as_string()); return;
        case Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& x : v.as_array()) {
                // A comma goes before every element but the first; an empty array gives "[]".
                if (!first) out += ',';
                first = false;
                write_to(out, x);
            }
            out += ']';
            return;
        }
        case Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& m : v.as_object()) {
                if (!first) out += ',';
                first = false;
                // Keys pass through write_string, so they are escaped or repaired exactly like
                // string values.
                write_string(out, m.key);
                out += ':';
                write_to(out, m.value);
            }
            out += '}';
            return;
        }
    }
}

std::string write(const Value& v) {
    std::string out;
    write_to(out, v);
    return out;
}

}  // namespace kiv::json

#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kiv::json {

void write_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    std::size_t run = 0;  // start of the pending run of bytes that need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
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
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::string quote(std::string_view s) {
    std::string out;
    write_string(out, s);
    return out;
}

void write_uint(std::string& out, std::uint64_t u) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out.append(buf, r.ptr);
}

void write_int(std::string& out, std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

void shortest_digits(double d, std::string& digits, int& p) {
    // Scientific form "d.ddde[+-]XX" with the fewest digits that read back as d.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = sci.find('e');
    digits.clear();
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp10 = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
    p = exp10 + 1;
}

void append_plain_digits(std::string& out, const std::string& digits, int p) {
    int n = static_cast<int>(digits.size());
    if (p <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-p), '0');
        out += digits;
    } else if (n <= p) {
        out += digits;
        out.append(static_cast<std::size_t>(p - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(p));
        out += '.';
        out.append(digits, static_cast<std::size_t>(p));
    }
}

void write_float_layout(std::string& out, double d, bool plus_in_exponent) {
    if (d == 0.0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    bool negative = std::signbit(d);
    std::string digits;
    int p = 0;
    shortest_digits(d, digits, p);
    int n = static_cast<int>(digits.size());
    if (negative) out += '-';
    if (p > -5 && p <= 16) {
        append_plain_digits(out, digits, p);
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        int x = p - 1;
        if (x < 0) {
            out += '-';
            x = -x;
        } else if (plus_in_exponent) {
            out += '+';
        }
        write_uint(out, static_cast<std::uint64_t>(x));
    }
}

void write_float(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    write_float_layout(out, d, true);
}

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

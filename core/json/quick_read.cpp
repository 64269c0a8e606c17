// The quick pass over values already in the writer's compact form.
#include "core/json/quick_read.hpp"

#include <array>

#include "core/json/scan.hpp"
#include "core/json/writer.hpp"
#include "core/text/number_text.hpp"
#include "core/text/unicode.hpp"

namespace kiv::json {

// Whether a float written without exponent stands as the writer lays out its value, by its digits
// alone: at most 15 significant digits (which read back as exactly that decimal, so its shortest form
// is those digits), no trailing zero in the fraction but for a lone ".0", and at least 1e-5 apart from
// zero (below that the writer takes the exponent form). False says nothing: the caller then compares
// with the writer's text.
namespace {

bool plain_float_as_written(std::string_view token) {
    std::size_t i = token.front() == '-' ? 1 : 0;
    const std::size_t dot = token.find('.');
    if (dot == std::string_view::npos || token.find_first_of("eE") != std::string_view::npos) return false;
    const std::string_view whole = token.substr(i, dot - i);
    const std::string_view fraction = token.substr(dot + 1);
    if (fraction.empty()) return false;
    if (fraction.size() > 1 && fraction.back() == '0') return false;
    if (whole != "0") return whole.size() + fraction.size() <= 15;
    if (fraction == "0") return true;
    const std::size_t zeros = fraction.find_first_not_of('0');
    return zeros <= 4 && fraction.size() - zeros <= 15;
}

}  // namespace

bool skim_compact(std::string_view json, std::size_t& cursor, std::size_t outer_depth,
                  std::vector<std::string_view>& keys) {
    constexpr std::size_t kSkimKeys = 16;  // keys per object checked here; more go the full way
    const char* const text = json.data();
    const std::size_t size = json.size();
    std::size_t p = cursor;
    std::array<bool, 32> object;  // of each open container
    std::array<std::size_t, 32> keys_at;  // where each open object's keys start in `keys`
    std::size_t depth = 0;
    keys.clear();
    // A string with the escapes the writer writes (so two keys are the same exactly when their texts
    // are); its content as it stands in `out`.
    auto string = [&](std::string_view& out) {
        if (p >= size || text[p] != '"') return false;
        const std::size_t from = ++p;
        unsigned char high = 0;
        for (;;) {
            const char* stop = find_string_stop(text + p, text + size, high);
            if (stop == text + size) return false;
            p = static_cast<std::size_t>(stop - text);
            if (*stop == '"') break;
            if (*stop != '\\' || size - p < 2) return false;
            const char e = text[p + 1];
            if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                p += 2;
                continue;
            }
            // \u00XX in lower case for the control characters without a short form.
            if (e != 'u' || size - p < 6 || text[p + 2] != '0' || text[p + 3] != '0') return false;
            const int hi = text[p + 4] - '0';
            const char lo = text[p + 5];
            const int low = lo >= '0' && lo <= '9' ? lo - '0' : lo >= 'a' && lo <= 'f' ? lo - 'a' + 10 : -1;
            if ((hi != 0 && hi != 1) || low < 0) return false;
            const int c = hi * 16 + low;
            if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return false;
            p += 6;
        }
        out = std::string_view(text + from, p - from);
        if ((high & 0x80) && !text::is_valid_utf8(out)) return false;
        ++p;
        return true;
    };
    auto key = [&] {
        std::string_view k;
        if (!string(k) || p >= size || text[p] != ':') return false;
        const std::size_t from = keys_at[depth - 1];
        if (keys.size() - from >= kSkimKeys) return false;
        for (std::size_t i = from; i < keys.size(); ++i)
            if (keys[i] == k) return false;
        keys.push_back(k);
        ++p;
        return true;
    };
    auto digits = [&] {
        const std::size_t first = p;
        while (p < size && text[p] >= '0' && text[p] <= '9') ++p;
        return p - first;
    };
    // An integer of up to 18 digits (it always fits), not "-0" (a float), or a float laid out as the
    // writer lays it out.
    auto number = [&] {
        const std::size_t from = p;
        if (text[p] == '-') ++p;
        const std::size_t first = p;
        const std::size_t whole = digits();
        if (whole == 0 || (text[first] == '0' && whole > 1)) return false;
        bool fraction = false;
        if (p < size && text[p] == '.') {
            ++p;
            if (digits() == 0) return false;
            fraction = true;
        }
        if (p < size && (text[p] == 'e' || text[p] == 'E')) {
            ++p;
            if (p < size && (text[p] == '+' || text[p] == '-')) ++p;
            if (digits() == 0) return false;
            fraction = true;
        }
        const std::string_view token(text + from, p - from);
        if (!fraction) return whole <= 18 && token != "-0";
        if (plain_float_as_written(token)) return true;
        const auto f = text::decimal_value(token);
        if (!f) return false;
        std::string laid;
        write_float(laid, *f);
        return laid == token;
    };
    for (;;) {
        if (p >= size) return false;
        switch (text[p]) {
            case 'n':
                if (json.substr(p, 4) != "null") return false;
                p += 4;
                break;
            case 't':
                if (json.substr(p, 4) != "true") return false;
                p += 4;
                break;
            case 'f':
                if (json.substr(p, 5) != "false") return false;
                p += 5;
                break;
            case '"': {
                std::string_view ignored;
                if (!string(ignored)) return false;
                break;
            }
            case '[':
            case '{': {
                const bool is_object = text[p] == '{';
                if (depth == object.size() || outer_depth + depth + 1 >= kMaxDepth) return false;
                object[depth] = is_object;
                keys_at[depth] = keys.size();
                ++depth;
                ++p;
                if (p < size && text[p] == (is_object ? '}' : ']')) {
                    --depth;
                    ++p;
                    break;
                }
                if (is_object && !key()) return false;
                continue;
            }
            default:
                if (!number()) return false;
        }
        // After a value: close what ends here, then on to the next item or member.
        for (;;) {
            if (depth == 0) {
                cursor = p;
                return true;
            }
            if (p >= size) return false;
            const bool in_object = object[depth - 1];
            if (text[p] == (in_object ? '}' : ']')) {
                keys.resize(keys_at[depth - 1]);
                --depth;
                ++p;
                continue;
            }
            if (text[p] != ',') return false;
            ++p;
            if (in_object && !key()) return false;
            break;
        }
    }
}

bool skim_compact_map(std::string_view json, std::size_t& cursor, std::size_t outer_depth,
                  FunctionRef<void(std::string_view, std::string_view)> on_entry,
                  std::vector<std::string_view>& keys) {
    const std::size_t start = cursor;
    const char* const text = json.data();
    const std::size_t size = json.size();
    auto fail = [&] {
        --outer_depth;
        cursor = start;
        return false;
    };
    if (cursor >= size || text[cursor] != '{' || outer_depth + 1 > kMaxDepth) return false;
    ++outer_depth;  // the object's own level, as the full reading counts it
    ++cursor;
    if (cursor < size && text[cursor] == '}') {
        --outer_depth;
        ++cursor;
        return true;
    }
    for (;;) {
        if (cursor >= size || text[cursor] != '"') return fail();
        const std::size_t key_at = cursor + 1;
        unsigned char high = 0;
        const char* stop = find_string_stop(text + key_at, text + size, high);
        if (stop == text + size || *stop != '"') return fail();
        const std::string_view key(text + key_at, static_cast<std::size_t>(stop - (text + key_at)));
        if ((high & 0x80) && !text::is_valid_utf8(key)) return fail();
        cursor = static_cast<std::size_t>(stop - text) + 1;
        if (cursor >= size || text[cursor] != ':') return fail();
        const std::size_t value_at = ++cursor;
        if (!skim_compact(json, cursor, outer_depth, keys)) return fail();
        on_entry(key, json.substr(value_at, cursor - value_at));
        if (cursor >= size) return fail();
        if (text[cursor] == '}') break;
        if (text[cursor] != ',') return fail();
        ++cursor;
    }
    --outer_depth;
    ++cursor;
    return true;
}

}  // namespace kiv::json

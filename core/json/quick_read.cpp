// The quick pass over values in the writer's compact form, give or take white space between tokens.
#include "core/json/quick_read.hpp"

#include <algorithm>
#include <array>
#include <cstring>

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

// The quick pass over one value: true, with `cursor` past it and `*compact` its compact text, when it
// takes it. Without `kSpaced` it takes the compact form alone, the text as it stands. With `kSpaced` it
// also passes white space between tokens, and once it met some, copies the runs between to room.text as
// it goes. Apart, each way is as quick as it can be: the first is tried first, the second where it fails.
template <bool kSpaced>
bool skim_value(std::string_view json, std::size_t& cursor, std::size_t outer_depth, SkimRoom& room,
                std::string_view* compact) {
    constexpr std::size_t kSkimKeys = 16;  // keys per object checked here; more go the full way
    const char* const text = json.data();
    const std::size_t size = json.size();
    std::vector<std::string_view>& keys = room.keys;
    std::size_t p = cursor;
    std::array<bool, 32> object;  // of each open container
    std::array<std::size_t, 32> keys_at;  // where each open object's keys start in `keys`
    std::size_t depth = 0;
    keys.clear();
    bool copying = false;      // white space met: the compact text goes to room.text
    std::size_t run = cursor;  // where the run not yet copied starts
    std::size_t copied = 0;    // bytes of room.text in use
    // Out of line, so that the place `p` stays out of what it touches.
    auto copy_run = [&](std::size_t to) __attribute__((noinline)) {
        constexpr std::size_t kShort = 16;
        const std::size_t n = to - run;
        if (room.text.size() < copied + std::max(n, kShort))
            room.text.resize(std::max(2 * room.text.size(), copied + n + 4 * kShort));
        // A short run (most are: a token or two) in one move of a fixed size, past its end if need be.
        if (n <= kShort && size - run >= kShort) std::memcpy(room.text.data() + copied, text + run, kShort);
        else std::memcpy(room.text.data() + copied, text + run, n);
        copied += n;
    };
    // With kSpaced, passes the white space at `p`, if any.
    auto gap = [&] {
        if constexpr (kSpaced) {
            if (p < size && is_ws(text[p])) {
                copy_run(p);
                do ++p;
                while (p < size && is_ws(text[p]));
                run = p;
                copying = true;
            }
        }
    };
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
    auto key = [&]() __attribute__((always_inline)) {
        std::string_view k;
        gap();
        if (!string(k)) return false;
        gap();
        if (p >= size || text[p] != ':') return false;
        const std::size_t from = keys_at[depth - 1];
        if (keys.size() - from >= kSkimKeys) return false;
        for (std::size_t i = from; i < keys.size(); ++i)
            if (keys[i] == k) return false;
        keys.push_back(k);
        ++p;
        gap();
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
                gap();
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
                if (kSpaced && copying) {
                    copy_run(p);
                    *compact = std::string_view(room.text.data(), copied);
                } else {
                    *compact = json.substr(cursor, p - cursor);
                }
                cursor = p;
                return true;
            }
            gap();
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
            gap();
            break;
        }
    }
}

// The members of an object on to its closing brace, from `p` standing just inside its brace (`first`) or
// past a member; the keys hold no escape. False with `p` at the start of the member that failed and `first`
// telling whether one was passed before: the pass that also takes white space goes on from there, so that
// on_entry sees each member once.
template <bool kSpaced>
bool skim_members(std::string_view json, std::size_t& p, std::size_t outer_depth,
                  FunctionRef<void(std::string_view, std::string_view)> on_entry, SkimRoom& room, bool& first) {
    const char* const text = json.data();
    const std::size_t size = json.size();
    std::size_t cursor = p;
    auto gap = [&] {
        if constexpr (kSpaced)
            while (cursor < size && is_ws(text[cursor])) ++cursor;
    };
    for (;;) {
        p = cursor;
        if (!first) {
            gap();
            if (cursor >= size) return false;
            if (text[cursor] == '}') break;
            if (text[cursor] != ',') return false;
            ++cursor;
        }
        gap();
        if (cursor >= size || text[cursor] != '"') return false;
        const std::size_t key_at = cursor + 1;
        unsigned char high = 0;
        const char* stop = find_string_stop(text + key_at, text + size, high);
        if (stop == text + size || *stop != '"') return false;
        const std::string_view key(text + key_at, static_cast<std::size_t>(stop - (text + key_at)));
        if ((high & 0x80) && !text::is_valid_utf8(key)) return false;
        cursor = static_cast<std::size_t>(stop - text) + 1;
        gap();
        if (cursor >= size || text[cursor] != ':') return false;
        ++cursor;
        gap();
        std::string_view value;
        if (!skim_value<kSpaced>(json, cursor, outer_depth, room, &value)) return false;
        on_entry(key, value);
        first = false;
    }
    p = cursor + 1;
    return true;
}

}  // namespace

bool skim_compact(std::string_view json, std::size_t& cursor, std::size_t outer_depth, SkimRoom& room,
                  std::string_view* compact) {
    std::string_view ignored;
    if (compact == nullptr) compact = &ignored;
    return skim_value<false>(json, cursor, outer_depth, room, compact) ||
           skim_value<true>(json, cursor, outer_depth, room, compact);
}

bool skim_spaced(std::string_view json, std::size_t& cursor, std::size_t outer_depth, SkimRoom& room,
                 std::string_view* compact) {
    std::string_view ignored;
    return skim_value<true>(json, cursor, outer_depth, room, compact != nullptr ? compact : &ignored);
}

bool skim_compact_map(std::string_view json, std::size_t& cursor, std::size_t outer_depth,
                      FunctionRef<void(std::string_view, std::string_view)> on_entry, SkimRoom& room) {
    const char* const text = json.data();
    const std::size_t size = json.size();
    std::size_t p = cursor;
    if (p >= size || text[p] != '{' || outer_depth + 1 > kMaxDepth) return false;
    ++outer_depth;  // the object's own level, as the full reading counts it
    ++p;
    while (p < size && is_ws(text[p])) ++p;
    if (p < size && text[p] == '}') {
        cursor = p + 1;
        return true;
    }
    bool first = true;
    if (!skim_members<false>(json, p, outer_depth, on_entry, room, first) &&
        !skim_members<true>(json, p, outer_depth, on_entry, room, first))
        return false;
    cursor = p;
    return true;
}

}  // namespace kiv::json

// The plain-scalar rule that the YAML reader and the emitter share: every keyword in every spelling, the
// integer and float forms and their near misses. A text that reads as anything but itself must come back
// from the emitter's YAML as the same text, and the value it reads as must come back as that value.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/text/plain_scalar.hpp"
#include "core/yaml/emitter.hpp"
#include "core/yaml/reader.hpp"

namespace {

using kiv::text::PlainScalar;
using Kind = PlainScalar::Kind;
using kiv::yaml::Value;

struct Case {
    const char* text;
    Kind kind;
    Value value;  // the value the plain text reads as (null for the integers past 64 bits, which do not read)
};

const double kInf = HUGE_VAL;
const double kNaN = std::nan("");

const Case kCases[] = {
    // null
    {"", Kind::Null, Value()},
    {"~", Kind::Null, Value()},
    {"null", Kind::Null, Value()},
    {"Null", Kind::Null, Value()},
    {"NULL", Kind::Null, Value()},
    {"nULL", Kind::String, Value("nULL")},
    {"NUll", Kind::String, Value("NUll")},
    {"~~", Kind::String, Value("~~")},
    // booleans
    {"true", Kind::Bool, Value(true)},
    {"True", Kind::Bool, Value(true)},
    {"TRUE", Kind::Bool, Value(true)},
    {"false", Kind::Bool, Value(false)},
    {"False", Kind::Bool, Value(false)},
    {"FALSE", Kind::Bool, Value(false)},
    {"tRUE", Kind::String, Value("tRUE")},
    {"fALSE", Kind::String, Value("fALSE")},
    {"yes", Kind::String, Value("yes")},
    {"no", Kind::String, Value("no")},
    {"on", Kind::String, Value("on")},
    {"off", Kind::String, Value("off")},
    // integers
    {"0", Kind::UInt, Value(std::uint64_t{0})},
    {"12", Kind::UInt, Value(std::uint64_t{12})},
    {"+12", Kind::UInt, Value(std::uint64_t{12})},
    {"-12", Kind::NegInt, Value(std::int64_t{-12})},
    {"-0", Kind::UInt, Value(std::uint64_t{0})},
    {"0x1F", Kind::UInt, Value(std::uint64_t{31})},
    {"0x1f", Kind::UInt, Value(std::uint64_t{31})},
    {"+0x1F", Kind::UInt, Value(std::uint64_t{31})},
    {"-0x1F", Kind::NegInt, Value(std::int64_t{-31})},
    {"0o17", Kind::UInt, Value(std::uint64_t{15})},
    {"-0o17", Kind::NegInt, Value(std::int64_t{-15})},
    {"0b101", Kind::UInt, Value(std::uint64_t{5})},
    {"-0b101", Kind::NegInt, Value(std::int64_t{-5})},
    {"18446744073709551615", Kind::UInt, Value(UINT64_MAX)},
    {"-9223372036854775808", Kind::NegInt, Value(INT64_MIN)},
    {"18446744073709551616", Kind::BigUInt, Value()},
    {"-9223372036854775809", Kind::BigNegInt, Value()},
    {"0x10000000000000000", Kind::BigUInt, Value()},
    {"0X1F", Kind::String, Value("0X1F")},
    {"0x", Kind::String, Value("0x")},
    {"0xG", Kind::String, Value("0xG")},
    {"0o8", Kind::String, Value("0o8")},
    {"0b2", Kind::String, Value("0b2")},
    {"+-1", Kind::String, Value("+-1")},
    {"0x-1", Kind::String, Value("0x-1")},
    {"1_000", Kind::String, Value("1_000")},
    // a leading zero with more digits is a text (written quoted all the same)
    {"007", Kind::String, Value("007")},
    {"-0123", Kind::String, Value("-0123")},
    // floats
    {".inf", Kind::Float, Value(kInf)},
    {".Inf", Kind::Float, Value(kInf)},
    {".INF", Kind::Float, Value(kInf)},
    {"+.inf", Kind::Float, Value(kInf)},
    {"+.Inf", Kind::Float, Value(kInf)},
    {"+.INF", Kind::Float, Value(kInf)},
    {"-.inf", Kind::Float, Value(-kInf)},
    {"-.Inf", Kind::Float, Value(-kInf)},
    {"-.INF", Kind::Float, Value(-kInf)},
    {".nan", Kind::Float, Value(kNaN)},
    {".NaN", Kind::Float, Value(kNaN)},
    {".NAN", Kind::Float, Value(kNaN)},
    {".iNF", Kind::String, Value(".iNF")},
    {"inf", Kind::String, Value("inf")},
    {"nan", Kind::String, Value("nan")},
    {"-.nan", Kind::String, Value("-.nan")},
    {"+.nan", Kind::String, Value("+.nan")},
    {"1.5", Kind::Float, Value(1.5)},
    {".5", Kind::Float, Value(0.5)},
    {"5.", Kind::Float, Value(5.0)},
    {"+1.5", Kind::Float, Value(1.5)},
    {"-1.5", Kind::Float, Value(-1.5)},
    {"1e3", Kind::Float, Value(1000.0)},
    {"-1E-3", Kind::Float, Value(-0.001)},
    {"007.5", Kind::Float, Value(7.5)},
    {"340282366920938463463374607431768211456", Kind::Float, Value(std::ldexp(1.0, 128))},  // past 128 bits
    {"1e-400", Kind::Float, Value(0.0)},                                                    // too small: zero
    {"1e400", Kind::String, Value("1e400")},                                                // too large: a text
    {"1e", Kind::String, Value("1e")},
    {".", Kind::String, Value(".")},
    {"1.5.2", Kind::String, Value("1.5.2")},
};

std::string emitted(const Value& v) {
    auto text = kiv::yaml::emit(v);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
}

TEST(PlainScalar, EveryKeywordSpellingResolves) {
    for (const auto& c : kCases) {
        PlainScalar s = kiv::text::resolve_plain(c.text);
        EXPECT_EQ(s.kind, c.kind) << c.text;
        if (c.kind == Kind::BigUInt || c.kind == Kind::BigNegInt) {
            // Too wide for a value: the reader says so.
            auto r = kiv::yaml::read_value(c.text);
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_NE(r.error().message().find(" as "), std::string::npos) << r.error().message();
            continue;
        }
        auto r = kiv::yaml::read_value(c.text);
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(*r, c.value) << c.text;
    }
}

TEST(PlainScalar, WrittenTextsReadBackAsTheSameTexts) {
    for (const auto& c : kCases) {
        const Value text{std::string(c.text)};
        const std::string yaml = emitted(text);
        auto back = kiv::yaml::read_value(yaml);
        ASSERT_TRUE(back.has_value()) << c.text << " as " << yaml;
        EXPECT_EQ(*back, text) << c.text << " written as " << yaml;
        // Quoted exactly when written plain it would read as something else (or has a leading zero).
        const bool quoted = yaml.starts_with('\'');
        EXPECT_EQ(quoted, kiv::text::plain_needs_quotes(c.text)) << c.text << " written as " << yaml;
        if (c.kind != Kind::String) {
            EXPECT_TRUE(quoted) << c.text << " written as " << yaml;
        }

        // The same under a key and as a key of a property of a manifest, through its file text.
        auto m = kiv::model::Manifest::create("r", "t", "i", c.text);
        m.set_property(c.text, text);
        auto file = m.to_yaml();
        ASSERT_TRUE(file.has_value());
        auto read = kiv::model::Manifest::from_yaml(*file);
        ASSERT_TRUE(read.has_value()) << *file;
        EXPECT_EQ(*read, m) << *file;
    }
}

TEST(PlainScalar, WrittenValuesReadBackAsTheSameValues) {
    for (const auto& c : kCases) {
        if (c.kind == Kind::String || c.kind == Kind::BigUInt || c.kind == Kind::BigNegInt) continue;
        auto back = kiv::yaml::read_value(emitted(c.value));
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, c.value) << c.text;
    }
}

}  // namespace

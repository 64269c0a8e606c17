// Numbers as text, decided once for every reader and writer: the float layouts and when a decimal literal
// is too large or too small for a double.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/number_text.hpp"
#include "core/yaml/emitter.hpp"
#include "core/yaml/reader.hpp"

using namespace kiv;

TEST(NumberText, FloatLayouts) {
    struct Case {
        double d;
        const char *json, *yaml, *plain;
    };
    const Case cases[] = {
        {100.0, "100.0", "100.0", "100.0"},
        {12.5, "12.5", "12.5", "12.5"},
        {0.001, "0.001", "0.001", "0.001"},
        {0.00001, "0.00001", "0.00001", "0.00001"},
        {0.000001, "1e-6", "1e-6", "0.000001"},
        {1.5e-7, "1.5e-7", "1.5e-7", "0.00000015"},
        {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000.0"},
        {1e16, "1e+16", "1e16", "10000000000000000.0"},
        {1e20, "1e+20", "1e20", "100000000000000000000.0"},
        {-2.5e-300, "-2.5e-300", "-2.5e-300", nullptr},
        {0.0, "0.0", "0.0", "0.0"},
        {-0.0, "-0.0", "-0.0", "-0.0"},
    };
    for (const auto& c : cases) {
        std::string json, yaml, plain;
        text::append_float(json, c.d, text::FloatLayout::Json);
        text::append_float(yaml, c.d, text::FloatLayout::Yaml);
        EXPECT_EQ(json, c.json);
        EXPECT_EQ(yaml, c.yaml);
        // Every writer takes its layout from here.
        EXPECT_EQ(json::write(json::Value(c.d)), c.json);
        EXPECT_EQ(*yaml::emit(yaml::Value(c.d)), std::string(c.yaml) + "\n");
        if (c.plain == nullptr) continue;
        text::append_float(plain, c.d, text::FloatLayout::Plain);
        EXPECT_EQ(plain, c.plain);
        EXPECT_EQ(json::describe_unexpected(json::Value(c.d)), "floating point `" + std::string(c.plain) + "`");
    }
    EXPECT_EQ(text::float_in_message(HUGE_VAL), "inf");
    EXPECT_EQ(text::float_in_message(-HUGE_VAL), "-inf");
    EXPECT_EQ(text::float_in_message(std::nan("")), "NaN");
}

TEST(NumberText, DecimalRangeIsOneRuleForJsonAndYaml) {
    struct Case {
        const char* literal;
        bool fits;     // false: too large for a double
        double value;  // when it fits
    };
    const Case cases[] = {
        {"1e308", true, 1e308},
        {"1.7976931348623157e308", true, 1.7976931348623157e308},
        {"17976931348623157e292", true, 1.7976931348623157e308},
        {"1.7976931348623159e308", false, 0},
        {"1e309", false, 0},
        {"-1e309", false, 0},
        {"0.1e310", false, 0},
        {"1e999999999999999999999", false, 0},
        {"4.9e-324", true, 4.9e-324},
        {"2e-324", true, 0.0},
        {"1e-400", true, 0.0},
        {"-1e-400", true, -0.0},
        {"1e-999999999999999999999", true, 0.0},
        {"0e999999999999999999999", true, 0.0},
        {"0.000e400", true, 0.0},
        {"1234567890123456789012345678901234567890", true, 1.2345678901234568e39},  // past 128 bits
    };
    for (const auto& c : cases) {
        auto v = text::decimal_value(c.literal);
        ASSERT_EQ(v.has_value(), c.fits) << c.literal;
        if (c.fits) {
            EXPECT_EQ(*v, c.value) << c.literal;
            EXPECT_EQ(std::signbit(*v), std::signbit(c.value)) << c.literal;
        }
        // The JSON reader: the number, or "number out of range".
        auto j = json::parse(c.literal);
        if (c.fits) {
            ASSERT_TRUE(j.has_value()) << c.literal;
            EXPECT_EQ(j->is_float() ? j->as_float() : -1.0, c.value) << c.literal;
        } else {
            ASSERT_FALSE(j.has_value()) << c.literal;
            EXPECT_TRUE(j.error().message().starts_with("number out of range at line 1 column ")) << c.literal;
        }
        // The YAML reader: a float, or a text; the emitter quotes the literal exactly when it is a float.
        auto y = yaml::read_value(c.literal);
        ASSERT_TRUE(y.has_value()) << c.literal;
        EXPECT_EQ(*y, c.fits ? yaml::Value(c.value) : yaml::Value(c.literal)) << c.literal;
        EXPECT_EQ(yaml::emit(yaml::Value(c.literal))->starts_with('\''), c.fits) << c.literal;
    }
}

/*
 * Checks the RFC 3339 formatting and parsing of Timestamp, which holds seconds since 1970 plus
 * nanoseconds. format_rfc3339_z and format_rfc3339_offset must give exact texts. parse_rfc3339
 * must bring any offset back to UTC and give one fixed message for each kind of refusal. Every
 * formatted text must parse back to the same Timestamp. A leap second is held as nanos of one
 * whole second or more on the second before it, so only now_utc's result is checked to keep nanos
 * below one second.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/model/timestamp.hpp"

using kiv::model::format_rfc3339_offset;
using kiv::model::format_rfc3339_z;
using kiv::model::parse_rfc3339;
using kiv::model::Timestamp;

namespace {

// 2024-01-02T03:04:05Z
constexpr std::int64_t kJan2 = 1704164645;

// The fraction takes the fewest of 3, 6 or 9 digits that hold the nanoseconds exactly, and is left
// out at zero. 120'500'000 needs six digits (.120500), 120'000'000 fits in three and keeps its
// trailing zero (.120), and 100 needs all nine.
TEST(TimestampFormat, FractionTakesThreeSixOrNineDigits) {
    struct Case {
        std::uint32_t nanos;
        const char* z;
    } cases[] = {
        {0, "2024-01-02T03:04:05Z"},
        {120'000'000, "2024-01-02T03:04:05.120Z"},
        {120'500'000, "2024-01-02T03:04:05.120500Z"},
        {1, "2024-01-02T03:04:05.000000001Z"},
        {1'000, "2024-01-02T03:04:05.000001Z"},
        {1'000'000, "2024-01-02T03:04:05.001Z"},
        {999'999'999, "2024-01-02T03:04:05.999999999Z"},
        {100, "2024-01-02T03:04:05.000000100Z"},
    };
    for (const auto& c : cases) {
        const Timestamp t{kJan2, c.nanos};
        EXPECT_EQ(format_rfc3339_z(t), c.z) << c.nanos;
        std::string off = c.z;
        // The offset form differs only in its suffix, so the expected text is the Z text with its
        // final Z swapped for +00:00.
        off.replace(off.size() - 1, 1, "+00:00");
        EXPECT_EQ(format_rfc3339_offset(t), off) << c.nanos;
    }
}

// Years 0 to 9999 take four digits. Outside that range the year gets a sign: -0001 for the second
// before year 0, and +10000 for the second after 9999-12-31T23:59:59.
TEST(TimestampFormat, CalendarEdges) {
    struct Case {
        std::int64_t seconds;
        const char* z;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {-62167219201, "-0001-12-31T23:59:59Z"},
        {253402300800, "+10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_z(Timestamp{c.seconds, 0}), c.z) << c.seconds;
    // A leap second is written as second 60, its fraction by the usual rule.
    EXPECT_EQ(format_rfc3339_z(Timestamp{1483228799, 1'000'000'000}), "2016-12-31T23:59:60Z");
    // 1'120'000'000 nanos is one whole second, which makes second 60, plus 120'000'000, which is
    // written as .120.
    EXPECT_EQ(format_rfc3339_offset(Timestamp{1483228799, 1'120'000'000}), "2016-12-31T23:59:60.120+00:00");
}

// The offset is subtracted to reach UTC, so 05:34:05+02:30 less 2 h 30 min gives 03:04:05.
// 1970-01-01T00:00:00+23:59 gives -(23*3600 + 59*60) = -86340, and +00:01 takes 60 off
// 31494784780799. Lowercase t and z, and a space in place of T, are accepted.
TEST(TimestampParse, AcceptsAndConvertsToUtc) {
    struct Case {
        const char* text;
        Timestamp want;
    } cases[] = {
        {"2024-01-02T03:04:05Z", {kJan2, 0}},
        {"2024-01-02T03:04:05+00:00", {kJan2, 0}},
        {"2024-01-02T03:04:05-00:00", {kJan2, 0}},
        {"2024-01-02T05:34:05+02:30", {kJan2, 0}},
        {"2024-01-01T23:04:05-04:00", {kJan2, 0}},
        {"2024-01-02t03:04:05z", {kJan2, 0}},
        {"2024-01-02 03:04:05Z", {kJan2, 0}},
        {"2024-01-02T03:04:05.5Z", {kJan2, 500'000'000}},
        {"2024-01-02T03:04:05.120500Z", {kJan2, 120'500'000}},
        {"2024-01-02T03:04:05.000000001Z", {kJan2, 1}},
        // digits past the ninth are dropped, not rounded
        {"2024-01-02T03:04:05.1234567899Z", {kJan2, 123'456'789}},
        {"1970-01-01T00:00:00+23:59", {-86340, 0}},
        {"2000-02-29T00:00:00Z", {951782400, 0}},
        {"0000-01-01T00:30:00+01:00", {-62167219200 - 1800, 0}},
        // a leap second is valid RFC 3339: the second before it plus a whole second of nanoseconds
        {"2016-12-31T23:59:60Z", {1483228799, 1'000'000'000}},
        {"2016-12-31T23:59:60.5Z", {1483228799, 1'500'000'000}},
        {"2017-01-01T00:59:60+01:00", {1483228799, 1'000'000'000}},
        // the widest signed years, up to their last and from their first second
        {"+999999-12-31T23:59:59Z", {31494784780799, 0}},
        {"+999999-12-31T23:59:59+00:01", {31494784780739, 0}},
        {"-999999-01-01T00:00:00Z", {-31619087596800, 0}},
        {"-999999-01-01T00:00:00-00:01", {-31619087596740, 0}},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.text);
        // The streamed r.error() is evaluated only when the assertion fails, that is, only when r
        // holds an error.
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(*r, c.want) << c.text;
    }
}

// Each refusal maps to one of four fixed messages. Text that stops early is a premature end, and a
// wrong character is invalid. Extra text after a complete timestamp is trailing, and a field
// outside its bounds is out of range, including a day the month lacks.
TEST(TimestampParse, RefusalMessages) {
    const std::string invalid = "input contains invalid characters";
    const std::string short_ = "premature end of input";
    const std::string trailing = "trailing input";
    const std::string range = "input is out of range";
    struct Case {
        const char* text;
        // A reference is enough here because the four message strings above outlive the array.
        const std::string& msg;
    } cases[] = {
        {"", short_},
        {"2024", short_},
        {"2024-01-02", short_},
        {"2024-01-02T03:04:05", short_},
        {"2024-01-02T03:04:05.", short_},
        {"2024-01-02T03:04:05+01", short_},
        {"24-01-02T03:04:05Z", invalid},
        {"2024/01/02T03:04:05Z", invalid},
        {"2024-01-02X03:04:05Z", invalid},
        {"2024-01-02T03:04:05.Z", invalid},
        {"2024-01-02T03:04:05 Z", invalid},
        {"2024-01-02T03:04:05+0100", invalid},
        {" 2024-01-02T03:04:05Z", invalid},
        {"2024-01-02T03:04:05UTC", invalid},
        {"2024-01-02T03:04:05Zx", trailing},
        {"2024-01-02T03:04:05+01:00 ", trailing},
        {"2024-13-02T03:04:05Z", range},
        {"2024-00-02T03:04:05Z", range},
        {"2024-01-32T03:04:05Z", range},
        {"2024-01-02T24:00:00Z", range},
        {"2024-01-02T03:60:05Z", range},
        {"2024-01-02T03:04:61Z", range},
        {"2024-01-02T03:04:05+24:00", range},
        {"2024-01-02T03:04:05+01:60", range},
        {"2023-02-29T03:04:05Z", range},
        {"2024-04-31T03:04:05Z", range},
        // a field out of range is reported before what follows it
        {"2024-13-02Tgarbage", range},
        // a signed year is only the writer's form of a year outside 0 to 9999
        {"+2024-01-02T03:04:05Z", invalid},
        {"-0000-01-02T03:04:05Z", invalid},
        {"+999-01-02T03:04:05Z", invalid},
        {"+1000000-01-02T03:04:05Z", invalid},
        // nor does an offset carry an instant past the widest signed year, whose text would not read back
        {"+999999-12-31T23:59:59-00:01", range},
        {"-999999-01-01T00:00:00+00:01", range},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.msg) << c.text;
    }
}

// Texts from both writers must read back to the same seconds and nanos, including leap-second
// values over one billion. 253402300800 + 86340 is 23:59:00 on the first day of year 10000, so
// that sample needs the signed year.
TEST(TimestampRoundTrip, FormatThenParseGivesTheInstant) {
    const Timestamp samples[] = {{kJan2, 0},          {kJan2, 7}, {-1, 999'999'999}, {4102444800, 250'000},
                                 {1483228799, 1'000'000'000}, {1483228799, 1'120'000'000},
                                 // years an offset reaches past either end of 0 to 9999, written with a sign
                                 {-62167219201, 5}, {253402300800 + 86340, 0}};
    for (const auto& t : samples) {
        EXPECT_EQ(parse_rfc3339(format_rfc3339_z(t)).value(), t);
        EXPECT_EQ(parse_rfc3339(format_rfc3339_offset(t)).value(), t);
    }
}

// Checks only that the clock yields nanos below one second and an instant later than kJan2.
TEST(TimestampNow, IsNormalised) {
    const Timestamp t = kiv::model::now_utc();
    EXPECT_LT(t.nanos, 1'000'000'000u);
    EXPECT_GT(t.seconds, kJan2);
}

}  // namespace

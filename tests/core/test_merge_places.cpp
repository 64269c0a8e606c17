// Finding the differing places by walking the documents side by side must agree with comparing their
// whole path maps, for the diff and the merge alike; and the compact document reads as the JSON value does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/merge/diff.hpp"
#include "core/merge/merge_engine.hpp"
#include "tests/core/kept_doc.hpp"

using namespace kiv;

namespace {

// Random documents that share most of their shape, so that most places are equal and some differ.
class Gen {
public:
    // Only rng_ is seeded here; salt_ keeps its default seed and change_ stays 0 until reseed is
    // called, so a document drawn before any reseed has no changed places.
    explicit Gen(unsigned seed) : rng_(seed) {}

    // The top value is always an object, because value is called with top set. Each call continues
    // from the current generator state, which is why the test calls reseed before every doc.
    std::string doc() {
        std::string out;
        value(out, 0, true);
        return out;
    }
    // A variant of a document: the same generator state gives the same shape, a few places change.
    void reseed(unsigned seed, int change_percent) {
        // Restarting rng_ with the same seed replays the same sequence of shape picks for every
        // variant. A change that alters a count also alters how many picks rng_ makes afterwards,
        // so places after it may drift from the base's shape.
        rng_.seed(seed);
        change_ = change_percent;
        // counter_ makes each reseed on one Gen give a different salt sequence, even for an equal
        // seed and percent; for example seed 3 with 4 percent on the first call seeds salt_ with
        // 3*7919+4+0 = 23761.
        salt_.seed(seed * 7919u + static_cast<unsigned>(change_percent) + counter_++);
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // With change_ at 0 this is never true, since the draw is at least 0; with 15, about 15 draws
    // in 100 are true.
    bool changed() { return std::uniform_int_distribution<int>(0, 99)(salt_) < change_; }

    void scalar(std::string& out) {
        static const char* const kScalars[] = {"null", "true", "false", "0", "1", "-2", "1.5", "\"x\"", "\"y\"",
                                               "\"a]b\"", "\"\""};
        int k = pick(11);
        // The shift is 1 to 10 modulo the 11 entries, so a changed scalar always differs from the
        // one picked; for example k 10 shifted by 1 becomes 0, "null".
        if (changed()) k = (k + 1 + std::uniform_int_distribution<int>(0, 9)(salt_)) % 11;
        out += kScalars[k];
    }

    void value(std::string& out, int depth, bool top) {
        // At the top, pick(2) gives 0 or 1, and both lead to an object through the top test below.
        // Below the top, 0 is a scalar, 1 an object, 2 a list of keyed records, and 3 or 4 a plain
        // list. Past depth 3 only scalars are drawn, which bounds the nesting.
        int kind = depth > 3 ? 0 : pick(top ? 2 : 5);
        if (kind == 0 && !top) return scalar(out);
        if (kind == 1 || top) {
            static const char* const kKeys[] = {"a", "b", "tags", "edges", "items", "id", "k", "root", "o.p", ""};
            out += '{';
            int n = pick(5);
            // n is 0 to 4 and becomes 0 to 5 when changed. Keys are drawn independently, so an
            // object may hold the same key twice.
            if (changed()) n += 1;
            for (int i = 0; i < n; ++i) {
                if (i) out += ',';
                // The last two keys, one with a dot and one empty, are drawn only when odd_ is
                // set. A changed key wraps modulo 8, so it lands among the first eight; for
                // example 9 becomes 2, "tags".
                int k = pick(odd_ ? 10 : 8);
                if (changed()) k = (k + 1) % 8;
                json::write_string(out, kKeys[k]);
                out += ':';
                value(out, depth + 1, false);
            }
            out += '}';
            return;
        }
        if (kind == 2) {  // a list of keyed records
            out += '[';
            int n = pick(4);
            // Two salt draws are made here: the count moves by one either way and is clamped at 0.
            if (changed()) n = std::max(0, n + (changed() ? -1 : 1));
            for (int i = 0; i < n; ++i) {
                if (i) out += ',';
                char id = static_cast<char>('p' + pick(4));
                // A changed id is always 'q', which may repeat an id already in the list, so
                // repeated identities get exercised.
                if (changed()) id = 'q';
                out += R"({"id":")";
                out.push_back(id);
                out += R"(","w":)";
                scalar(out);
                out += '}';
            }
            out += ']';
            return;
        }
        // Kinds 3 and 4 give a plain list of nested values.
        out += '[';
        int n = pick(4);
        if (changed()) n += 1;
        for (int i = 0; i < n; ++i) {
            if (i) out += ',';
            value(out, depth + 1, false);
        }
        out += ']';
    }

public:
    // This is set by the test before reseeding and drawing, because it changes which keys the
    // object branch can draw.
    bool odd_ = false;

private:
    std::mt19937 rng_;
    std::mt19937 salt_;
    int change_ = 0;
    unsigned counter_ = 0;
};

// The first schema has no properties. The second binds strategies to keys the generator emits,
// including the nested path "a.tags", so both plain and strategy-bound places occur.
const char* const kSchemas[] = {
    R"({"schema":{"version":"1","properties":{}}})",
    R"({"schema":{"version":"1","properties":{
        "tags":{"type":"array","merge":{"type":"set_union","identity":{"mode":"primitive_value"}}},
        "edges":{"type":"array","merge":{"type":"edge_list","identity":{"mode":"key","key":"id"}}},
        "items":{"type":"array","merge":{"type":"ordered_unique","identity":{"mode":"key","key":"id"}}},
        "a":{"type":"array","merge":{"type":"ordered_unique"}},
        "b":{"type":"object","merge":{"type":"deep_merge"}},
        "a.tags":{"type":"array","merge":{"type":"set_union","identity":{"mode":"key","key":"id"}}},
        "k":{"type":"array","merge":{"type":"edge_list","identity":{"mode":"primitive_value"}}}}}})",
};

}  // namespace

TEST(MergePlaces, WalkingAgreesWithPathMaps) {
    for (const char* schema_text : kSchemas) {
        auto schema = merge::sdl::SdlDocument::deserialize(schema_text);
        ASSERT_TRUE(schema.has_value());
        const merge::merge_engine::MergeEngine engine(*schema);
        // For each seed, base has no changes, current changes 4 percent of draws and proposed 15
        // percent; restarting rng_ each time keeps the three documents mostly alike.
        for (unsigned seed = 1; seed <= 600; ++seed) {
            Gen g(seed);
            // Every fifth seed also draws the dotted and empty keys.
            g.odd_ = seed % 5 == 0;
            g.reseed(seed, 0);
            std::string base = g.doc();
            g.reseed(seed, 4);
            std::string current = g.doc();
            g.reseed(seed, 15);
            std::string proposed = g.doc();
            const json::Doc& b = test::kept_doc(base);
            const json::Doc& c = test::kept_doc(current);
            const json::Doc& p = test::kept_doc(proposed);
            // The two modes chosen by the trailing flag must serialize identically; the inputs are
            // printed so that a failing seed can be reproduced.
            EXPECT_EQ(merge::diff::diff(b, c, *schema).serialize(), merge::diff::diff(b, c, *schema, true).serialize())
                << base << "\n" << current;
            EXPECT_EQ(engine.merge(b, c, p).serialize(), engine.merge(b, c, p, true).serialize())
                << base << "\n" << current << "\n" << proposed;
        }
    }
}

TEST(JsonDoc, ReadsAsTheValueReaderDoes) {
    // Containers large enough to be laid out over several blocks, objects with hashed keys and repeats.
    std::string large_object = "{", large_array = "[";
    // i % 15000 makes keys k0 to k4999 appear twice, the second time with a later value; each
    // array element is a two-element list.
    for (int i = 0; i < 20000; ++i) {
        large_object += (i ? ",\"k" : "\"k") + std::to_string(i % 15000) + "\":" + std::to_string(i);
        large_array += (i ? ",[" : "[") + std::to_string(i) + ",\"s\"]";
    }
    large_object += "}";
    large_array += "]";
    // Besides the large containers, the texts cover edge numbers, overflowing exponents, escapes,
    // repeated keys placed before and after other members, malformed input, empty input, bad
    // bytes, and nesting 127 and 128 deep.
    const std::vector<std::string> texts = {
        large_object, large_array,
        "null", " true ", "-0", "18446744073709551615", "-9223372036854775808", "1e400", "1.5e-7", "\"a\\u00e9\\n\"",
        R"({"k":1,"k":2,"j":[1,{"a":null}],"k":3})",
        R"({"a0":0,"a1":1,"a2":2,"a3":3,"a4":4,"a5":5,"a6":6,"a7":7,"a8":8,"a3":33,"a9":9})",
        R"({"a0":0,"a1":1,"a2":2,"a3":3,"a4":4,"a5":5,"a6":6,"a7":7,"a8":8,"a0":"x"})",
        "[1,2", "{\"a\" 1}", "[1,]", "{\"a\":1,}", "\"\\ud800\"", "01", "[1] x", "", "\"\xff\"",
        std::string(127, '[') + std::string(127, ']'), std::string(128, '[') + std::string(128, ']'),
    };
    for (const auto& t : texts) {
        auto v = json::parse(t);
        auto d = json::parse_doc(t);
        // Both readers must accept or reject each text alike, and on rejection give the very same
        // message.
        ASSERT_EQ(v.has_value(), d.has_value()) << t;
        if (!v) {
            EXPECT_EQ(d.error().message(), v.error().message()) << t;
            continue;
        }
        // An accepted text must write back to the same compact JSON through either reader.
        EXPECT_EQ(json::write(d->root()), json::write(*v)) << t;
        // Look-up by key, in small and hashed objects, of keys there and not.
        if (v->is_object()) {
            // find returns one node per key, so each member of the value must be found with an
            // equal compact text; repeated keys must therefore resolve in the document as they do
            // in the value.
            for (const auto& m : v->as_object()) {
                const json::Node* n = d->root().find(m.key);
                ASSERT_NE(n, nullptr) << m.key;
                EXPECT_EQ(json::write(*n), json::write(m.value)) << m.key;
            }
            // "k15000" lies just past the i % 15000 range and "a10" past a0 to a9; the last entry
            // holds a literal backslash sequence, not a NUL.
            for (const std::string absent : {"", "k15000", "k-1", "a10", "zz", "k1\\u0000"})
                EXPECT_EQ(d->root().find(absent), nullptr) << absent;
        }
    }
}

// The merge strategies on their own: the atomic rule, the deep merge and the three list strategies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "tests/core/kept_doc.hpp"
#include "core/json/writer.hpp"
#include "core/merge/strategies/atomic.hpp"
#include "core/merge/strategies/deep_merge.hpp"
#include "core/merge/strategies/edge_list.hpp"
#include "core/merge/strategies/ordered_unique.hpp"
#include "core/merge/strategies/replace.hpp"
#include "core/merge/strategies/set_union.hpp"

using namespace kiv;
using merge::sdl::IdentityRule;
using merge::strategies::StrategyResult;

namespace {

const json::Node& J(std::string_view text) { return test::kept_node(text); }

// The merged value as compact JSON, or the conflicts as "kind path base current proposed" lines.
std::string text_of(const merge::MValue& v) {
    std::string out;
    merge::write_to(out, v);
    return out;
}

std::string show(const StrategyResult& r) {
    if (r) return text_of(*r);
    std::string out;
    for (const auto& c : r.error()) {
        out += std::string(merge::conflict::to_text(c.conflict_type)) + " " + c.path + " " + text_of(c.base) +
               " " + text_of(c.current) + " " + text_of(c.proposed) + "\n";
    }
    return out;
}

struct Case {
    std::string base, current, proposed, want;
};

const IdentityRule kPrim{IdentityRule::PrimitiveValue{}};
const IdentityRule kKey{IdentityRule::Key{"id"}};

}  // namespace

TEST(MergeStrategies, AtomicRule) {
    const std::vector<Case> cases = {
        {"1", "2", "1", "2"},
        {"1", "1", "3", "3"},
        {"1", "2", "2", "2"},
        {"1", "1", "1", "1"},
        {"1", "2", "3", "value_mismatch root.x 1 2 3\n"},
        {"1", "1.0", "1", "1.0"},  // a number of another kind is a change
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", R"({"a":1,"b":3})", R"({"a":1,"b":3})"},  // key order is no change
        {"\"t\"", "[1]", "\"t\"", "[1]"},
        {"null", "1", "2", "value_mismatch root.x null 1 2\n"},
    };
    for (const auto& c : cases) {
        auto b = J(c.base), cur = J(c.current), p = J(c.proposed);
        EXPECT_EQ(show(merge::strategies::atomic::merge_atomic("root.x", b, cur, p)), c.want) << c.current << c.proposed;
        EXPECT_EQ(show(merge::strategies::replace::merge_replace("root.x", b, cur, p)), c.want);
    }
}

TEST(MergeStrategies, DeepMerge) {
    const std::vector<Case> cases = {
        {R"({"a":1,"b":2})", R"({"a":1,"b":3})", R"({"a":4,"b":2})", R"({"a":4,"b":3})"},
        {R"({"a":1,"b":2})", R"({"b":2,"a":5})", R"({"a":4,"b":2})", "value_mismatch root.x.a 1 5 4\n"},
        {R"({"a":1,"b":2})", R"({"a":1})", R"({"a":1,"b":2})", R"({"a":1,"b":null})"},
        {R"({"a":1})", "\"text\"", R"({"a":1})", "\"text\""},
        {R"({"a":1})", "\"t1\"", "\"t2\"", "structural_conflict root.x {\"a\":1} \"t1\" \"t2\"\n"},
        {R"({"z":1,"a":1})", R"({"z":2,"a":1})", R"({"z":1,"a":1})", R"({"a":1,"z":2})"},
        {R"({"o":{"p":1,"q":1},"r":1})", R"({"o":{"p":2,"q":3},"r":2})", R"({"o":{"p":3,"q":4},"r":3})",
         "value_mismatch root.x.o.p 1 2 3\nvalue_mismatch root.x.o.q 1 3 4\nvalue_mismatch root.x.r 1 2 3\n"},
        {R"({"o":{"p":1}})", R"({"o":{"p":1,"n":{"k":1}}})", R"({"o":{"p":2}})", R"({"o":{"n":{"k":1},"p":2}})"},
    };
    for (const auto& c : cases) {
        auto b = J(c.base), cur = J(c.current), p = J(c.proposed);
        EXPECT_EQ(show(merge::strategies::deep_merge::merge_deep("root.x", b, cur, p)), c.want) << c.current;
    }
    // An empty path names the keys alone.
    auto r = merge::strategies::deep_merge::merge_deep("", J(R"({"a":1})"), J(R"({"a":2})"), J(R"({"a":3})"));
    EXPECT_EQ(show(r), "value_mismatch a 1 2 3\n");
}

TEST(MergeStrategies, OrderedUnique) {
    struct KeyedCase {
        const IdentityRule* rule;
        Case c;
    };
    const std::vector<KeyedCase> cases = {
        {&kPrim, {R"(["a","b"])", R"(["a","b","c"])", R"(["d","a","b"])", R"(["a","b","c","d"])"}},
        {&kPrim, {R"(["a","b"])", R"(["a"])", R"(["a","b"])", R"(["a","b"])"}},  // nothing is removed
        {&kPrim, {"null", R"(["x"])", R"(["y"])", R"(["x","y"])"}},              // a non-list is empty
        {&kPrim, {R"(["a","b","a"])", R"(["a","b","a"])", R"(["a","b","a"])", R"(["a","b"])"}},
        {&kKey, {R"([{"id":1,"v":1}])", R"([{"id":1,"v":2}])", R"([{"id":1,"v":3}])",
                 "value_mismatch root.p[1] {\"id\":1,\"v\":1} {\"id\":1,\"v\":2} {\"id\":1,\"v\":3}\n"}},
        {&kKey, {R"([{"id":1,"v":1}])", R"([{"id":1,"v":2}])", R"([{"id":1,"v":1}])", R"([{"id":1,"v":2}])"}},
        // current keeps the item, proposed changes it: current's (base's) version stays
        {&kKey, {R"([{"id":1,"v":1}])", R"([{"id":1,"v":1}])", R"([{"id":1,"v":3}])", R"([{"id":1,"v":1}])"}},
        // current removed it, proposed changed it: proposed's version in base's place
        {&kKey, {R"([{"id":1,"v":1},{"id":2}])", R"([{"id":2}])", R"([{"id":1,"v":3},{"id":2}])",
                 R"([{"id":1,"v":3},{"id":2}])"}},
        // the same identity twice in base: kept once, at its first place, and updated there
        {&kKey, {R"([{"id":1,"v":1},{"id":2},{"id":1,"v":1}])", R"([{"id":1,"v":5},{"id":2}])",
                 R"([{"id":1,"v":1},{"id":2}])", R"([{"id":1,"v":5},{"id":2}])"}},
        // items without the key all have the identity "unknown": one item, the last, stands for them
        {&kKey, {"[]", R"([{"v":1},{"v":2}])", "[]", R"([{"v":2}])"}},
        {&kPrim, {R"([1,2])", R"([1,3])", R"([1,4])", R"([1,2,3,4])"}},
    };
    for (const auto& [rule, c] : cases) {
        auto b = J(c.base), cur = J(c.current), p = J(c.proposed);
        EXPECT_EQ(show(merge::strategies::ordered_unique::merge_ordered_unique("root.p", b, cur, p, *rule)), c.want)
            << c.base << " " << c.current << " " << c.proposed;
    }
}

TEST(MergeStrategies, OrderedUniqueRepeatedIdentities) {
    // Of the items of one list that share an identity, the last stands for them, in the comparisons and
    // in the result, at the place where the first one stood.
    struct KeyedCase {
        const IdentityRule* rule;
        Case c;
    };
    const std::string twice = R"([{"id":1,"v":1},{"id":2},{"id":1,"v":2}])";
    const std::vector<KeyedCase> cases = {
        // unchanged on both sides; dropped on both sides
        {&kKey, {twice, twice, twice, R"([{"id":1,"v":2},{"id":2}])"}},
        {&kKey, {twice, R"([{"id":2}])", R"([{"id":2}])", R"([{"id":1,"v":2},{"id":2}])"}},
        // dropped by current, kept by proposed as base's first or last item
        {&kKey, {twice, R"([{"id":2}])", R"([{"id":1,"v":1},{"id":2}])", R"([{"id":1,"v":1},{"id":2}])"}},
        {&kKey, {twice, R"([{"id":2}])", R"([{"id":1,"v":2},{"id":2}])", R"([{"id":1,"v":2},{"id":2}])"}},
        // current keeps base's first item alone: that is a change, and current's version stands
        {&kKey, {twice, R"([{"id":1,"v":1},{"id":2}])", twice, R"([{"id":1,"v":1},{"id":2}])"}},
        // base's last item is what both sides are compared with: current holding it is no change ...
        {&kKey, {twice, R"([{"id":1,"v":2},{"id":2}])", R"([{"id":1,"v":3},{"id":2}])", R"([{"id":1,"v":2},{"id":2}])"}},
        // ... and a conflict shows it as base's item
        {&kKey, {twice, R"([{"id":1,"v":3},{"id":2}])", R"([{"id":1,"v":4},{"id":2}])",
                 "value_mismatch root.p[1] {\"id\":1,\"v\":2} {\"id\":1,\"v\":3} {\"id\":1,\"v\":4}\n"}},
        // repeated in a list, the last item is that side's version
        {&kKey, {"[]", R"([{"id":1,"v":1},{"id":1,"v":2}])", R"([{"id":1,"v":2}])", R"([{"id":1,"v":2}])"}},
        {&kKey, {"[]", R"([{"id":1,"v":1},{"id":1,"v":2}])", R"([{"id":1,"v":1}])",
                 "value_mismatch root.p[1] null {\"id\":1,\"v\":2} {\"id\":1,\"v\":1}\n"}},
        // new on one side only, repeated there
        {&kKey, {"[]", twice, "[]", R"([{"id":1,"v":2},{"id":2}])"}},
        {&kKey, {R"([{"id":0}])", R"([{"id":0}])", R"([{"id":0},{"id":1,"v":1},{"id":2},{"id":1,"v":2}])",
                 R"([{"id":0},{"id":1,"v":2},{"id":2}])"}},
        // primitive identities: a string and a number with the same text are one identity
        {&kPrim, {"[]", R"(["1",2,1])", "[]", "[1,2]"}},
        {&kPrim, {R"(["1",2,1])", R"(["1",2,1])", R"([2])", "[1,2]"}},
        {&kPrim, {R"(["1",2,1])", R"([2])", R"([2])", "[1,2]"}},
        {&kPrim, {"[]", "[]", R"([true,"x","true"])", R"(["true","x"])"}},
    };
    for (const auto& [rule, c] : cases) {
        auto b = J(c.base), cur = J(c.current), p = J(c.proposed);
        EXPECT_EQ(show(merge::strategies::ordered_unique::merge_ordered_unique("root.p", b, cur, p, *rule)), c.want)
            << c.base << " " << c.current << " " << c.proposed;
    }
}

TEST(MergeStrategies, SetUnionAndEdgeList) {
    struct KeyedCase {
        const IdentityRule* rule;
        Case c;
    };
    const std::vector<KeyedCase> cases = {
        {&kPrim, {R"(["b","a"])", R"(["b","a","c"])", R"(["a","d"])", R"(["a","b","c","d"])"}},
        {&kPrim, {"null", R"(["x"])", R"(["y"])", R"(["x","y"])"}},
        {&kPrim, {"[10,9]", "[10,9]", "[10,9,100]", "[10,100,9]"}},  // byte order of identity texts
        {&kKey, {R"([{"id":"a","w":1}])", R"([{"id":"a","w":1},{"id":"c"}])", R"([{"id":"a","w":1},{"id":"b"}])",
                 R"([{"id":"a","w":1},{"id":"b"},{"id":"c"}])"}},
        {&kKey, {R"([{"id":"a","w":1}])", R"([{"id":"a","w":2}])", R"([{"id":"a","w":3}])",
                 "value_mismatch root.p[a] {\"id\":\"a\",\"w\":1} {\"id\":\"a\",\"w\":2} {\"id\":\"a\",\"w\":3}\n"}},
        // proposed's version only where current no longer holds the identity
        {&kKey, {R"([{"id":"a","w":1},{"id":"b","w":1}])", R"([{"id":"a","w":1}])",
                 R"([{"id":"a","w":1},{"id":"b","w":2}])", R"([{"id":"a","w":1},{"id":"b","w":2}])"}},
        // both sides added the same identity differently: no base item to agree with
        {&kKey, {"[]", R"([{"id":"n","w":1}])", R"([{"id":"n","w":2}])",
                 "value_mismatch root.p[n] null {\"id\":\"n\",\"w\":1} {\"id\":\"n\",\"w\":2}\n"}},
        // of several items with one identity in one list, the last one stands for it
        {&kKey, {"[]", R"([{"id":"a","w":1},{"id":"b"},{"id":"a","w":2}])", "[]",
                 R"([{"id":"a","w":2},{"id":"b"}])"}},
        {&kKey, {R"([{"id":"a","w":1},{"id":"a","w":2}])", "[]", "[]", R"([{"id":"a","w":2}])"}},
        {&kKey, {"[]", "[]", R"([{"id":"a","w":1},{"id":"a","w":2}])", R"([{"id":"a","w":2}])"}},
    };
    for (const auto& [rule, c] : cases) {
        auto b = J(c.base), cur = J(c.current), p = J(c.proposed);
        EXPECT_EQ(show(merge::strategies::set_union::merge_set_union("root.p", b, cur, p, *rule)), c.want) << c.base;
        EXPECT_EQ(show(merge::strategies::edge_list::merge_edge_list("root.p", b, cur, p, *rule)), c.want) << c.base;
    }
}

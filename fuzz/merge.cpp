// The merge and the diff on any merge schema and documents (the input's NUL bytes separate the schema,
// base, current and proposed texts): nothing fails, results are valid JSON, and a document merged with
// itself on all three sides comes back unchanged.
#include "core/json/reader.hpp"
#include "core/merge/diff.hpp"
#include "core/merge/merge_engine.hpp"
#include "core/merge/sdl.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    const auto parts = fuzz::split_at_nul(fuzz::as_text(data, size));
    auto schema = merge::sdl::SdlDocument::deserialize(parts[0]);
    if (!schema) return 0;
    std::vector<json::Value> docs;
    for (std::size_t i = 1; i < parts.size() && i < 4; ++i)
        if (auto v = json::parse(parts[i])) docs.push_back(std::move(*v));
    const merge::merge_engine::MergeEngine engine(*schema);
    for (const json::Value& doc : docs) {
        auto r = engine.merge(doc, doc, doc);
        KIV_REQUIRE(r.merged());
        KIV_REQUIRE(std::get<merge::conflict::MergeResult::Merged>(r.outcome).document == doc);
    }
    if (docs.size() == 3) {
        auto r = engine.merge(docs[0], docs[1], docs[2]);
        KIV_REQUIRE(json::parse(r.serialize()).has_value());
        KIV_REQUIRE(json::parse(merge::diff::diff(docs[0], docs[1], *schema).serialize()).has_value());
    }
    return 0;
}

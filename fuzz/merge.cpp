// The merge and the diff on any merge schema and documents (the input's NUL bytes separate the schema,
// base, current and proposed texts): nothing fails, results are valid JSON, a document merged with itself
// on all three sides comes back unchanged, and walking the documents side by side finds what comparing
// their whole path maps finds.
#include "core/json/doc.hpp"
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
    std::vector<json::Doc> docs;
    for (std::size_t i = 1; i < parts.size() && i < 4; ++i)
        if (auto d = json::parse_doc(parts[i])) docs.push_back(std::move(*d));
    const merge::merge_engine::MergeEngine engine(*schema);
    for (const json::Doc& doc : docs) {
        auto r = engine.merge(doc, doc, doc);
        KIV_REQUIRE(r.merged());
        std::string merged;
        merge::write_to(merged, std::get<merge::conflict::MergeResult::Merged>(r.outcome).document);
        KIV_REQUIRE(merged == json::write(doc.root()));
    }
    if (docs.size() == 3) {
        const std::string walked = engine.merge(docs[0], docs[1], docs[2]).serialize();
        KIV_REQUIRE(json::parse(walked).has_value());
        KIV_REQUIRE(engine.merge(docs[0], docs[1], docs[2], true).serialize() == walked);
        KIV_REQUIRE(json::parse(merge::diff::diff(docs[0], docs[1], *schema).serialize()).has_value());
    }
    return 0;
}

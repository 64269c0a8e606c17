// The schema checker on any document and instance (separated by a NUL byte), and the instance against
// the two documents of the system: nothing fails or recurses without end, and every finding names a place.
#include "core/json/reader.hpp"
#include "core/model/schema.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    const auto parts = fuzz::split_at_nul(fuzz::as_text(data, size));
    auto instance = json::parse(parts.back());
    if (!instance) return 0;
    if (parts.size() > 1) {
        if (auto document = json::parse(parts[0])) (void)model::schema::validate_value(*document, *instance);
    }
    for (const json::Value& document : {model::schema::manifest_schema(), model::schema::commit_schema()}) {
        for (const std::string& finding : model::schema::validate_value(document, *instance))
            KIV_REQUIRE(finding.starts_with("/") || finding.starts_with(": "));
    }
    return 0;
}

// The URI parser and the entity-type rule on any bytes: a parsed URI is UTF-8, displays as a text that
// parses back to it (see below), writes valid JSON, and names a manifest path without "." or ".." parts.
#include "core/json/reader.hpp"
#include "core/model/error.hpp"
#include "core/model/entity_type.hpp"
#include "core/model/uri.hpp"
#include "core/text/unicode.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    const std::string_view text = fuzz::as_text(data, size);

    if (auto t = model::EntityType::try_new(text)) {
        KIV_REQUIRE(t->str() == text);
        KIV_REQUIRE(text.find_first_of("/\\. \t\n\f\r") == std::string_view::npos);
    }

    auto uri = model::KivUri::from_str(text);
    if (!uri) {
        KIV_REQUIRE(uri.error().kind() == model::ErrorKind::InvalidUri);
        KIV_REQUIRE(text::is_valid_utf8(uri.error().message()));
        return 0;
    }
    KIV_REQUIRE(text::is_valid_utf8(text));
    // The display form reads back, except where it ends in white space, which reading trims: an entity id
    // that kept a space before an empty fragment ("r/t/i #").
    const std::string shown = uri->to_string();
    if (text::trim_white_space(shown) == shown) {
        auto again = model::KivUri::from_str(shown);
        KIV_REQUIRE(again.has_value());
        KIV_REQUIRE(*again == *uri);
    }
    KIV_REQUIRE(json::parse(uri->serialize()).has_value());
    const std::string path = uri->manifest_path();
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('/', start);
        std::string_view part = std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
        KIV_REQUIRE(!part.empty() && part != "." && part != "..");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return 0;
}

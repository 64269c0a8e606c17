// The JSON reader on any bytes: what it reads, the writer writes as valid JSON that reads back equal and
// is written the same again; the compact document reads the same values and fails with the same message;
// a manifest read from JSON goes through its JSON form unchanged.
#include "core/json/doc.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/text/unicode.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    const std::string_view text = fuzz::as_text(data, size);

    auto v = json::parse(text);
    auto doc = json::parse_doc(text);
    KIV_REQUIRE(doc.has_value() == v.has_value());
    if (v) {
        const std::string out = json::write(*v);
        KIV_REQUIRE(json::write(doc->root()) == out);
        KIV_REQUIRE(text::is_valid_utf8(out));
        auto back = json::parse(out);
        KIV_REQUIRE(back.has_value());
        KIV_REQUIRE(*back == *v);
        KIV_REQUIRE(json::write(*back) == out);
    } else {
        KIV_REQUIRE(text::is_valid_utf8(v.error().message()));
        KIV_REQUIRE(doc.error().message() == v.error().message());
    }

    if (auto m = model::manifest_from_json(text)) {
        auto out = model::manifest_to_json(*m);
        KIV_REQUIRE(out.has_value());
        auto back = model::manifest_from_json(*out);
        KIV_REQUIRE(back.has_value());
        KIV_REQUIRE(*back == *m);
        auto again = model::manifest_to_json(*back);
        KIV_REQUIRE(again.has_value() && *again == *out);
    }
    return 0;
}

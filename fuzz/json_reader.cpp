// The JSON reader on any bytes: what it reads, the writer writes as valid JSON that reads back equal and
// is written the same again; the compact document reads the same values and fails with the same message;
// a manifest read from JSON goes through its JSON form unchanged, and edited the quick way as the full way.
#include "core/json/doc.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/model/manifest_edit.hpp"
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

    // The compact copy writes what the writer writes for what the reader reads (or refuses a repeated
    // key), and refuses what the reader refuses alike, with or without an output.
    {
        auto value = json::parse(text);
        json::Decoder d(text);
        std::string copy;
        auto r = d.read_compact(&copy);
        if (r) r = d.finish();
        json::Decoder check(text);
        auto only = check.read_compact(nullptr);
        if (only) only = check.finish();
        KIV_REQUIRE(r.has_value() == only.has_value());
        if (r) KIV_REQUIRE(value.has_value() && copy == json::write(*value));
        // Up to a repeated key both read alike.
        if (!value) KIV_REQUIRE(!r);
        if (!value && !r.error().description.starts_with("duplicate entry"))
            KIV_REQUIRE(r.error().message() == value.error().message());
        if (!r) KIV_REQUIRE(only.error().message() == r.error().message());
    }

    // The manifest readers that keep the open values as JSON text or not at all agree with the one that
    // keeps them as values.
    {
        auto full = model::manifest_from_json(text);
        auto kept = model::json_manifest_from_json(text);
        auto checked = model::checked_manifest_from_json(text);
        KIV_REQUIRE(full.has_value() == kept.has_value() && full.has_value() == checked.has_value());
        if (full) {
            KIV_REQUIRE(model::manifest_to_json(*full) == model::manifest_to_json(*kept));
        } else {
            KIV_REQUIRE(kept.error().message() == full.error().message());
            KIV_REQUIRE(checked.error().message() == full.error().message());
        }
    }

    // An edit the quick way takes writes what the full way writes.
    {
        using Edit = model::ManifestEdit;
        const std::expected<std::string, json::Error> entry = std::string("[1,\"x\"]");
        for (const Edit& edit : {Edit{Edit::Kind::SetProperty, "k", &entry}, Edit{Edit::Kind::AddReference, "", &entry},
                                 Edit{Edit::Kind::BumpVersion, {}, nullptr}}) {
            if (auto quick = model::quick_manifest_edit(text, edit)) {
                auto full = model::full_manifest_edit(text, edit);
                KIV_REQUIRE(full.has_value() && *full == *quick);
            }
        }
    }
    return 0;
}

// The YAML readers on any bytes: a manifest they read is emitted as text that reads back equal and is
// emitted the same again; likewise any YAML value.
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/model/manifest_yaml_read.hpp"
#include "core/yaml/emitter.hpp"
#include "core/yaml/reader.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    const std::string_view text = fuzz::as_text(data, size);

    if (auto m = model::manifest_from_yaml_text(text)) {
        auto out = m->to_yaml();
        KIV_REQUIRE(out.has_value());
        auto back = model::manifest_from_yaml_text(*out);
        KIV_REQUIRE(back.has_value());
        KIV_REQUIRE(*back == *m);
        KIV_REQUIRE(back->to_yaml() == out);
        (void)m->to_json_value();
    }

    if (auto v = yaml::read_value(text)) {
        auto out = yaml::emit(*v);
        if (out) {
            auto back = yaml::read_value(*out);
            KIV_REQUIRE(back.has_value());
            KIV_REQUIRE(*back == *v);
            KIV_REQUIRE(yaml::emit(*back) == out);
        }
    }
    return 0;
}

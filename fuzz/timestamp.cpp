// RFC 3339 reading on any bytes: an instant read is written in both forms as texts that read back to it.
#include "core/model/timestamp.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    auto t = model::parse_rfc3339(fuzz::as_text(data, size));
    if (!t) return 0;
    for (const std::string& written : {model::format_rfc3339_z(*t), model::format_rfc3339_offset(*t)}) {
        auto back = model::parse_rfc3339(written);
        KIV_REQUIRE(back.has_value());
        KIV_REQUIRE(*back == *t);
    }
    return 0;
}

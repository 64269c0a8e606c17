// The TOML reader of provider.toml and remotes.toml on any bytes: a text it refuses gets a parse error that
// says where; a text it reads is UTF-8, reads the same with a line break appended, and its string entries,
// written by our writer, read back equal.
#include "core/model/error.hpp"
#include "core/repo/toml/table.hpp"
#include "core/text/unicode.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv;
    const std::string_view text = fuzz::as_text(data, size);

    auto read = repo::read_toml_top_level(text);
    if (!read) {
        KIV_REQUIRE(read.error().kind() == model::ErrorKind::Vcs);
        KIV_REQUIRE(read.error().message().starts_with("VCS error: TOML parse error at line "));
        KIV_REQUIRE(text::is_valid_utf8(read.error().message()));
        return 0;
    }
    KIV_REQUIRE(text::is_valid_utf8(text));

    // The end of a valid text is the end of a line.
    auto again = repo::read_toml_top_level(std::string(text) + "\n");
    KIV_REQUIRE(again.has_value());
    KIV_REQUIRE(*again == *read);

    std::map<std::string, std::string> strings;
    for (const auto& [key, value] : *read) {
        KIV_REQUIRE(text::is_valid_utf8(key));
        if (value) {
            KIV_REQUIRE(text::is_valid_utf8(*value));
            strings.emplace(key, *value);
        }
    }
    auto written = repo::write_toml_string_table(strings);
    KIV_REQUIRE(written.has_value());
    auto back = repo::read_toml_top_level(*written);
    KIV_REQUIRE(back.has_value());
    KIV_REQUIRE(back->size() == strings.size());
    for (const auto& [key, value] : strings) KIV_REQUIRE(back->at(key) == value);
    return 0;
}

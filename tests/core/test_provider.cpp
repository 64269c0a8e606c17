// provider.toml as the provider module and VeskBackend::from_env read it, the kiv home rules, and the order
// in which from_env picks its source.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/repo/provider.hpp"
#include "core/repo/vcs_vesk.hpp"
#include "core/repo/vesk_config.hpp"
#include "tests/core/vesk_test_support.hpp"

namespace kiv::repo {
namespace {

using namespace provider;
using test::VeskSandbox;

// parse_from_str ignores letter case, so "LoCaL" and "REMOTE" are accepted, and it takes the cloud
// type as "tessaly-cloud" or "TessalyCloud". It does no trimming and no separator folding. So a
// leading space, an underscore for the hyphen, the empty string and a name with non-ASCII bytes
// are all refused.
TEST(ProviderType, ParseFromStr) {
    const std::vector<std::pair<std::string, std::optional<ProviderType>>> cases = {
        {"local", ProviderType::Local},          {"LoCaL", ProviderType::Local},
        {"tessaly-cloud", ProviderType::TessalyCloud}, {"TessalyCloud", ProviderType::TessalyCloud},
        {"REMOTE", ProviderType::Remote},        {" local", std::nullopt},
        {"tessaly_cloud", std::nullopt},         {"", std::nullopt},
        {"r\xC3\xA9mote", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto r = ProviderType::parse_from_str(text);
        if (expected) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, *expected);
        } else {
            ASSERT_FALSE(r.has_value());
            // The error echoes the input exactly as given, so for the empty case it ends right
            // after the colon and space.
            EXPECT_EQ(r.error().message(), "Unknown provider type: " + text);
        }
    }
}

// ProviderConfig::parse and ProviderConfigToml::parse are held to one table, so the two readers
// must agree on every success, failure and field. Only top-level keys count: a [provider] table is
// neither read nor rejected, even when its provider_type has the wrong type.
TEST(ProviderConfig, ReadsTheThreeKeysFromTheTopLevelOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<ProviderConfig> expected;
    };
    // provider_type is required and must be a string, and workspace_id must be a string when
    // present. Unknown keys such as port are ignored, and text that is not TOML fails.
    const std::vector<Case> cases = {
        {"all three", "provider_type = \"remote\"\nremote_url = \"vesk://h:1\"\nworkspace_id = \"w\"\n",
         ProviderConfig{"remote", "vesk://h:1", "w"}},
        {"others ignored", "provider_type = \"local\"\nport = 5\n[provider]\nprovider_type = 3\n",
         ProviderConfig{"local", std::nullopt, std::nullopt}},
        {"only inside [provider]", "[provider]\nprovider_type = \"local\"\n", std::nullopt},
        {"no type", "remote_url = \"vesk://h\"\n", std::nullopt},
        {"type not a string", "provider_type = 1\n", std::nullopt},
        {"workspace not a string", "provider_type = \"remote\"\nworkspace_id = 7\n", std::nullopt},
        {"not TOML", "provider_type = \n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ProviderConfig::parse(c.text);
        auto t = ProviderConfigToml::parse(c.text);
        // Both readers' success is asserted before any field is read, so a mismatch stops the test
        // instead of dereferencing an empty result.
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        ASSERT_EQ(t.has_value(), c.expected.has_value());
        if (!c.expected) continue;
        EXPECT_EQ(r->provider_type, c.expected->provider_type);
        EXPECT_EQ(r->remote_url, c.expected->remote_url);
        EXPECT_EQ(r->workspace_id, c.expected->workspace_id);
        EXPECT_EQ(t->provider_type, c.expected->provider_type);
        EXPECT_EQ(t->remote_url, c.expected->remote_url);
        EXPECT_EQ(t->workspace_id, c.expected->workspace_id);
    }
}

TEST(ProviderConfig, ValidateMessages) {
    const std::string remote_url_missing =
        "Remote provider requires 'remote_url' in provider.toml. Add remote_url = \"vesk://host:port\" to the "
        "[provider] section, or reconfigure with 'kiv init'.";
    const std::string workspace_missing =
        "Remote provider requires 'workspace_id' in provider.toml. Add workspace_id = \"your-workspace\" to the "
        "[provider] section, or reconfigure with 'kiv init'.";
    auto bad_url = [](const std::string& url) {
        return "Invalid remote_url '" + url +
               "' in provider.toml. URL must start with 'vesk://' or 'vesks://'. Example: vesk://localhost:41337";
    };
    struct Case {
        ProviderConfig config;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {{"local", std::nullopt, std::nullopt}, std::nullopt},
        {{"Tessaly-Cloud", std::string("ftp://ignored"), std::nullopt}, std::nullopt},
        {{"remote", std::string("vesk://h:1"), std::string("w")}, std::nullopt},
        {{"Remote", std::string("vesks://"), std::string("")}, std::nullopt},
        {{"remote", std::string(""), std::string("w")}, bad_url("")},
        {{"remote", std::nullopt, std::nullopt}, remote_url_missing},
        {{"remote", std::string("VESK://h"), std::nullopt}, workspace_missing},
        {{"remote", std::string("VESK://h"), std::string("w")}, bad_url("VESK://h")},
        {{"remote", std::string("vesk:/h"), std::string("w")}, bad_url("vesk:/h")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.provider_type + " " + c.config.remote_url.value_or("-"));
        auto r = c.config.validate();
        if (!c.message) {
            // gtest evaluates the streamed text only when the expectation fails, so r.error() is
            // read only when r holds an error.
            EXPECT_TRUE(r.has_value()) << r.error().message();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), *c.message);
        }
    }

    // An unknown type fails with a two-entry chain: the outer message naming provider.toml and the
    // valid types, then the parse_from_str error it wraps.
    auto unknown = ProviderConfig{"cloud", std::nullopt, std::nullopt}.validate();
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().chain(),
              (std::vector<std::string>{"Invalid provider_type 'cloud' in provider.toml. Expected one of: 'local', "
                                        "'tessaly-cloud', 'remote'. Fix the file at the KIV home directory or run "
                                        "'kiv init' to reconfigure.",
                                        "Unknown provider type: cloud"}));
}

// is_debug_enabled accepts KIV_DEBUG values 1, yes and true in any letter case, with no trimming.
// A padded "1" is off, as are "on", "0", "no", the empty string and an unset variable.
TEST(ProviderConfig, DebugModeAndItsEvents) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false}, {"1", true},   {"YES", true},  {"True", true}, {"0", false},
        {"no", false},         {" 1", false}, {"1 ", false}, {"on", false},  {"", false},
    };
    for (const auto& [value, on] : cases) {
        SCOPED_TRACE(value.value_or("<unset>"));
        test::EnvGuard env;
        if (value) env.set("KIV_DEBUG", *value);
        else env.unset("KIV_DEBUG");
        EXPECT_EQ(is_debug_enabled(), on);
    }

    test::EnvGuard env;
    env.set("KIV_DEBUG", "yes");
    // With debug on, validate emits three events in this order: start, per-type result, success.
    // The type is echoed in the caller's spelling, here LOCAL.
    test::EventCapture events;
    ASSERT_TRUE((ProviderConfig{"LOCAL", std::nullopt, std::nullopt}.validate().has_value()));
    std::vector<std::string> messages;
    for (const auto& e : events.events) messages.push_back(e.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"KIV debug mode: Validating provider config for type: LOCAL",
                                                  "Local provider config validated (no additional fields required)",
                                                  "KIV debug mode: Provider config validation successful for type: LOCAL"}));
}

// version_control_configured is true only when provider.toml exists in the directory, parses at
// the top level and validates. "tessalycloud" passes because type matching ignores case and
// "TessalyCloud" is a cloud spelling. Remote without workspace_id, a type only inside [provider],
// an unknown type and a file with a stray non-text byte give false.
TEST(ProviderConfig, VersionControlConfigured) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false},
        {"provider_type = \"local\"\n", true},
        {"provider_type = \"tessalycloud\"\n", true},
        {"provider_type = \"remote\"\nremote_url = \"vesk://h\"\n", false},
        {"provider_type = \"remote\"\nremote_url = \"vesk://h\"\nworkspace_id = \"w\"\n", true},
        {"[provider]\nprovider_type = \"local\"\n", false},
        {"provider_type = \"nope\"\n", false},
        {"provider_type = \"local\"\xFF\n", false},
    };
    for (const auto& [content, expected] : cases) {
        SCOPED_TRACE(content.value_or("<no file>"));
        // A fresh sandbox per case keeps one case's provider.toml from being seen by the next.
        VeskSandbox box;
        if (content) test::write_text(box.dir + "/provider.toml", *content);
        EXPECT_EQ(version_control_configured(box.dir), expected);
    }
}

// With KIV_DIR unset the home is HOME/.kiv, else USERPROFILE/.kiv, else ./.kiv, and HOME wins when
// both are set. A leading "~" becomes that home (or ".") plus "/", then the rest with its leading
// slashes dropped. So "~//kivs" gives "/h/kivs" and "~" gives "/h/". Other values, even empty or
// with a later "~", are returned unchanged.
TEST(VeskConfig, KivHomeRules) {
    struct Case {
        std::optional<std::string> kiv_dir, home, userprofile;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "/h", "/u", "/h/.kiv"},
        {std::nullopt, std::nullopt, "/u", "/u/.kiv"},
        {std::nullopt, std::nullopt, std::nullopt, "./.kiv"},
        {"~", "/h", std::nullopt, "/h/"},
        {"~", std::nullopt, "/u", "/u/"},
        {"~", std::nullopt, std::nullopt, "./"},
        {"~//kivs", "/h", std::nullopt, "/h/kivs"},
        {"~other", "/h", std::nullopt, "/h/other"},
        {"/abs/k", "/h", std::nullopt, "/abs/k"},
        {"rel/k", "/h", std::nullopt, "rel/k"},
        {"", "/h", std::nullopt, ""},
        {"/k/~", "/h", std::nullopt, "/k/~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kiv_dir.value_or("<unset>"));
        test::EnvGuard env;
        for (auto [name, value] : {std::pair{"KIV_DIR", c.kiv_dir}, {"HOME", c.home}, {"USERPROFILE", c.userprofile}}) {
            if (value) env.set(name, *value);
            else env.unset(name);
        }
        EXPECT_EQ(kiv_home_dir(), c.expected);
    }
}

TEST(VeskConfig, TessalyCloudHostIsASetting) {
    test::EnvGuard env;
    env.unset("KIV_TESSALY_CLOUD_HOST");
    EXPECT_EQ(tessaly_cloud_url_base(), "grpcs://" + std::string(DEFAULT_TESSALY_CLOUD_HOST));
    env.set("KIV_TESSALY_CLOUD_HOST", "cloud.example:8443");
    EXPECT_EQ(tessaly_cloud_url_base(), "grpcs://cloud.example:8443");
}

TEST(VeskFromEnv, SourcesInOrder) {
    const std::string local = "provider_type = \"local\"\n";
    const std::string cloud = "provider_type = \"tessaly-cloud\"\nworkspace_id = \"cw\"\nremote_url = \"vesk://ignored\"\n";
    const std::string remote = "provider_type = \"remote\"\nremote_url = \"VESK://r:9\"\nworkspace_id = \"rw\"\n";
    const std::string remote_no_ws = "provider_type = \"remote\"\nremote_url = \"vesk://r:9\"\n";
    const std::string cloud_url = tessaly_cloud_url_base();
    const std::string def = "vesk://localhost:41337";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;  // set in the sandbox
        std::optional<std::string> init_file, home_file;         // provider.toml in KIV_INIT_BASE_DIR / kiv home
        std::string url, workspace, event;
    };
    // The init file's type must be exactly "local", "remote" or "tessaly-cloud", and remote needs
    // a workspace_id but not a checked scheme. A file failing this, or not parsing at the top
    // level, is passed over. In the home file, cloud without a workspace keeps "default", remote
    // without one gives the defaults, and an unrecognised spelling such as "tessalycloud" adds a
    // warning first.
    const std::vector<Case> cases = {
        {"defaults", {}, std::nullopt, std::nullopt, def, "default", "VeskBackend::from_env using defaults"},
        {"only the workspace variable, files ignored", {{"KIV_WORKSPACE_ID", ""}}, remote, remote, def, "",
         "VeskBackend::from_env using environment variables (override)"},
        {"empty URL variable", {{"KIV_VESK_URL_BASE", ""}}, std::nullopt, remote, "", "default",
         "VeskBackend::from_env using environment variables (override)"},
        {"both variables", {{"KIV_VESK_URL_BASE", "u"}, {"KIV_WORKSPACE_ID", "w"}}, std::nullopt, std::nullopt, "u", "w",
         "VeskBackend::from_env using environment variables (override)"},
        {"init dir local", {}, local, remote, def, "default", "VeskBackend::from_env using local provider from KIV_INIT_BASE_DIR"},
        {"init dir remote, scheme not checked", {}, remote, local, "VESK://r:9", "rw",
         "VeskBackend::from_env using remote provider from KIV_INIT_BASE_DIR"},
        {"init dir cloud", {}, cloud, local, cloud_url, "cw",
         "VeskBackend::from_env using tessaly-cloud provider from KIV_INIT_BASE_DIR"},
        {"init dir Remote with a capital is passed over", {}, "provider_type = \"Remote\"\nremote_url = \"vesk://x\"\n"
                                                              "workspace_id = \"x\"\n",
         cloud, cloud_url, "cw", "VeskBackend::from_env using tessaly-cloud provider configuration"},
        {"init dir remote without workspace is passed over", {}, remote_no_ws, local, def, "default",
         "VeskBackend::from_env using local provider configuration"},
        {"init dir unparsable is passed over", {}, "[provider]\nprovider_type = \"local\"\n", remote, "VESK://r:9", "rw",
         "VeskBackend::from_env using remote provider configuration"},
        {"home cloud without workspace", {}, std::nullopt, "provider_type = \"tessaly-cloud\"\n", cloud_url, "default",
         "VeskBackend::from_env using tessaly-cloud provider configuration"},
        {"home remote without workspace gives defaults", {}, std::nullopt, remote_no_ws, def, "default",
         "VeskBackend::from_env using defaults"},
        {"home unknown type", {}, std::nullopt, "provider_type = \"tessalycloud\"\n", def, "default",
         "Unknown provider type, falling back to defaults"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VeskSandbox box;
        for (const auto& [name, value] : c.env) box.env.set(name, value);
        if (c.init_file) {
            test::write_text(box.dir + "/init/provider.toml", *c.init_file);
            // The variable is set only when a case has an init file, so the other cases run with
            // it absent.
            box.env.set("KIV_INIT_BASE_DIR", box.dir + "/init");
        }
        // The cases that read home_file rely on box.dir/kiv being the kiv home inside the sandbox.
        if (c.home_file) test::write_text(box.dir + "/kiv/provider.toml", *c.home_file);
        test::EventCapture events;
        const VeskBackend b = VeskBackend::from_env(ServerStart::Never);
        EXPECT_EQ(b.url_base(), c.url);
        EXPECT_EQ(b.workspace_id(), c.workspace);
        ASSERT_FALSE(events.events.empty());
        const auto& first = events.events.front();
        EXPECT_EQ(first.level, text::Level::Debug);
        EXPECT_EQ(first.message, c.event);
        // An unknown type is the one path with two events: the warning carrying provider_type,
        // then the ordinary defaults event.
        if (first.message.starts_with("Unknown")) {
            EXPECT_EQ(first.fields.at("provider_type"), "tessalycloud");
            ASSERT_EQ(events.events.size(), 2u);
            EXPECT_EQ(events.events[1].message, "VeskBackend::from_env using defaults");
        } else {
            EXPECT_EQ(events.events.size(), 1u);
            EXPECT_EQ(first.fields.at("url_base"), c.url);
            EXPECT_EQ(first.fields.at("workspace_id"), c.workspace);
        }
    }
}

// The first call uses HOME as the sandbox sets it, so "~//kivs" must resolve to box.dir/home/kivs.
// The second call removes HOME and reaches the same file through USERPROFILE.
TEST(VeskFromEnv, KivHomeFollowsTheTildeRule) {
    VeskSandbox box;
    test::write_text(box.dir + "/home/kivs/provider.toml", "provider_type = \"tessaly-cloud\"\nworkspace_id = \"t\"\n");
    box.env.set("KIV_DIR", "~//kivs");
    EXPECT_EQ(VeskBackend::from_env(ServerStart::Never).workspace_id(), "t");
    box.env.unset("HOME");
    box.env.set("USERPROFILE", box.dir + "/home");
    EXPECT_EQ(VeskBackend::from_env(ServerStart::Never).workspace_id(), "t");

    // Unset KIV_DIR and no home at all: .kiv of the current directory.
    box.env.unset("KIV_DIR");
    box.env.unset("USERPROFILE");
    test::write_text(box.dir + "/cwd/.kiv/provider.toml", "provider_type = \"tessaly-cloud\"\nworkspace_id = \"c\"\n");
    // With no home at all the kiv home is .kiv under the current directory, so the process moves
    // into box.dir/cwd for one call.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(box.dir + "/cwd");
    const std::string ws = VeskBackend::from_env(ServerStart::Never).workspace_id();
    // The result is held in ws so the old working directory is back before anything is checked.
    std::filesystem::current_path(old);
    EXPECT_EQ(ws, "c");
}

}  // namespace
}  // namespace kiv::repo

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/events.hpp"

using namespace kiv;

TEST(Events, AStoredEventKeepsItsFields) {
    std::vector<text::Event> kept;
    text::set_event_sink([&](const text::Event& e) { kept.push_back(e); });
    {
        // Texts that live only for the call: a sink that keeps the event must not keep views of them.
        std::string path = "entities/" + std::string(64, 'x') + ".yaml";
        text::emit(text::Level::Info, "wrote manifest", {{"path", path}, {"duration_ms", std::to_string(12)}});
        path.assign(path.size(), '?');
    }
    text::set_event_sink({});
    text::emit(text::Level::Error, "dropped: no sink", {{"path", "p"}});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].level, text::Level::Info);
    EXPECT_EQ(kept[0].message, "wrote manifest");
    const std::vector<text::Field> want{{"path", "entities/" + std::string(64, 'x') + ".yaml"}, {"duration_ms", "12"}};
    EXPECT_EQ(kept[0].fields, want);
    EXPECT_FALSE(text::events_wanted());
}

// Diagnostic events: a level, a message and named fields. They are dropped unless a sink is installed
// (tests install one to see them); nothing the system does depends on them.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::text {

enum class Level { Error, Warn, Info, Debug };

// A named field. It owns its texts, so a sink may keep events after the call that sent them.
struct Field {
    Field(std::string_view field_name, std::string_view field_value) : name(field_name), value(field_value) {}
    std::string name;
    std::string value;
    friend bool operator==(const Field&, const Field&) = default;
};

struct Event {
    Level level;
    std::string message;
    std::vector<Field> fields;
};

using EventSink = std::function<void(const Event&)>;

// Installs the sink for the whole process (an empty one drops events again). Not thread-safe: set it
// before the work whose events it should see.
void set_event_sink(EventSink sink);

// True when a sink is installed, so callers can skip building a message nobody reads.
bool events_wanted();

// emit(Level::Info, "message", {{"path", path}, {"entity_type", type}}); the fields are copied only when
// a sink is installed.
void emit(Level level, std::string message, std::initializer_list<Field> fields = {});

}  // namespace kiv::text

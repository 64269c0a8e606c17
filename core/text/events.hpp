// Diagnostic events: a level, a message and named fields. They are dropped unless a sink is installed
// (tests install one to see them); nothing the system does depends on them.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kiv::text {

enum class Level { Error, Warn, Info, Debug };

struct Field {
    std::string_view name;
    std::string_view value;
};

struct Event {
    Level level;
    std::string message;
    std::initializer_list<Field> fields;
};

using EventSink = std::function<void(const Event&)>;

// Installs the sink for the whole process (an empty one drops events again). Not thread-safe: set it
// before the work whose events it should see.
void set_event_sink(EventSink sink);

// True when a sink is installed, so callers can skip building a message nobody reads.
bool events_wanted();

void emit(Level level, std::string message, std::initializer_list<Field> fields = {});

}  // namespace kiv::text

/*
 * Holds the one process-wide sink in a function-local static; emit builds and sends an event only
 * while that sink is non-empty.
 */
#include "core/text/events.hpp"

namespace kiv::text {

namespace {

EventSink& sink() {
    static EventSink s;
    return s;
}

}  // namespace

void set_event_sink(EventSink s) { sink() = std::move(s); }

bool events_wanted() { return static_cast<bool>(sink()); }

void emit(Level level, std::string message, std::initializer_list<Field> fields) {
    if (auto& s = sink()) s(Event{level, std::move(message), std::vector<Field>(fields)});
}

}  // namespace kiv::text

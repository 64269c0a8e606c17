#include "core/repo/server_hook.hpp"

namespace kiv::repo {

// The server manager is not wired in yet: nothing to start.
void start_server_if_in_runtime() {}

}  // namespace kiv::repo

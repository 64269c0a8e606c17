// The one place where building a Vesk backend may start the local Vesk server: only when the caller allows
// it and KIV_DIR is set; the outcome is dropped. A start can wait for half a minute, so only a caller running
// inside an asynchronous runtime, where that wait is its own, allows it. The Python module never does: it
// never starts, checks or stops the server.
#pragma once

namespace kiv::repo {

enum class ServerStart { Never, Allowed };

void start_server_if_allowed(ServerStart start);

}  // namespace kiv::repo

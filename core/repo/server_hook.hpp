// The one place where building a Vesk backend may start the local Vesk server: only when KIV_DIR is set and
// the calling thread is inside an asynchronous runtime's context; the outcome is dropped. Python callers are
// never inside one, so the module never starts, checks or stops the server.
#pragma once

namespace kiv::repo {

void start_server_if_in_runtime();

}  // namespace kiv::repo

#include "core/repo/server_hook.hpp"

#include <utility>

#include "core/os/env.hpp"
#include "core/repo/server/server_manager.hpp"

namespace kiv::repo {

void start_server_if_allowed(ServerStart start) {
    if (start != ServerStart::Allowed) return;
    // Taken exactly as given: no "~" expansion and no default home, unlike the backend's own kiv home.
    auto kiv_dir = os::env_text("KIV_DIR");
    if (!kiv_dir) return;
    server::ServerManager manager{.kiv_dir = std::move(*kiv_dir)};
    // The backend goes on whatever happened; the outcome matters to nobody here.
    (void)manager.ensure_running();
}

}  // namespace kiv::repo

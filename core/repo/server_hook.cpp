#include "core/repo/server_hook.hpp"

#include <cstdlib>

#include "core/os/runtime_context.hpp"
#include "core/repo/server/server_manager.hpp"
#include "core/text/unicode.hpp"

namespace kiv::repo {

void start_server_if_in_runtime() {
    if (!os::in_runtime_context()) return;
    // Taken exactly as given: no "~" expansion and no default home, unlike the backend's own kiv home.
    const char* kiv_dir = std::getenv("KIV_DIR");
    if (kiv_dir == nullptr || !text::is_valid_utf8(kiv_dir)) return;
    server::ServerManager manager{.kiv_dir = kiv_dir};
    // The backend goes on whatever happened; the outcome matters to nobody here.
    (void)manager.ensure_running();
}

}  // namespace kiv::repo

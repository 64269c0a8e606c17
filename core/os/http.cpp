/*
 * Hands out owned easy handles; call_once makes concurrent first callers wait until the global
 * set-up has finished.
 */
#include "core/os/http.hpp"

#include <mutex>

namespace kiv::os {

HttpHandle new_http_handle() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return HttpHandle(curl_easy_init());
}

}  // namespace kiv::os

// The media store: its settings, and ingestion with the interpreter lock released.
#include <cxxabi.h>

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "core/json/writer.hpp"
#include "core/storage/engine.hpp"
#include "core/text/unicode.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding {

PyObject* fn::storage_config(const Args&) {
    auto engine = storage::get_engine();
    if (!engine) return map_storage_error(engine.error().message());
    const storage::StorageEngine& e = **engine;
    std::string out = "{\"backend\":";
    json::write_string(out, storage::to_string(e.backend()));
    out += ",\"base_dir\":";
    json::write_string(out, text::decode_lossy(e.base_dir()));
    out += ",\"assets_prefix\":";
    json::write_string(out, e.assets_prefix());
    out += ",\"bucket\":";
    json::write_string(out, e.bucket());
    out += '}';
    return json_result(out);
}

PyObject* fn::ingest_media(const Args& a) {
    // The bytes are used with the lock released: an exact `bytes` argument is read in place (immutable, held
    // by the caller for the whole call); a bytearray or memoryview, which another thread could change
    // meanwhile, is copied here, with the lock still held.
    const UnlockedBytes bytes = a.data_unlocked(0);
    const storage::Bytes data = bytes.view;
    const std::string& format = a.text(1);
    auto engine = storage::get_engine();
    if (!engine) return map_storage_error(engine.error().message());

    std::optional<std::expected<std::string, storage::StorageError>> outcome;
    std::string runtime_failure;
    std::exception_ptr escaped;
    Py_BEGIN_ALLOW_THREADS
    try {
        auto runtime = storage::Runtime::process();
        if (runtime) {
            outcome = (*engine)->ingest_media(data, format, *runtime);
        } else {
            runtime_failure = runtime.error().payload();
        }
    } catch (const abi::__forced_unwind&) {
        throw;  // the thread is being ended: let it unwind
    } catch (...) {
        escaped = std::current_exception();  // raised below, with the lock held again
    }
    Py_END_ALLOW_THREADS
    if (escaped) std::rethrow_exception(escaped);
    if (!outcome)
        return raise_internal("the asynchronous runtime for kiv-sdk-py could not be created: " + runtime_failure);
    if (!*outcome) return map_storage_error(outcome->error().message());
    return text_result(**outcome);
}

}  // namespace kiv::binding

// Change and commit functions: building changes and commits, and checking a commit's identifier.

#include "core/model/commit.hpp"
#include "python/binding/bodies.hpp"

namespace kiv::binding {

using model::Commit;
using model::commit::Change;

// Argument 2 (the optional old_value) comes before argument 1 (new_value) in this call, unlike the
// row's parameter order.
PyObject* fn::change_set(const Args& a) {
    return json_result(Change::set(a.text(0), a.opt_text(2), a.text(1)).to_json());
}

PyObject* fn::change_delete(const Args& a) {
    return json_result(Change::remove_value(a.text(0), a.text(1)).to_json());
}

PyObject* fn::change_append(const Args& a) {
    return json_result(Change::append(a.text(0), a.text(1)).to_json());
}

// The changes text is parsed first, so a malformed changes_json raises before any commit is built.
PyObject* fn::commit_new(const Args& a) {
    auto changes = model::commit::changes_from_json(a.text(3));
    if (!changes) return map_error(changes.error());
    // parent (argument 4, optional) leads, followed by author, message and manifest_hash.
    const Commit c = Commit::create(a.opt_text(4), a.text(0), a.text(1), a.text(2), std::move(*changes));
    return json_result(c.to_json());
}

PyObject* fn::commit_verify_id(const Args& a) {
    auto c = model::commit_from_json(a.text(0));
    if (!c) return map_error(c.error());
    return bool_result(c->verify_id());
}

}  // namespace kiv::binding

// The body of every row of the function table, grouped by the file that defines it. Declaring a body here
// costs nothing until the table names it, so every row's body is declared up front: to add one, define it
// in its group file and point its row in module.cpp at it.
#pragma once

#include "python/binding/binding.hpp"

namespace kiv::binding::fn {

// uri.cpp
PyObject* parse_uri(const Args&);
PyObject* uri_new(const Args&);
PyObject* uri_identity(const Args&);
PyObject* uri_manifest_path(const Args&);
PyObject* uri_format(const Args&);
PyObject* entity_type_parse(const Args&);
PyObject* entity_type_directory_name(const Args&);
PyObject* version(const Args&);

// manifest.cpp
PyObject* parse_manifest(const Args&);
PyObject* manifest_new(const Args&);
PyObject* manifest_to_yaml(const Args&);
PyObject* manifest_from_yaml(const Args&);
PyObject* manifest_content_hash(const Args&);
PyObject* manifest_set_property(const Args&);
PyObject* manifest_add_reference(const Args&);
PyObject* manifest_set_representation(const Args&);
PyObject* manifest_bump_version(const Args&);

// content.cpp
PyObject* content_hash_from_bytes(const Args&);
PyObject* content_hash_from_string(const Args&);
PyObject* content_hash_parse(const Args&);
PyObject* content_hash_verify(const Args&);
PyObject* content_hash_hex_digest(const Args&);

// commit.cpp
PyObject* change_set(const Args&);
PyObject* change_delete(const Args&);
PyObject* change_append(const Args&);
PyObject* commit_new(const Args&);
PyObject* commit_verify_id(const Args&);

// repo.cpp
PyObject* entity_type_list(const Args&);
PyObject* repo_init(const Args&);
PyObject* repo_open(const Args&);
PyObject* repo_create_entity(const Args&);
PyObject* repo_read_manifest(const Args&);
PyObject* repo_read_manifest_at_ref(const Args&);
PyObject* repo_write_manifest(const Args&);
PyObject* repo_commit_manifest(const Args&);
PyObject* repo_delete_entity(const Args&);
PyObject* repo_history(const Args&);
PyObject* repo_list_entities(const Args&);
PyObject* repo_create_branch(const Args&);
PyObject* repo_switch_branch(const Args&);
PyObject* repo_list_branches(const Args&);
PyObject* repo_head_hash(const Args&);
PyObject* repo_revert_commit(const Args&);
PyObject* repo_add_remote(const Args&);
PyObject* repo_remove_remote(const Args&);
PyObject* repo_list_remotes(const Args&);
PyObject* repo_push(const Args&);
PyObject* repo_pull(const Args&);
PyObject* vesk_clone(const Args&);

// resolve.cpp
PyObject* resolve(const Args&);
PyObject* resolve_with_options(const Args&);
PyObject* resolve_query(const Args&);
PyObject* list_repositories(const Args&);

// schema.cpp
PyObject* manifest_schema_json(const Args&);
PyObject* commit_schema_json(const Args&);
PyObject* validate_manifest(const Args&);
PyObject* validate_commit(const Args&);

// merge.cpp
PyObject* merge_merge(const Args&);
PyObject* merge_diff(const Args&);

// storage.cpp
PyObject* storage_config(const Args&);
PyObject* ingest_media(const Args&);

}  // namespace kiv::binding::fn

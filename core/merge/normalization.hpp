// Filling in what a version left out, so that the merge never reads a deleted key as a change.
#pragma once

#include "core/json/value.hpp"

namespace kiv::merge::normalization {

// target with every object key of reference that it lacks, through any depth of nested objects; no value
// target holds changes, and lists are not entered.
json::Value merge_missing(const json::Value& reference, const json::Value& target);

// The same, changing target in place (no copy of it).
void merge_missing_into(const json::Value& reference, json::Value& target);

}  // namespace kiv::merge::normalization

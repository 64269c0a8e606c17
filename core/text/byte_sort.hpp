// Sorting texts by their bytes, the order every listing of the system uses (entity types, entities,
// repositories).
#pragma once

#include <string>
#include <vector>

namespace kiv::text {

// Sorts ascending by the bytes of each text (unsigned), as a byte-wise comparison would.
void sort_bytewise(std::vector<std::string>& texts);

}  // namespace kiv::text

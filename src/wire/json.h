#pragma once
// Records from the content service are held as the decoded JSON objects, keys
// kept in the order they arrived.
#include <nlohmann/json.hpp>

namespace kirondo {
using Json = nlohmann::ordered_json;
}

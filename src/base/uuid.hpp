// Random identifiers made by the back end.
#pragma once
#include <string>

namespace lumora {

// A random version-4 UUID: 36 lower-case hexadecimal characters with hyphens.
std::string new_uuid_v4();

}  // namespace lumora

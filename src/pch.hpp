// Heavy headers that most translation units need; precompiled once per target.
#pragma once
#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

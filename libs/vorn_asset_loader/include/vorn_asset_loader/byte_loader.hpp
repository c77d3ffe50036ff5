#pragma once
// What one background load does with a path: the bytes, or the failure message.

#include <result/result.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn::asset_loader {

using ByteLoader = std::function<Result<std::vector<std::uint8_t>>(const std::string& path)>;

}  // namespace vorn::asset_loader

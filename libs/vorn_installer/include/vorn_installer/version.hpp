#pragma once
// The engine's version text, shared by --version, the pack facts and the pack export.

#include <string>

namespace vorn::installer {

inline constexpr const char* kEngineVersion = "0.1.0";
inline constexpr const char* kBuildCommit = "dev";
inline constexpr const char* kBuildDate = "unknown";

// "0.1.0 (dev unknown)"
std::string engine_version_string();

}  // namespace vorn::installer

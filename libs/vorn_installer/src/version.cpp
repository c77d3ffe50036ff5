#include "vorn_installer/version.hpp"

namespace vorn::installer {

std::string engine_version_string() {
    return std::string(kEngineVersion) + " (" + kBuildCommit + " " + kBuildDate + ")";
}

}  // namespace vorn::installer

#pragma once
// The help texts of pd; the usage text is also the source of the per-subcommand help.

#include <string_view>

namespace vorn::shell::pd_text {

extern const std::string_view kUsage, kShowHelp, kDiffHelp, kPushHelp, kWorldsHelp, kInstallHelp,
    kInstallLibHelp, kInstallAssetHelp;

}  // namespace vorn::shell::pd_text

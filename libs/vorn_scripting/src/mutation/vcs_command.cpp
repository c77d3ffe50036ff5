#include "vorn_scripting/vcs_command.hpp"

#include <array>

namespace vorn::scripting {

namespace vcs {

namespace {

template <class Variant>
struct NameTable;
template <class... K>
struct NameTable<std::variant<K...>> {
    static constexpr std::array<std::string_view, sizeof...(K)> names{K::kName...};
};

}  // namespace

std::string_view command_kind_name(std::size_t kind) {
    constexpr auto& names = NameTable<VcsPayload>::names;
    return kind < names.size() ? names[kind] : std::string_view();
}

}  // namespace vcs

VcsCommand::VcsCommand(const VcsCommand&) = default;
VcsCommand::VcsCommand(VcsCommand&&) noexcept = default;
VcsCommand& VcsCommand::operator=(const VcsCommand&) = default;
VcsCommand& VcsCommand::operator=(VcsCommand&&) noexcept = default;
VcsCommand::~VcsCommand() = default;

}  // namespace vorn::scripting

#include "vorn_scripting/vcs_command.hpp"

#include <array>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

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
// Both assignments through the constructors: the variant's own would add two more sets of
// functions over every kind to this file.
static_assert(std::is_nothrow_move_constructible_v<vcs::VcsPayload>);
VcsCommand& VcsCommand::operator=(const VcsCommand& other) {
    if (this != &other) *this = VcsCommand(other);
    return *this;
}
VcsCommand& VcsCommand::operator=(VcsCommand&& other) noexcept {
    if (this != &other) {
        std::destroy_at(&payload);
        ::new (static_cast<void*>(&payload)) vcs::VcsPayload(std::move(other.payload));
    }
    return *this;
}
VcsCommand::~VcsCommand() = default;

}  // namespace vorn::scripting

#pragma once
// The deferred world-write record. A script binding never changes the world itself: it builds
// one ScriptMutationCommand and hands it to queue_script_mutation
// (vorn_scripting/mutation_queue.hpp). The queue decides whether it is applied now (by the
// host's immediate sink) or once per frame (by the mutation router); the applier of the
// command's kind is the same on both roads.
//
// Each area declares its commands in its own header under vorn_scripting/commands/; a command
// is a plain struct with its kind number in `kKind`. The numbers are fixed per kind and never
// reused, so logs and anything that stores or sends a number keep meaning the same kind. A
// kind's name is its type's name, never typed by hand. A kind that is not built yet has no
// struct: its number stays reserved and nothing can queue it. mutation_kinds.hpp lists every
// kind once; the kind table built from that list checks the numbers while it compiles.
//
// A command holds its payload on the heap behind a small table of functions (kind, name, copy,
// destroy) defined once per kind in the kind table's file. A closed variant over every kind
// made each file that builds or handles a command instantiate code for all of them.

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include <vorn_reflect/json_value.hpp>

namespace vorn::scripting {

// A kind's number.
using MutationKind = std::uint8_t;

// Vectors travel as three 32-bit floats, rotations as a quaternion (x, y, z, w).
struct MutationVec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    bool operator==(const MutationVec3&) const = default;
};
struct MutationQuat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
    bool operator==(const MutationQuat&) const = default;
};

// Script values cross as JSON: an asset reference is an object with "__ref" and optional
// "type" and "name".
using MutationValue = vorn::reflect::JsonValue;

// A command type's unqualified name, read from the compiler's name of this function.
template <class P>
constexpr std::string_view mutation_type_name() {
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    // "... [with P = vorn::scripting::EntitySpawn; ...]" (GCC), "... [P = vorn::...]" (Clang)
    constexpr auto marker = signature.find("P = ");
    static_assert(marker != std::string_view::npos);
    constexpr auto begin = marker + 4;
    constexpr auto end = signature.find_first_of(";]", begin);
    constexpr std::string_view qualified = signature.substr(begin, end - begin);
    constexpr auto last_scope = qualified.rfind("::");
    return last_scope == std::string_view::npos ? qualified : qualified.substr(last_scope + 2);
}

template <class P>
constexpr std::string_view mutation_name_of(const P&) {
    return mutation_type_name<P>();
}

// The name of a built kind's number; empty for a number no built kind has.
std::string_view mutation_kind_name(MutationKind kind);

namespace detail {
struct MutationPayloadOps {
    MutationKind kind;
    std::string_view name;
    void* (*copy)(const void* payload);
    void (*destroy)(void* payload) noexcept;
};
// Defined in the kind table's file for each kind mutation_kinds.hpp lists, and nowhere else.
template <class P>
const MutationPayloadOps& mutation_payload_ops();
}  // namespace detail

// One deferred world write. Copying is a deep copy; every queue owns what it holds. A command
// moved from holds nothing: it may only be assigned to or destroyed.
class ScriptMutationCommand {
public:
    template <class P, class D = std::decay_t<P>,
              class = std::enable_if_t<!std::is_same_v<D, ScriptMutationCommand>>>
    ScriptMutationCommand(P&& p)  // NOLINT: a payload is a command
        : payload_(new D(std::forward<P>(p))), ops_(&detail::mutation_payload_ops<D>()) {}
    ScriptMutationCommand(const ScriptMutationCommand& other)
        : payload_(other.ops_ ? other.ops_->copy(other.payload_) : nullptr), ops_(other.ops_) {}
    ScriptMutationCommand(ScriptMutationCommand&& other) noexcept
        : payload_(std::exchange(other.payload_, nullptr)),
          ops_(std::exchange(other.ops_, nullptr)) {}
    ScriptMutationCommand& operator=(const ScriptMutationCommand& other) {
        if (this != &other) *this = ScriptMutationCommand(other);
        return *this;
    }
    ScriptMutationCommand& operator=(ScriptMutationCommand&& other) noexcept {
        if (this != &other) {
            reset();
            payload_ = std::exchange(other.payload_, nullptr);
            ops_ = std::exchange(other.ops_, nullptr);
        }
        return *this;
    }
    ~ScriptMutationCommand() { reset(); }

    // A command moved from has no kind: kind() is only asked of one that holds a payload.
    bool empty() const { return ops_ == nullptr; }
    MutationKind kind() const { return ops_->kind; }
    std::string_view kind_name() const { return ops_ ? ops_->name : std::string_view(); }

    // Kind numbers are unique (the kind table checks them), so the number tells the type.
    template <class P>
    bool is() const {
        return ops_ && ops_->kind == P::kKind;
    }
    template <class P>
    P* as() {
        return is<P>() ? static_cast<P*>(payload_) : nullptr;
    }
    template <class P>
    const P* as() const {
        return is<P>() ? static_cast<const P*>(payload_) : nullptr;
    }

private:
    void reset() noexcept {
        if (ops_) ops_->destroy(payload_);
        payload_ = nullptr;
        ops_ = nullptr;
    }

    void* payload_;
    const detail::MutationPayloadOps* ops_;
};

}  // namespace vorn::scripting

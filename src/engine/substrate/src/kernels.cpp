// The four built-in kernels. Each checks its inputs in a fixed order and stops at the first
// failure before writing anything, so a failed job leaves its buffers and components as they
// were (scatter's reflection path excepted: its successful writes stay).

#include "vorn_engine/substrate/kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vorn_reflect/component_registry.hpp>
#include <vorn_reflect/json.hpp>
#include <vorn_reflect/record.hpp>

#include "batch_support.hpp"
#include "vorn_engine/substrate/cpu_buffers.hpp"
#include "vorn_engine/substrate/field_resolution.hpp"

namespace vorn::engine::substrate {

namespace {

using nlohmann::json;

// Merges several lambdas into one callable by inheriting their call operators, so std::visit picks
// the lambda by the type held. The error texts at the end are built on it.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the template arguments be deduced from the lambdas, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

KernelError bad_shape(std::string message) {
    return BadShape{std::move(message)};
}
KernelError buffer_error(BufferError error) {
    // BufferError is itself a variant stored inside KernelError, so the alternative is named
    // outright instead of being left to conversion.
    return KernelError(std::in_place_type<BufferError>, std::move(error));
}
KernelError missing(BufferId id) {
    return buffer_error(MissingBuffer{id});
}

std::optional<JobResource> entry(std::span<const ResourceAccess> list, JobResourceKind kind) {
    // Only the first access in a list is looked at; further ones are ignored. An empty list and a
    // wrong kind give the same nullopt, which callers report as a bad shape.
    if (list.empty() || list.front().resource.kind != kind) return std::nullopt;
    return list.front().resource;
}

// A buffer with no declared element type counts as missing, like an unknown id.
CpuBufferRecord* typed_buffer(SubstrateState& state, BufferId id) {
    auto* buffer = find_cpu_buffer(state, id);
    if (!buffer || buffer->element_code == static_cast<std::uint8_t>(BufferElement::Invalid))
        return nullptr;
    return buffer;
}

BufferElement element_of(const CpuBufferRecord& buffer) {
    return static_cast<BufferElement>(buffer.element_code);
}

std::uint32_t words_of(const CpuBufferRecord& buffer) {
    return words_per_element(element_of(buffer));
}

// The words a direct-path field holds: one float, three, or a quaternion's four.
std::optional<std::uint32_t> direct_width(FieldKind kind) {
    switch (kind) {
        case FieldKind::F32:
            return 1;
        case FieldKind::Vec3:
            return 3;
        case FieldKind::Quat:
            return 4;
        // Other field kinds have no direct copy. Gather and scatter then go through the field's
        // JSON form.
        default:
            return std::nullopt;
    }
}

// The member names element words map to, for the element widths a buffer can have.
std::vector<std::string> member_names(std::uint32_t words) {
    switch (words) {
        case 1:
            return {"x"};
        case 3:
            return {"x", "y", "z"};
        case 4:
            return {"x", "y", "z", "w"};
        // Sixteen words are named row by row, so word 6 is m12: row 1, column 2.
        case 16: {
            std::vector<std::string> names;
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 4; ++column)
                    names.push_back(fmt::format("m{}{}", row, column));
            return names;
        }
        // An unlisted width gives no names, which element_from_json takes as a shape that does not
        // fit.
        default:
            return {};
    }
}

float number_or_zero(const json& value) {
    // Anything that is not a number, such as null or a string, becomes 0, so one odd member does
    // not spoil the whole element.
    return value.is_number() ? value.get<float>() : 0.0f;
}

// Element words from a reflected field's JSON; false when the shape does not fit (the
// element then keeps its zeroed words).
bool element_from_json(const json& value, std::uint32_t k, std::span<float> out) {
    if (value.is_array()) {
        // An array must have exactly as many entries as the element has words, and this is tested
        // before the first write, so a refused array leaves the output untouched.
        if (value.size() != k) return false;
        for (std::uint32_t i = 0; i < k; ++i)
            out[i] = number_or_zero(value[i]);
        return true;
    }
    // Objects are matched by member name and may be incomplete: for three words, {"x": 1, "z": 3}
    // gives 1, 0, 3. Members with other names are ignored.
    if (value.is_object()) {
        const auto names = member_names(k);
        if (names.size() != k) return false;
        for (std::uint32_t i = 0; i < k; ++i) {
            auto found = value.find(names[i]);
            out[i] = found == value.end() ? 0.0f : number_or_zero(*found);
        }
        return true;
    }
    // A bare number fits only a one-word element; it is not spread over a wider one.
    if (value.is_number() && k == 1) {
        out[0] = value.get<float>();
        return true;
    }
    return false;
}

// The result is an object even for one word, so a single 2.5 becomes {"x": 2.5}. Infinity and NaN
// have no JSON form and are written as null.
json element_to_json(std::span<const float> words) {
    json object = json::object();
    const auto names = member_names(static_cast<std::uint32_t>(words.size()));
    for (std::size_t i = 0; i < names.size() && i < words.size(); ++i)
        object[names[i]] =
            std::isfinite(words[i]) ? json(static_cast<double>(words[i])) : json(nullptr);
    return object;
}

bool kernels_live(const ecs::World& world, ecs::Entity e) {
    return !e.is_null() && world.contains(e);
}

// ---- copy_buffer -------------------------------------------------------------------------------

Result<void, KernelError> copy_buffer(std::span<const ResourceAccess> reads,
                                      std::span<const ResourceAccess> writes,
                                      SubstrateState& state) {
    auto source = entry(reads, JobResourceKind::Buffer);
    if (!source) return bad_shape("copy_buffer: reads[0] must be Buffer");
    auto destination = entry(writes, JobResourceKind::Buffer);
    if (!destination) return bad_shape("copy_buffer: writes[0] must be Buffer");
    const auto* src = typed_buffer(state, source->id);
    if (!src) return missing(source->id);
    auto* dst = typed_buffer(state, destination->id);
    if (!dst) return missing(destination->id);
    // Types are compared before lengths, so buffers that differ in both report the type mismatch.
    if (src->element_code != dst->element_code)
        return buffer_error(TypeMismatch{element_of(*src), element_of(*dst)});
    if (src->element_count != dst->element_count)
        return buffer_error(LengthMismatch{src->element_count, dst->element_count});
    // Copied first: the job may name one buffer on both sides.
    const std::vector<float> words = src->storage;
    // The element counts already match, but the copy is also bounded by the actual storage sizes,
    // so it cannot run past the end of either one.
    std::copy_n(words.begin(), std::min(words.size(), dst->storage.size()), dst->storage.begin());
    return {};
}

// ---- fill_buffer -------------------------------------------------------------------------------

Result<void, KernelError> fill_buffer(const KernelArgs& args,
                                      std::span<const ResourceAccess> writes,
                                      SubstrateState& state) {
    auto target = entry(writes, JobResourceKind::Buffer);
    if (!target) return bad_shape("fill_buffer: writes[0] must be Buffer");
    const auto* fill = std::get_if<FillArgs>(&args);
    if (!fill) return bad_shape("fill_buffer: KernelArgs::Fill required");
    auto* buffer = typed_buffer(state, target->id);
    if (!buffer) return missing(target->id);
    const std::uint32_t k = words_of(*buffer);
    // The value must hold exactly one element's words; a shorter one is not repeated or padded.
    // The given length is capped so that it fits the 32-bit error field.
    if (fill->value.size() != k)
        return buffer_error(FillArity{
            k, static_cast<std::uint32_t>(std::min<std::size_t>(fill->value.size(), UINT32_MAX))});
    // Only whole elements are written. With 3 words per element and 14 words of storage, it writes
    // at 0, 3, 6 and 9 and leaves the last two words alone.
    for (std::size_t at = 0; at + k <= buffer->storage.size(); at += k)
        std::copy(fill->value.begin(), fill->value.end(),
                  buffer->storage.begin() + static_cast<std::ptrdiff_t>(at));
    return {};
}

// ---- gather_components -------------------------------------------------------------------------

// The bound entities and, when the first one serves as a sample, the field's descriptor.
struct BoundField {
    std::vector<ecs::Entity> entities;
    std::optional<FieldDescriptor> descriptor;
};

// Nullopt means the binding has no snapshot. An empty entity list is valid and merely leaves the
// descriptor unset, which sends gather and scatter down their reflection paths.
std::optional<BoundField> bound_field(const ecs::World& world, const SubstrateState& state,
                                      std::uint64_t binding, const GatherScatterArgs& args) {
    auto entities = batch::bound_entities(state, binding);
    if (!entities) return std::nullopt;
    BoundField bound{std::move(*entities), std::nullopt};
    // Only the first entity is used as a sample, and its descriptor then serves the whole list. If
    // that entity is null, no other is tried.
    if (!bound.entities.empty() && !bound.entities.front().is_null())
        bound.descriptor =
            resolve_field_descriptor(world, args.component, args.field, bound.entities.front());
    return bound;
}

Result<void, KernelError> gather_components(const KernelArgs& args,
                                            std::span<const ResourceAccess> reads,
                                            std::span<const ResourceAccess> writes,
                                            SubstrateState& state, ecs::World& world) {
    const auto* named = std::get_if<GatherScatterArgs>(&args);
    if (!named) return bad_shape("gather_components: KernelArgs::GatherScatter required");
    auto binding = entry(reads, JobResourceKind::EntityBinding);
    if (!binding) return bad_shape("gather_components: reads[0] must be EntityBinding");
    auto target = entry(writes, JobResourceKind::Buffer);
    if (!target) return bad_shape("gather_components: writes[0] must be Buffer");
    auto bound = bound_field(world, state, binding->id, *named);
    if (!bound) return bad_shape("gather_components: binding snapshot missing");
    const std::size_t n = bound->entities.size();

    // Direct path: the field's bytes straight into the words, whatever the buffer's element type.
    auto* buffer = find_cpu_buffer(state, target->id);
    const auto width = bound->descriptor ? direct_width(bound->descriptor->kind) : std::nullopt;
    // A missing buffer does not end the job here: it falls through to the reflection path, whose
    // own lookup reports it.
    if (width && buffer) {
        const FieldDescriptor& descriptor = *bound->descriptor;
        // The count is limited by both sides. With 10 words of storage, width 3 and 5 entities, 10
        // / 3 gives 3 elements, so 3 entities are gathered and the other two are left out without
        // an error.
        const std::size_t m = std::min(buffer->storage.size() / *width, n);
        for (std::size_t i = 0; i < m; ++i) {
            const ecs::Entity e = bound->entities[i];
            // A skipped entity keeps its slot, so index i still belongs to entity i, and the words
            // already in that slot stay as they were.
            if (!kernels_live(world, e)) continue;
            const auto* stored =
                static_cast<const std::byte*>(world.get_by_id(e, descriptor.component));
            if (!stored) continue;
            // The field is reached by byte offset inside the stored component, and memcpy moves it
            // without reading those bytes through a float pointer.
            std::memcpy(buffer->storage.data() + i * *width, stored + descriptor.offset,
                        *width * sizeof(float));
        }
        return {};
    }

    // Reflection path: the field as JSON, shaped by the buffer's element type.
    buffer = typed_buffer(state, target->id);
    if (!buffer) return missing(target->id);
    const std::uint32_t k = words_of(*buffer);
    // Unlike the direct path, a buffer too small for the entities is an error here. The error
    // takes the entity count as source and the buffer as destination; scatter has them the other
    // way round.
    if (buffer->element_count < n)
        return buffer_error(LengthMismatch{static_cast<std::uint32_t>(n), buffer->element_count});
    // Zeroing comes first because the loop skips entities without a readable component or field.
    // Their slots then read as 0 and not as values from an earlier run.
    std::fill_n(buffer->storage.begin(), std::min(n * k, buffer->storage.size()), 0.0f);
    for (std::size_t j = 0; j < n; ++j) {
        // A second bound on the real storage, for the case where it holds fewer words than the
        // element count implies.
        if ((j + 1) * k > buffer->storage.size()) break;
        auto whole = read_component_json(world, bound->entities[j], named->component);
        if (!whole || !whole->is_object()) continue;
        auto member = whole->find(named->field);
        if (member == whole->end()) continue;
        // The result is not needed: when the shape does not fit, the element's words simply stay
        // zero.
        element_from_json(*member, k, std::span<float>(buffer->storage.data() + j * k, k));
    }
    return {};
}

// ---- scatter_components ------------------------------------------------------------------------

// One element written through reflection into the named field; false when any step fails.
bool apply_element(ecs::World& world, ecs::Entity e, const GatherScatterArgs& args,
                   const json& value) {
    // The steps below each depend on the one before: a live entity, a registered component, its
    // presence on the entity, a struct view and then the named field. The first that fails returns
    // false, which scatter counts.
    if (!kernels_live(world, e)) return false;
    const auto* registry = world.resource<vorn::reflect::ReflectRegistry>();
    if (!registry) return false;
    auto lookup = reflected_component(*registry, args.component);
    if (!lookup.found || !world.has_by_id(e, lookup.found->id)) return false;
    void* stored = world.get_mut_by_id(e, lookup.found->id);
    if (!stored) return false;
    vorn::reflect::Ref view = lookup.found->registration->view(stored);
    if (view.type->kind != vorn::reflect::Kind::Struct) return false;
    vorn::reflect::Ref field = vorn::reflect::field_by_name(view, args.field);
    if (!field) return false;
    return vorn::reflect::apply_json_to_reflect(field, value, &registry->type_registry).ok();
}

Result<void, KernelError> scatter_components(const KernelArgs& args,
                                             std::span<const ResourceAccess> reads,
                                             std::span<const ResourceAccess> writes,
                                             SubstrateState& state, ecs::World& world) {
    const auto* named = std::get_if<GatherScatterArgs>(&args);
    if (!named) return bad_shape("scatter_components: KernelArgs::GatherScatter required");
    auto source = entry(reads, JobResourceKind::Buffer);
    if (!source) return bad_shape("scatter_components: reads[0] must be Buffer");
    auto binding = entry(writes, JobResourceKind::EntityBinding);
    if (!binding) return bad_shape("scatter_components: writes[0] must be EntityBinding");
    auto bound = bound_field(world, state, binding->id, *named);
    if (!bound) return bad_shape("scatter_components: binding snapshot missing");
    const std::size_t n = bound->entities.size();

    // Direct path: a missing buffer writes nothing and still succeeds.
    if (bound->descriptor) {
        if (const auto width = direct_width(bound->descriptor->kind)) {
            const auto* buffer = find_cpu_buffer(state, source->id);
            // Writing works from a copy of the words. Without a buffer the copy is empty, the
            // count below is 0 and the loop does not run.
            const std::vector<float> words = buffer ? buffer->storage : std::vector<float>{};
            // Only whole elements with an entity to go to are written: 8 words at width 4 serve 2
            // entities, however many are bound. This path counts no failures.
            const std::size_t m = std::min(words.size() / *width, n);
            for (std::size_t i = 0; i < m; ++i)
                batch::write_at(world, bound->entities[i], *bound->descriptor,
                                words.data() + i * *width, *width * sizeof(float));
            return {};
        }
    }

    // Reflection path: every element as a JSON object applied to the field.
    const auto* buffer = typed_buffer(state, source->id);
    if (!buffer) return missing(source->id);
    const std::uint32_t k = words_of(*buffer);
    if (buffer->element_count < n)
        return buffer_error(LengthMismatch{buffer->element_count, static_cast<std::uint32_t>(n)});
    // From here on the component writes use a copy, so the source words stay fixed for the whole
    // loop.
    const std::vector<float> words = buffer->storage;
    // A failed element does not stop the loop. If 2 of 5 fail, the other 3 are written and the job
    // still ends with "2 of 5 writes failed".
    std::size_t failed = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const bool in_range = (j + 1) * k <= words.size();
        if (!in_range ||
            !apply_element(world, bound->entities[j], *named,
                           element_to_json(std::span<const float>(words.data() + j * k, k))))
            ++failed;
    }
    if (failed > 0)
        return buffer_error(ReflectFailure{fmt::format("{} of {} writes failed", failed, n)});
    return {};
}

}  // namespace

// ---- Error texts -------------------------------------------------------------------------------

std::string buffer_error_text(const BufferError& error) {
    // There is one lambda per error type and no fallback, so a new type does not compile until it
    // has a text.
    return std::visit(
        Overloaded{
            [](const MissingBuffer& e) {
                return fmt::format("unknown buffer BufferId({})", e.buffer);
            },
            [](const TypeMismatch& e) {
                return fmt::format("type mismatch: src={} dst={}", buffer_element_name(e.source),
                                   buffer_element_name(e.destination));
            },
            [](const LengthMismatch& e) {
                return fmt::format("length mismatch: src={} dst={}", e.source, e.destination);
            },
            [](const FillArity& e) {
                return fmt::format("fill arity: expected {} floats, got {}", e.expected, e.given);
            },
            [](const ReflectFailure& e) { return fmt::format("reflect: {}", e.message); },
        },
        error);
}

// Buffer errors are nested, so their text gets a prefix: a missing buffer 7 reads "kernel: unknown
// buffer BufferId(7)".
std::string kernel_error_text(const KernelError& error) {
    return std::visit(
        Overloaded{
            [](const BadShape& e) { return fmt::format("bad job shape: {}", e.message); },
            [](const MissingKernel& e) {
                return fmt::format("unknown kernel id KernelId({})", e.kernel);
            },
            [](const BufferError& e) { return fmt::format("kernel: {}", buffer_error_text(e)); },
        },
        error);
}

// ---- Running -----------------------------------------------------------------------------------

Result<void, KernelError> run_kernel(std::string_view name, const KernelArgs& args,
                                     std::span<const ResourceAccess> reads,
                                     std::span<const ResourceAccess> writes, SubstrateState& state,
                                     ecs::World& world) {
    // Dispatch goes by name, so a kernel registered in the state must use one of these exact
    // names. Any other name ends as a bad shape error.
    if (name == "copy_buffer") return copy_buffer(reads, writes, state);
    if (name == "fill_buffer") return fill_buffer(args, writes, state);
    if (name == "gather_components") return gather_components(args, reads, writes, state, world);
    if (name == "scatter_components") return scatter_components(args, reads, writes, state, world);
    return bad_shape(fmt::format("kernel '{}' has no dispatch handler", name));
}

KernelJobOutcome run_kernel_job(KernelId kernel, const KernelArgs& args,
                                std::span<const ResourceAccess> reads,
                                std::span<const ResourceAccess> writes, SubstrateState& state,
                                ecs::World& world) {
    const std::optional<std::string> name = state.kernels.name_of(kernel);
    // An unknown id still returns a kernel name, "unknown", because the job runner builds its
    // timing label from that name whether or not the kernel ran.
    if (!name) return {"unknown", kernel_error_text(MissingKernel{kernel})};
    KernelJobOutcome outcome{*name, std::nullopt};
    // An exception is turned into a fixed error text, so the caller handles it like any failed
    // job. Whatever had been written before the throw is not undone.
    try {
        auto result = run_kernel(*name, args, reads, writes, state, world);
        if (!result) outcome.error = kernel_error_text(result.error());
    } catch (...) {
        outcome.error = "kernel panicked";
    }
    return outcome;
}

}  // namespace vorn::engine::substrate

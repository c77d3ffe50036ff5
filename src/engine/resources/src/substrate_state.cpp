/*
 * Holds the lookup tables and shared state that jobs work with. Kernels are registered under
 * running ids and found by id or name, and buffer elements are translated between name, enum and
 * size in words. Two pieces of state are process-wide, each behind its own mutex: a weak reference
 * to the job registry, and a queue of job releases that one side fills and another takes whole.
 */
#include "vorn_engine/substrate_state.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace vorn::engine {
namespace {

// The built-in kernels' bodies belong to the substrate bridge; the registry only needs them
// to answer their names so that jobs can address them by id.
class BuiltinKernel final : public Kernel {
  public:
    explicit BuiltinKernel(std::string_view name) : name_(name) {}
    std::string_view name() const override { return name_; }

  private:
    // A view, not a copy: the text must outlive the kernel, as the string literals of the built-in
    // names do.
    std::string_view name_;
};

// Being local statics, the mutex and the slot are built on first use, so they work even when
// called during another file's static initialization.
std::mutex& slot_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::weak_ptr<SharedJobRegistry>& slot() {
    static std::weak_ptr<SharedJobRegistry> value;
    return value;
}

}  // namespace

// Case does not matter: "VEC3" and "vec3" both give Vec3. Unknown names give Invalid.
BufferElement parse_buffer_element(std::string_view name) {
    std::string lower(name);
    // The cast to unsigned char is needed because std::tolower is undefined for the negative
    // values a plain char can hold.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "f32") return BufferElement::F32;
    if (lower == "vec3") return BufferElement::Vec3;
    if (lower == "vec4") return BufferElement::Vec4;
    if (lower == "quat") return BufferElement::Quat;
    if (lower == "mat4") return BufferElement::Mat4;
    return BufferElement::Invalid;
}

// The names returned here are accepted by parse_buffer_element; Invalid gives an empty view.
std::string_view buffer_element_name(BufferElement element) {
    switch (element) {
        case BufferElement::F32:
            return "F32";
        case BufferElement::Vec3:
            return "Vec3";
        case BufferElement::Vec4:
            return "Vec4";
        case BufferElement::Quat:
            return "Quat";
        case BufferElement::Mat4:
            return "Mat4";
        case BufferElement::Invalid:
            break;
    }
    return {};
}

// Vec3 counts 3 words with no padding, so ten of them take 30. Invalid gives 0, which a caller
// must rule out before dividing by the result.
std::uint32_t words_per_element(BufferElement element) {
    switch (element) {
        case BufferElement::F32:
            return 1;
        case BufferElement::Vec3:
            return 3;
        case BufferElement::Vec4:
        case BufferElement::Quat:
            return 4;
        case BufferElement::Mat4:
            return 16;
        case BufferElement::Invalid:
            break;
    }
    return 0;
}

// The kernel must not be null. Registering a name again points the name at the new id, while the
// older kernel stays reachable under its old id.
KernelId KernelRegistry::register_kernel(std::shared_ptr<Kernel> kernel) {
    KernelId id = next_id++;
    // The name is read before the kernel is moved away on the next line.
    ids[std::string(kernel->name())] = id;
    kernels[id] = std::move(kernel);
    return id;
}

std::optional<KernelId> KernelRegistry::id_of(std::string_view name) const {
    auto it = ids.find(name);
    if (it == ids.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> KernelRegistry::name_of(KernelId id) const {
    auto it = kernels.find(id);
    if (it == kernels.end() || !it->second) return std::nullopt;
    return std::string(it->second->name());
}

// Ids follow the order of the list, so reordering the names changes the id each kernel gets.
KernelRegistry builtin_kernel_registry() {
    KernelRegistry registry;
    static constexpr std::array<std::string_view, 4> kBuiltins = {
        "copy_buffer", "fill_buffer", "gather_components", "scatter_components"};
    for (std::string_view name : kBuiltins)
        registry.register_kernel(std::make_shared<BuiltinKernel>(name));
    return registry;
}

// The slot holds only a weak reference: someone else must keep the registry alive.
void set_substrate_state_slot(const std::shared_ptr<SharedJobRegistry>& registry) {
    std::lock_guard lock(slot_mutex());
    slot() = registry;
}

std::shared_ptr<SharedJobRegistry> substrate_state_slot() {
    std::lock_guard lock(slot_mutex());
    // Gives null when no registry was set or its last owner has let go.
    return slot().lock();
}

namespace {
std::mutex g_job_releases_mutex;
std::vector<std::pair<std::string, std::string>> g_job_releases;
}  // namespace

bool queue_job_release(std::string phase, std::string target) {
    std::lock_guard lock(g_job_releases_mutex);
    g_job_releases.emplace_back(std::move(phase), std::move(target));
    return true;
}

std::vector<std::pair<std::string, std::string>> take_pending_job_releases() {
    std::lock_guard lock(g_job_releases_mutex);
    // Taking and emptying happen under one lock, so a release queued at the same time lands in
    // this batch or the next and is neither lost nor given twice.
    return std::exchange(g_job_releases, {});
}

}  // namespace vorn::engine

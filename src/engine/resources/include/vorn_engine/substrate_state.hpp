#pragma once
// The substrate resource as the engine world holds it from construction: the kernel registry
// with its built-in kernels, shared with the runtime views through a process-wide weak slot.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::engine {

// A numeric kernel; the registry knows it by the name it answers.
class SubstrateKernel {
 public:
  virtual ~SubstrateKernel() = default;
  virtual std::string_view name() const = 0;
};

struct KernelRegistry {
  std::uint64_t next_id = 1;
  std::map<std::string, std::uint64_t, std::less<>> ids;
  std::map<std::uint64_t, std::shared_ptr<SubstrateKernel>> kernels;

  // Files the kernel under the next id; a name registered before now maps to the new id
  // (jobs holding the old id keep reaching the old kernel).
  std::uint64_t register_kernel(std::shared_ptr<SubstrateKernel> kernel);
  std::optional<std::uint64_t> id_of(std::string_view name) const;
};

struct SharedKernelRegistry {
  std::mutex mutex;
  KernelRegistry registry;
  // The scheduled jobs: per phase the job ids in run order, and per job id its row as the
  // jobs view shows it (JSON text).
  std::map<std::string, std::vector<std::string>> phases;
  std::map<std::string, std::string> job_rows;
};

struct SubstrateState {
  std::shared_ptr<SharedKernelRegistry> kernels;
};

// "copy_buffer", "fill_buffer", "gather_components", "scatter_components", which receive the
// ids 1 to 4 in a new registry.
std::shared_ptr<SharedKernelRegistry> new_kernel_registry_with_builtins();

// The process-wide weak handle the runtime views reach the registry through; the newest
// world's registry replaces the previous one.
void set_substrate_state_slot(const std::shared_ptr<SharedKernelRegistry>& registry);
std::shared_ptr<SharedKernelRegistry> substrate_state_slot();

// Job removals asked for through the VFS, as (phase, job); run_substrate_jobs carries them out.
void queue_job_destroy(std::string phase, std::string job);
std::vector<std::pair<std::string, std::string>> take_pending_job_destroys();

}  // namespace vorn::engine

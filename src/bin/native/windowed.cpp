#include "modes.hpp"
#include "run.hpp"

namespace vorn::native {

Result<void> run_windowed(std::unique_ptr<engine::AsyncRuntime>, Args) {
  return text_error("windowed mode is not available in this build");
}

}  // namespace vorn::native

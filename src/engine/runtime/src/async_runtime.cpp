#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/async_runtime_asio.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorn::engine {
namespace {

class AsioHandle final : public AsyncRuntimeHandle {
  public:
    void spawn(std::function<void()> task) override { boost::asio::post(io, std::move(task)); }
    boost::asio::io_context io;
};

std::mutex g_published_mutex;
std::shared_ptr<AsyncRuntimeHandle> g_published;

}  // namespace

struct AsyncRuntime::State {
    std::shared_ptr<AsioHandle> handle;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
};

Result<std::unique_ptr<AsyncRuntime>> AsyncRuntime::build() {
    std::unique_ptr<AsyncRuntime> runtime(new AsyncRuntime());
    runtime->state_ = std::make_unique<State>();
    auto handle = std::make_shared<AsioHandle>();
    runtime->state_->handle = handle;
    runtime->state_->guard.emplace(handle->io.get_executor());
    unsigned count = std::max(1u, std::thread::hardware_concurrency());
    try {
        for (unsigned i = 0; i < count; ++i)
            runtime->state_->threads.emplace_back([io = &handle->io] { io->run(); });
    } catch (const std::system_error& error) {
        runtime->state_->guard.reset();
        handle->io.stop();
        for (auto& thread : runtime->state_->threads)
            thread.join();
        return make_error(error.what());
    }
    runtime->workers_ = count;
    runtime->handle_ = handle;
    return runtime;
}

AsyncRuntime::~AsyncRuntime() {
    if (!state_) return;
    state_->guard.reset();
    state_->handle->io.stop();
    for (auto& thread : state_->threads)
        thread.join();
}

boost::asio::io_context& io_context_of(AsyncRuntimeHandle& handle) {
    return static_cast<AsioHandle&>(handle).io;
}

void publish_native_runtime_handle(std::shared_ptr<AsyncRuntimeHandle> handle) {
    std::lock_guard<std::mutex> lock(g_published_mutex);
    if (!g_published) g_published = std::move(handle);
}

std::shared_ptr<AsyncRuntimeHandle> native_runtime_handle() {
    std::lock_guard<std::mutex> lock(g_published_mutex);
    return g_published;
}

}  // namespace vorn::engine

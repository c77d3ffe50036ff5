#pragma once
// The Asio context behind a runtime handle, for the few files that do networking.

#include "vorn_engine/async_runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <utility>  // Boost 1.74 with g++ 12 in C++20 needs it before Asio

namespace vorn::engine {

boost::asio::io_context& io_context_of(AsyncRuntimeHandle& handle);

}  // namespace vorn::engine

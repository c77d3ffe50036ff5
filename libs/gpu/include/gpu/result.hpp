#pragma once
// The error-or-value type every fallible call of the GPU layer returns: the shared one,
// with the error as text.

#include "result/result.hpp"

namespace gpu {

using Error = vorn::Error;

template <class T>
using Result = vorn::Result<T>;

}  // namespace gpu

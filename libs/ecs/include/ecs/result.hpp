#pragma once
// Errors cross the library boundary as values: a Result carries either the value or
// the error, and never throws on the caller's behalf. The shared Result, with an error
// record whose text is `message`.

#include "result/result.hpp"

namespace ecs {

using Error = vorn::Error;

template <class T>
using Result = vorn::Result<T, Error>;

using Status = Result<void>;

using vorn::make_error;

}  // namespace ecs

#pragma once
// Errors are values across library boundaries: a Result holds either the value or the
// error (by default its text). g++ 12 has no std::expected, so this is ours.
//
// Two ways to build the failing side, both common in the code base:
//   return err("text");             // any error type constructible from the argument
//   return make_error("text");      // a plain text error (Result<T> with the default E)

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn {

template <class E>
struct Err {
    E error;
};

// err(x) builds the failing side of any Result whose error type is constructible from x.
template <class E>
Err<std::decay_t<E>> err(E&& error) {
    return Err<std::decay_t<E>>{std::forward<E>(error)};
}
inline Err<std::string> err(const char* text) {
    return Err<std::string>{text};
}

// A plain error text, for results whose error type is the default std::string.
struct Error {
    std::string message;
};
inline Error make_error(std::string message) {
    return Error{std::move(message)};
}

namespace detail {
// Error types other than a plain text may be returned directly as the failing side.
template <class E, class T>
concept StructuredError = !std::is_same_v<E, std::string> && !std::is_same_v<E, Error> &&
                          (std::is_void_v<T> || !std::is_convertible_v<const E&, T>);
}  // namespace detail

template <class T, class E = std::string>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    requires std::is_constructible_v<E, F&&> Result(Err<F> failure)
        : v_(std::in_place_index<1>, std::move(failure.error)) {}
    Result(Error failure) requires std::is_constructible_v<E, std::string&&>
        : v_(std::in_place_index<1>, std::move(failure.message)) {}
    // A structured error type (one with more than a text) converts on its own.
    Result(E failure) requires detail::StructuredError<E, T>
        : v_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

  private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class F>
    requires std::is_constructible_v<E, F&&> Result(Err<F> failure)
        : error_(std::in_place, std::move(failure.error)) {}
    Result(Error failure) requires std::is_constructible_v<E, std::string&&>
        : error_(std::in_place, std::move(failure.message)) {}
    Result(E failure) requires detail::StructuredError<E, void>
        : error_(std::in_place, std::move(failure)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    E& error() & { return *error_; }
    const E& error() const& { return *error_; }

  private:
    std::optional<E> error_;
};

}  // namespace vorn

#pragma once
// An owned pointer with value semantics: copying copies the pointee. It lets recursive records
// (a style's states, a keyframe's style) stay plain copyable values.

#include <memory>
#include <utility>

namespace vorn::ui_protocol {

template <typename T>
class Boxed {
  public:
    Boxed() : ptr_(std::make_unique<T>()) {}
    Boxed(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other)
        : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : std::make_unique<T>()) {}
    Boxed(Boxed&& other) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) ptr_ = Boxed(other).ptr_release();
        return *this;
    }
    Boxed& operator=(Boxed&& other) noexcept = default;
    ~Boxed() = default;

    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }

    friend bool operator==(const Boxed& a, const Boxed& b) { return *a.ptr_ == *b.ptr_; }

  private:
    std::unique_ptr<T> ptr_release() { return std::move(ptr_); }
    // Null only in a moved-from box, which may only be assigned to or destroyed.
    std::unique_ptr<T> ptr_;
};

}  // namespace vorn::ui_protocol

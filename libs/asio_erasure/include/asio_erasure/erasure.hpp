#pragma once
// What a stream needs to stand for a plain or a TLS socket behind one type: its reads and
// writes take the caller's buffers and handler as one buffer list and one completion, so the
// operations below it are generated once per signature, whoever calls them.

#include <utility>  // Boost 1.74 with g++ 12 in C++20 needs it before Asio

#include <array>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace asio_erasure {

// A move-only completion handler of one signature: Asio's and Beast's handlers may be
// move-only, so std::function cannot hold them.
template <class... Args>
class Completion {
  public:
    Completion() = default;
    template <class Handler,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<Handler>, Completion>>>
    explicit Completion(Handler&& handler)
        : call_(std::make_unique<Of<std::decay_t<Handler>>>(std::forward<Handler>(handler))) {}

    // Once only.
    void operator()(Args... args) {
        std::unique_ptr<Base> call = std::move(call_);
        call->invoke(args...);
    }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void invoke(Args... args) = 0;
    };
    template <class Handler>
    struct Of final : Base {
        template <class H>
        explicit Of(H&& h) : handler(std::forward<H>(h)) {}
        void invoke(Args... args) override { std::move(handler)(args...); }
        Handler handler;
    };
    std::unique_ptr<Base> call_;
};

// Up to `max_buffers` pieces of a buffer sequence, as the sockets take them (a read or a write
// of some bytes may stop after any piece; Asio's own sockets take 64 at most).
template <class Buffer>
class BufferList {
  public:
    static constexpr std::size_t max_buffers = 64;
    template <class Sequence>
    explicit BufferList(const Sequence& sequence) {
        auto end = boost::asio::buffer_sequence_end(sequence);
        for (auto it = boost::asio::buffer_sequence_begin(sequence);
             it != end && count_ < max_buffers; ++it)
            items_[count_++] = Buffer(*it);
    }
    const Buffer* begin() const { return items_.data(); }
    const Buffer* end() const { return items_.data() + count_; }

  private:
    std::array<Buffer, max_buffers> items_{};
    std::size_t count_ = 0;
};

}  // namespace asio_erasure

#pragma once
// The reading side of a peer's unidirectional HTTP/3 stream: its type, then (for the control
// stream) its frames. Shared by both ends of a connection.

#include <optional>
#include <string>
#include <vector>

#include "codec.hpp"

namespace webtransport::detail {

struct H3Error {
    uint64_t code = 0;
    std::string message;
};

struct ControlFrame {
    uint64_t type = 0;
    Bytes payload;
};

class UniStreamReader {
  public:
    // Takes in stream data; frames of the control stream larger than `max_frame` are an error.
    vorn::Result<void, H3Error> append(ByteView data, size_t max_frame) {
        if (discard_) return {};
        buffer_.insert(buffer_.end(), data.begin(), data.end());
        if (!type_) {
            auto type = read_varint(buffer_);
            if (!type) return {};
            type_ = type->first;
            buffer_.erase(buffer_.begin(),
                          buffer_.begin() + static_cast<std::ptrdiff_t>(type->second));
        }
        if (!critical()) {
            buffer_.clear();
            return {};
        }
        size_t pos = 0;
        while (true) {
            ByteView rest(buffer_.data() + pos, buffer_.size() - pos);
            FrameHeader header = read_frame_header(rest, max_frame);
            if (header.status == FrameHeader::Malformed) {
                return H3Error{kH3FrameError, "malformed control frame: " + header.error};
            }
            if (header.status == FrameHeader::Incomplete) break;
            auto payload = rest.subspan(header.header_length, header.payload_length);
            frames_.push_back({header.type, Bytes(payload.begin(), payload.end())});
            pos += header.header_length + header.payload_length;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
        return {};
    }

    bool type_known() const { return type_.has_value(); }
    uint64_t type() const { return type_.value_or(UINT64_MAX); }
    bool critical() const { return type_ == kStreamControl; }
    bool discarding() const { return discard_; }
    void discard() {
        discard_ = true;
        buffer_.clear();
    }
    std::vector<ControlFrame> take_frames() {
        std::vector<ControlFrame> out = std::move(frames_);
        frames_.clear();
        return out;
    }

  private:
    std::optional<uint64_t> type_;
    Bytes buffer_;
    std::vector<ControlFrame> frames_;
    bool discard_ = false;
};

}  // namespace webtransport::detail

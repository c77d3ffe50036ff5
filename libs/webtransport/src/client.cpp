/*
 * Opens a WebTransport session over HTTP/3 on one QUIC connection and runs it on a loop thread.
 * Packets read by the loop reach the connection's callbacks, which parse streams and datagrams and
 * append events to a deque that callers drain. In the other direction, callers queue payloads and
 * wake the loop, which sends them. One mutex guards the connection and everything both sides
 * share; the loop gives it up only while it waits for packets. The session must pass through
 * handshake, settings and CONNECT reply, in that order, before sends are accepted, and once over
 * it never reopens.
 */
#include "webtransport/client.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "codec.hpp"
#include "h3_streams.hpp"
#include "quic.hpp"

namespace webtransport {

using namespace detail;

namespace {

// The value is used as a fact elsewhere: it is written into the header of our reliable streams
// and, divided by 4, into the datagram prefix. send_connect therefore fails the connection if the
// stream it opens has another id.
constexpr int64_t kSessionId = 0;  // the CONNECT goes on the first client bidirectional stream
constexpr size_t kMaxControlFrame = 16 * 1024;
constexpr size_t kMaxHeaderBlock = 64 * 1024;
constexpr size_t kMaxCapsule = 64 * 1024;
// 200 ms in nanoseconds. It also bounds the loop's sleep, so an idle open connection still wakes
// about five times a second.
constexpr uint64_t kStatisticsPeriodNs = 200'000'000;
constexpr std::string_view kDisconnectReason = "client disconnect";

// A QPACK table capacity of 0 forbids the relay to use dynamic table entries, which is why header
// blocks can be decoded with no state kept between them. Datagram support is announced under both
// the final and the draft identifier, so a relay that knows either one sees it.
Settings client_settings() {
    return {
        {kSettingQpackMaxTableCapacity, 0},   {kSettingQpackBlockedStreams, 0},
        {kSettingEnableConnectProtocol, 1},   {kSettingH3Datagram, 1},
        {kSettingH3DatagramDraft04, 1},       {kSettingEnableWebTransport, 1},
        {kSettingWebTransportMaxSessions, 1},
    };
}

}  // namespace

// The HTTP/3 and WebTransport client on one QUIC connection. Runs on the loop thread only.
class ClientConnection final : public QuicConnection {
  public:
    // Phases only move forward: the finished handshake leads to AwaitSettings, acceptable settings
    // to AwaitReply, a 2xx reply to Open. Over can follow any of them and is final. connect waits
    // for Open or Over.
    enum class Phase { Handshake, AwaitSettings, AwaitReply, Open, Over };

    ClientConnection(Url url, const ClientOptions& options)
        : url_(std::move(url)), options_(options) {}

    // Session reads and changes these public members from callers' threads, so once the loop runs
    // they may be touched only with Impl::mutex held.
    Phase phase = Phase::Handshake;
    // connect returns this text as its error. end fills it only when it is still empty, so a more
    // precise reason set earlier survives.
    std::string failure;  // why the session never opened or ended
    std::deque<Event> events;
    // Bare payloads in sending order; the stream header is added when a payload leaves the queue.
    std::deque<Bytes> reliable_queue;
    // The stream of the one payload in flight. While it is set and not fully acknowledged, no
    // further payload is sent, which keeps payloads in order across separate streams.
    std::optional<int64_t> reliable_stream;

    // Opens the next reliable stream when the previous one is acknowledged.
    void pump_reliable() {
        // The loop calls this in every round, also before the session opens. Opening a stream that
        // early would take the id the CONNECT needs.
        if (phase != Phase::Open) return;
        if (reliable_stream) {
            if (!stream_fully_acknowledged(*reliable_stream)) return;
            // The relay's half is never read. Stopping it lets both ends close the stream, so
            // the relay hands its slot back; otherwise a relay that leaves its half open would
            // run us out of streams after its stream limit.
            stop_reading(*reliable_stream, kWebTransportStreamErrorFirst);
            reliable_stream.reset();
        }
        // The loop repeats only after a failed open. A successful one returns at once, so at most
        // one payload is in flight.
        while (!reliable_queue.empty()) {
            if (streams_bidi_left() == 0) return;  // waits for the relay's MAX_STREAMS
            auto id = open_bidi_stream();
            if (!id) {
                // The payload that could not get a stream is dropped and reported, then the next
                // one is tried, so a failure cannot block the queue.
                events.push_back({EventKind::SendError, {}, id.error()});
                reliable_queue.pop_front();
                continue;
            }
            // The stream starts with two varints, signal and session id, and the payload follows
            // without a length: the FIN written with it marks its end.
            Bytes data;
            put_varint(data, kWebTransportBidiSignal);
            put_varint(data, kSessionId);
            data.insert(data.end(), reliable_queue.front().begin(), reliable_queue.front().end());
            reliable_queue.pop_front();
            write_stream(*id, data, true);
            reliable_stream = *id;
            return;
        }
    }

    // end moves the phase to Over, so a repeated call returns at the check and queues no second
    // Closed event.
    void close_session() {
        if (phase == Phase::Over) return;
        close(0, kDisconnectReason);
        end("session closed locally");
    }

  protected:
    // Our SETTINGS go out without waiting for the relay's. The control stream is written without
    // FIN because HTTP/3 treats its closing as a connection error.
    void on_handshake_done() override {
        phase = Phase::AwaitSettings;
        auto id = open_uni_stream();
        if (!id) {
            fail(kH3StreamCreationError, "cannot open the control stream: " + id.error());
            return;
        }
        Bytes control;
        put_varint(control, kStreamControl);
        Bytes settings = encode_settings(client_settings());
        control.insert(control.end(), settings.begin(), settings.end());
        write_stream(*id, control, false);
    }

    void on_stream_data(int64_t id, ByteView data, bool fin) override {
        if (phase == Phase::Over) return;
        // The two low bits of a QUIC stream id give its kind: bit 0 is set when the server opened
        // it, bit 1 when it is unidirectional. Ids 0 and 4 are ours and bidirectional, 1 is a
        // relay payload stream, 3 a relay unidirectional stream.
        bool uni = (id & 0x2) != 0;
        bool from_server = (id & 0x1) != 0;
        if (uni && from_server) {
            on_uni_data(id, data, fin);
        } else if (id == kSessionId) {
            on_session_stream(data, fin);
        } else if (!uni && from_server) {
            on_relay_stream(id, data, fin);
        }
        // Data on our own reliable streams (the relay writing back) is not read.
    }

    // The effect depends on the stream: a reset of the session stream ends the session, a reset
    // payload stream ends alone and still delivers its complete frames, and a reset control stream
    // fails the connection.
    void on_stream_reset(int64_t id, uint64_t code) override {
        if (id == kSessionId) {
            close(kH3NoError, "");
            end("the relay reset the session stream (code " + std::to_string(code) + ")");
            return;
        }
        if (auto it = relay_streams_.find(id); it != relay_streams_.end()) {
            finish_relay_stream(it,
                                "stream reset by the relay (code " + std::to_string(code) + ")");
        }
        // count comes first because operator[] alone would create a reader for an unknown id.
        if (uni_streams_.count(id) && uni_streams_[id].critical()) {
            fail(kH3ClosedCriticalStream, "the relay closed its control stream");
        }
    }

    void on_stream_stop_sending(int64_t id, uint64_t) override {
        // A stream the relay refuses to read may never be fully acknowledged. Forgetting it lets
        // the next pump move on to the next payload.
        if (reliable_stream && *reliable_stream == id) reliable_stream.reset();
    }

    // No data can follow on a closed stream, so its id need not be remembered any longer. Clearing
    // reliable_stream also keeps pump_reliable from asking about a stream that is gone.
    void on_stream_closed(int64_t id) override {
        if (reliable_stream && *reliable_stream == id) reliable_stream.reset();
        uni_streams_.erase(id);
        finished_relay_streams_.erase(id);
    }

    void on_datagram(ByteView payload) override {
        if (phase != Phase::Open) return;
        // The pair holds the value and the number of bytes it took. For the bytes 00 68 69 the
        // value is 0 and the length 1, so the payload is 68 69. A datagram with nothing after the
        // prefix still yields an event with one empty payload.
        auto quarter = read_varint(payload);
        // Datagrams of other sessions (there are none) or without a prefix are dropped.
        if (!quarter || quarter->first != kSessionId / 4) return;
        auto body = payload.subspan(quarter->second);
        Event event{EventKind::Datagram, {}, {}};
        event.payloads.emplace_back(body.begin(), body.end());
        events.push_back(std::move(event));
    }

    void on_closed() override {
        if (phase == Phase::Over) return;
        std::string why = close_error();
        // Before the session opens, connect is the one to report the reason, so the connection's
        // own error replaces any earlier text. If it is empty, connect puts in a general message.
        if (phase != Phase::Open) {
            failure = why;
        }
        end(why);
    }

  private:
    // Unfinished relay streams are delivered before Closed is queued, which keeps Closed the last
    // event. A session that never opened gets no Closed event, since connect reports the failure
    // instead.
    void end(const std::string& why) {
        if (phase == Phase::Over) return;
        if (failure.empty()) failure = why;
        bool was_open = phase == Phase::Open;
        // Set before the streams are delivered and cleared; from here on the data and datagram
        // callbacks return early and add nothing.
        phase = Phase::Over;
        for (auto& [id, stream] : relay_streams_) {
            (void)id;
            deliver(stream, "connection ended before the stream finished");
        }
        relay_streams_.clear();
        if (was_open) events.push_back({EventKind::Closed, {}, why});
    }

    void on_uni_data(int64_t id, ByteView data, bool fin) {
        // The first data on a stream creates its reader, which keeps the partial type or frame
        // between calls.
        UniStreamReader& reader = uni_streams_[id];
        auto result = reader.append(data, kMaxControlFrame);
        if (!result.ok()) {
            fail(result.error().code, result.error().message);
            return;
        }
        if (reader.type() == kStreamControl) {
            // The first control stream is remembered by id, so more data on it passes and a
            // control stream with another id fails the connection.
            if (!control_stream_) {
                control_stream_ = id;
            } else if (*control_stream_ != id) {
                fail(kH3StreamCreationError, "the relay opened a second control stream");
                return;
            }
        } else if (reader.type_known() && !reader.critical() && !reader.discarding()) {
            if (reader.type() == kStreamPush) {
                fail(kH3IdError, "the relay opened a push stream without a push id");
                return;
            }
            // QPACK streams carry nothing for a table of capacity 0; other types are unknown
            // or unused here. Either way their bytes are dropped.
            reader.discard();
            // HTTP/3 does not allow the QPACK streams to be closed, so they stay open while their
            // bytes are dropped. The relay is asked to stop sending on other types.
            if (reader.type() != kStreamQpackEncoder && reader.type() != kStreamQpackDecoder) {
                stop_reading(id, kH3StreamCreationError);
            }
        }
        // A false result means the connection has already been failed, so the frames left over are
        // not looked at.
        for (auto& frame : reader.take_frames()) {
            if (!handle_control_frame(frame)) return;
        }
        if (fin && reader.critical()) {
            fail(kH3ClosedCriticalStream, "the relay closed its control stream");
        }
    }

    // Returns false once it has failed the connection. SETTINGS must be the first frame and must
    // come once; settings_received_ tells the two cases apart.
    bool handle_control_frame(const ControlFrame& frame) {
        if (!settings_received_) {
            if (frame.type != kFrameSettings) {
                fail(kH3MissingSettings, "the relay's control stream does not start with SETTINGS");
                return false;
            }
            auto settings = decode_settings(frame.payload);
            if (!settings) {
                fail(kH3SettingsError, "malformed SETTINGS from the relay: " + settings.error());
                return false;
            }
            settings_received_ = true;
            return on_settings(*settings);
        }
        switch (frame.type) {
            case kFrameSettings:
                fail(kH3FrameUnexpected, "the relay sent SETTINGS twice");
                return false;
            case kFrameData:
            case kFrameHeaders:
            case kFramePushPromise:
                fail(kH3FrameUnexpected, "the relay sent a request frame on its control stream");
                return false;
            case kFrameGoaway:
                // The relay is going away; the session stays until it closes.
                return true;
            default:
                // These types are not skipped like other unknown ones: HTTP/3 reserves them so
                // that HTTP/2 frames sent by mistake are detected.
                if (is_reserved_h2_frame(frame.type)) {
                    fail(kH3FrameUnexpected, "the relay sent a reserved HTTP/2 frame type");
                    return false;
                }
                return true;  // unknown frame types are ignored
        }
    }

    bool on_settings(const Settings& settings) {
        auto connect = find_setting(settings, kSettingEnableConnectProtocol);
        auto datagram = find_setting(settings, kSettingH3Datagram);
        // The draft identifier counts only when the final one is absent. A relay that sends the
        // final one as 0 and the draft as 1 is treated as having no datagrams.
        if (!datagram) datagram = find_setting(settings, kSettingH3DatagramDraft04);
        auto webtransport = find_setting(settings, kSettingEnableWebTransport);
        auto sessions = find_setting(settings, kSettingWebTransportMaxSessions);
        if (!sessions) sessions = find_setting(settings, kSettingWebTransportMaxSessionsDraft);
        // All gaps are collected before failing, so the error can name several at once. An absent
        // setting counts as 0.
        std::string missing;
        if (connect.value_or(0) != 1) missing += " extended CONNECT";
        if (datagram.value_or(0) != 1) missing += " HTTP datagrams";
        // Either announcement is enough: a relay that allows 1 session but leaves out the enable
        // setting passes.
        if (webtransport.value_or(0) != 1 && sessions.value_or(0) == 0) {
            missing += " WebTransport";
        }
        if (!missing.empty()) {
            fail(kH3SettingsError, "the relay does not support:" + missing);
            return false;
        }
        if (phase == Phase::AwaitSettings) send_connect();
        return true;
    }

    void send_connect() {
        auto id = open_bidi_stream();
        if (!id || *id != kSessionId) {
            fail(kH3InternalError, "cannot open the session stream");
            return;
        }
        std::vector<Header> headers = {
            {":method", "CONNECT"},         {":protocol", "webtransport"}, {":scheme", "https"},
            {":authority", url_.authority}, {":path", url_.path},
        };
        Bytes frame;
        put_frame(frame, kFrameHeaders, qpack_encode(headers));
        // No FIN here: the CONNECT stream stays open for the life of the session, and ending it
        // would end the session.
        write_stream(*id, frame, false);
        phase = Phase::AwaitReply;
    }

    // Data can stop in the middle of a frame, so it is collected in session_buffer_ and only whole
    // frames are handled. With 10 bytes buffered and a first frame of 2 header and 5 payload
    // bytes, pos becomes 7 and the last 3 bytes wait for more data.
    void on_session_stream(ByteView data, bool fin) {
        session_buffer_.insert(session_buffer_.end(), data.begin(), data.end());
        size_t pos = 0;
        while (phase == Phase::AwaitReply || phase == Phase::Open) {
            // rest and payload point into session_buffer_, so the frame handlers must not change
            // that buffer; the handled bytes are erased after the loop.
            ByteView rest(session_buffer_.data() + pos, session_buffer_.size() - pos);
            FrameHeader header = read_frame_header(rest, kMaxHeaderBlock);
            if (header.status == FrameHeader::Malformed) {
                fail(kH3FrameError, "malformed frame on the session stream: " + header.error);
                return;
            }
            if (header.status == FrameHeader::Incomplete) break;
            ByteView payload = rest.subspan(header.header_length, header.payload_length);
            pos += header.header_length + header.payload_length;
            if (!handle_session_frame(header.type, payload)) return;
        }
        session_buffer_.erase(session_buffer_.begin(),
                              session_buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
        // FIN is judged after the frames that came with it. A close capsule in the same data has
        // already returned above, so the relay's own reason is the one reported.
        if (fin && phase != Phase::Over) {
            if (phase == Phase::AwaitReply) {
                fail(kH3MessageError, "the relay ended the session stream without a reply");
            } else {
                close(kH3NoError, "");
                end("the relay ended the session");
            }
        }
    }

    // Returns false when the session or connection was ended and parsing must stop. Before the
    // reply, unknown frame types are skipped, as HTTP/3 asks.
    bool handle_session_frame(uint64_t type, ByteView payload) {
        if (phase == Phase::AwaitReply) {
            if (type != kFrameHeaders) {
                if (type == kFrameData || is_reserved_h2_frame(type)) {
                    fail(kH3FrameUnexpected, "the relay sent data before its reply headers");
                    return false;
                }
                return true;
            }
            auto headers = qpack_decode(payload, kMaxHeaderBlock);
            if (!headers) {
                fail(kQpackDecompressionFailed, "malformed reply headers: " + headers.error());
                return false;
            }
            std::string status;
            for (auto& header : *headers) {
                if (header.name == ":status") status = header.value;
            }
            // A reply such as 103 leaves the phase at AwaitReply, so a later HEADERS frame is read
            // as the next reply. 200 opens the session, 404 refuses it.
            if (status.size() == 3 && status[0] == '1') return true;  // interim reply
            if (status.size() != 3 || status[0] != '2') {
                failure = "the relay refused the WebTransport session (status " +
                          (status.empty() ? std::string("missing") : status) + ")";
                close(kH3RequestRejected, "session refused");
                // Set directly rather than through end: no session was opened, so there is no one
                // to read events, and connect takes its text from failure.
                phase = Phase::Over;
                return false;
            }
            phase = Phase::Open;
            pump_reliable();
            return true;
        }
        if (type == kFrameData) {
            // Capsules need not line up with DATA frames. One may span several frames, so the
            // payloads are joined before they are parsed.
            capsule_buffer_.insert(capsule_buffer_.end(), payload.begin(), payload.end());
            return take_session_capsules();
        }
        if (type == kCapsuleCloseWebTransportSession || type == kCapsuleDrainWebTransportSession) {
            // Some peers write capsules straight onto the stream rather than inside DATA.
            Bytes capsule;
            // Frames and capsules share the same layout of type, length and value, so writing the
            // frame out again gives the capsule's bytes and both forms take one path.
            put_frame(capsule, type, payload);
            capsule_buffer_.insert(capsule_buffer_.end(), capsule.begin(), capsule.end());
            return take_session_capsules();
        }
        if (type == kFrameHeaders) return true;  // trailers carry nothing for us
        if (is_reserved_h2_frame(type) || type == kFrameSettings || type == kFrameGoaway ||
            type == kFrameMaxPushId || type == kFrameCancelPush || type == kFramePushPromise) {
            fail(kH3FrameUnexpected, "unexpected frame on the session stream");
            return false;
        }
        return true;
    }

    // Returns false when the session has ended. Capsules other than the close one, the drain
    // notice included, are skipped and leave the session open.
    bool take_session_capsules() {
        auto capsules = take_capsules(capsule_buffer_, kMaxCapsule);
        if (!capsules) {
            fail(kH3MessageError, "malformed capsule from the relay: " + capsules.error());
            return false;
        }
        for (auto& capsule : *capsules) {
            if (capsule.type != kCapsuleCloseWebTransportSession) continue;
            auto closing = decode_close_capsule(capsule.value);
            if (!closing) {
                fail(kH3MessageError, closing.error());
                return false;
            }
            // Code 7 with the reason "bye" reads "(code 7: bye)"; without a reason it is "(code
            // 7)".
            std::string why = "the relay closed the session (code " +
                              std::to_string(closing->code) +
                              (closing->reason.empty() ? "" : ": " + closing->reason) + ")";
            // Our half of the session stream is finished before the connection closes, as
            // WebTransport expects after a close capsule.
            write_stream(kSessionId, {}, true);
            close(kH3NoError, "");
            end(why);
            return false;
        }
        return true;
    }

    // Bytes first gather in header; once both varints are read, started is set and later data goes
    // straight to the splitter.
    struct RelayStream {
        Bytes header;  // the stream signal and session id, until both are read
        bool started = false;
        FrameSplitter splitter;
        RelayStream(size_t max_frame, size_t max_bytes) : splitter(max_frame, max_bytes) {}
    };

    void on_relay_stream(int64_t id, ByteView data, bool fin) {
        auto it = relay_streams_.find(id);
        if (it == relay_streams_.end()) {
            if (finished_relay_streams_.count(id)) return;  // already stopped: data in flight
            it = relay_streams_
                     .emplace(id, RelayStream(options_.max_stream_frame, options_.max_stream_bytes))
                     .first;
            // We never write on the relay's streams: end our half at once.
            write_stream(id, {}, true);
        }
        RelayStream& stream = it->second;
        // Declared outside the block because data is made to point into it, and that view is still
        // used after the block ends.
        Bytes first_data;
        if (!stream.started) {
            stream.header.insert(stream.header.end(), data.begin(), data.end());
            data = {};
            auto signal = read_varint(stream.header);
            if (!signal) return;
            if (signal->first != kWebTransportBidiSignal) {
                fail(kH3StreamCreationError,
                     "the relay opened a bidirectional stream that is not a WebTransport stream");
                return;
            }
            auto session = read_varint(ByteView(stream.header).subspan(signal->second));
            if (!session) {
                // A varint takes at most 8 bytes, so both fit in 16. More bytes cannot complete a
                // header that still does not parse.
                if (stream.header.size() > 16) {
                    fail(kH3FrameError, "malformed WebTransport stream header");
                }
                return;
            }
            // The stream is dropped without an event. Its id is kept so that data already on its
            // way is ignored.
            if (session->first != static_cast<uint64_t>(kSessionId)) {
                stop_reading(id, kWebTransportBufferedStreamRejected);
                relay_streams_.erase(it);
                finished_relay_streams_.insert(id);
                return;
            }
            stream.started = true;
            // With a 2-byte signal and a 1-byte session id, used is 3 and the bytes from index 3
            // on already belong to the first payload frame.
            size_t used = signal->second + session->second;
            first_data.assign(stream.header.begin() + static_cast<std::ptrdiff_t>(used),
                              stream.header.end());
            stream.header.clear();
            data = first_data;
        }
        // A false result means the stream was finished and erased, so it is no longer valid.
        if (!take_relay_data(it, data)) return;
        if (fin) finish_relay_stream(it, "");
    }

    // Buffers stream data within the per-stream and total limits; a stream that breaks one is
    // stopped and delivered with what it completed.
    bool take_relay_data(std::map<int64_t, RelayStream>::iterator it, ByteView data) {
        RelayStream& stream = it->second;
        // Checked before the data is stored. With the default of 64 MiB, 63 MiB held and 2 MiB
        // arriving, this stream is stopped and the new bytes are dropped; other streams keep
        // theirs.
        if (buffered_ + data.size() > options_.max_buffered_stream_bytes) {
            stop_reading(it->first, kH3ExcessiveLoad);
            finish_relay_stream(it, "relay streams hold more than " +
                                        std::to_string(options_.max_buffered_stream_bytes) +
                                        " bytes before their end");
            return false;
        }
        size_t before = stream.splitter.pending_bytes();
        bool ok = stream.splitter.append(data);
        // The total follows what the splitter really holds, not the size of the data. Going from
        // 100 to 150 pending bytes adds 50; if the count shrinks, unsigned wrap-around still gives
        // the right sum. This must precede the error path, which subtracts the stream's pending
        // bytes again.
        buffered_ += stream.splitter.pending_bytes() - before;
        if (!ok) {
            stop_reading(it->first, kH3ExcessiveLoad);
            finish_relay_stream(it, stream.splitter.error());
        }
        return ok;
    }

    // A stream without a complete frame still yields an event, with no payloads, so the caller
    // learns that it ended.
    void deliver(RelayStream& stream, const std::string& error) {
        Event event{EventKind::Stream, {}, error};
        for (auto& payload : stream.splitter.take_payloads())
            event.payloads.push_back(std::move(payload));
        events.push_back(std::move(event));
    }

    // Erases the stream, so the iterator is invalid afterwards. Its bytes are subtracted before
    // deliver empties the splitter of payloads, and min keeps the total from wrapping below zero.
    void finish_relay_stream(std::map<int64_t, RelayStream>::iterator it,
                             const std::string& error) {
        buffered_ -= std::min(buffered_, it->second.splitter.pending_bytes());
        deliver(it->second, error);
        finished_relay_streams_.insert(it->first);
        relay_streams_.erase(it);
    }

    Url url_;
    ClientOptions options_;
    std::map<int64_t, UniStreamReader> uni_streams_;
    std::optional<int64_t> control_stream_;
    bool settings_received_ = false;
    Bytes session_buffer_;
    Bytes capsule_buffer_;
    std::map<int64_t, RelayStream> relay_streams_;
    // Without these ids, late data of a stopped stream would create a new entry and be read as a
    // stream header.
    std::set<int64_t> finished_relay_streams_;
    size_t buffered_ = 0;  // bytes held for all relay streams not yet ended
};

// ---- the session and its loop thread ----

struct Session::Impl {
    // Guards the connection, stop and the statistics. Connection callbacks run with it held, so
    // they must not call back into Session.
    mutable std::mutex mutex;
    // Notified by the loop at the end of each round; connect and next_event wait on it and check
    // their own condition again.
    std::condition_variable changed;
    std::unique_ptr<ClientConnection> conn;
    UdpSocket socket;
    std::string authority;  // host:port as dialled, for errors
    // Ends the loop's wait early when a caller has queued something or the session is being
    // destroyed.
    int wake_fd = -1;
    bool stop = false;
    LinkStatistics stats;
    uint64_t next_stats_ns = 0;
    std::thread thread;

    // The descriptors are closed only after the join, since the loop uses them until it returns.
    // If connect fails before starting the thread, there is nothing to join.
    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake();
        if (thread.joinable()) thread.join();
        if (socket.fd >= 0) ::close(socket.fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() const { signal_wake(wake_fd); }

    void refresh_statistics() {
        stats.smoothed_rtt_ms = conn->smoothed_rtt_ms();
        stats.sent_packets = conn->sent_packets();
        stats.lost_packets = conn->lost_packets();
    }

    // Each round waits unlocked, then holds the mutex while it reads packets, runs the timer,
    // sends and notifies.
    void run() {
        uint8_t buffer[65536];
        std::unique_lock lock(mutex);
        while (!stop) {
            // The wait ends at the earlier of the QUIC timer and the next statistics refresh. A
            // closed connection has neither, so the loop then sleeps until a packet or a wake-up.
            uint64_t deadline =
                conn->closed() ? UINT64_MAX : std::min(conn->expiry(), next_stats_ns);
            lock.unlock();
            bool readable = wait_for_packets(socket.fd, wake_fd, deadline);
            lock.lock();
            // stop may have been set while the mutex was free, so it is read again before the
            // connection is touched.
            if (stop) break;
            if (readable) {
                // Packets are read even after the end, or poll would report them forever.
                for (int i = 0; i < 64; ++i) {
                    // At most 64 packets are read per round, so a steady stream of them cannot
                    // hold off timers, sending and waiting callers.
                    ssize_t n = recv(socket.fd, buffer, sizeof(buffer), 0);
                    if (n < 0 && errno == ECONNREFUSED && !conn->handshake_completed()) {
                        // Nothing listens there: fail the dial now, not at the handshake timeout.
                        conn->abort("connection refused by " + authority);
                    }
                    if (n < 0) break;
                    conn->receive(ByteView(buffer, static_cast<size_t>(n)), socket.remote);
                }
            }
            if (!conn->closed() && now_ns() >= conn->expiry()) conn->on_timer();
            // Runs after the packets are read, as their acknowledgements may free the next
            // reliable payload, and before flush, so that payload leaves in the same round.
            conn->pump_reliable();
            conn->flush();
            // next_stats_ns starts at 0, so the first round fills the statistics at once.
            if (now_ns() >= next_stats_ns) {
                refresh_statistics();
                next_stats_ns = now_ns() + kStatisticsPeriodNs;
            }
            changed.notify_all();
        }
    }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Session::~Session() {
    close();
}

vorn::Result<std::unique_ptr<Session>> Session::connect(std::string_view url_text,
                                                        const ClientOptions& options) {
    auto url = parse_https_url(url_text);
    if (!url) return vorn::make_error("invalid URL: " + url.error());
    auto credentials = TlsCredentials::client(options.extra_ca_pem);
    if (!credentials) return vorn::make_error(credentials.error());
    auto socket = open_client_socket(url->host, url->port);
    if (!socket) return vorn::make_error(socket.error());

    auto impl = std::make_unique<Impl>();
    // From here Impl owns the descriptor, and its destructor closes it on each early return below.
    impl->socket = *socket;
    impl->authority = url->authority;
    impl->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake_fd < 0) return vorn::make_error(std::string("eventfd: ") + std::strerror(errno));
    impl->conn = std::make_unique<ClientConnection>(*url, options);
    int fd = impl->socket.fd;
    // The callback captures the descriptor by value and ignores send errors: to QUIC a packet that
    // was not sent is a lost one, which loss recovery handles.
    auto started =
        impl->conn->start_client(*credentials, url->host, impl->socket.local, impl->socket.remote,
                                 ConnectionSettings{}, [fd](ByteView packet, const Address&) {
                                     (void)!send(fd, packet.data(), packet.size(), 0);
                                 });
    if (!started) return vorn::make_error(started.error());

    // The thread keeps this plain pointer. It stays valid when the unique_ptr moves into the
    // Session, because the Impl itself does not move.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    std::unique_lock lock(impl->mutex);
    bool settled = impl->changed.wait_for(lock, options.connect_timeout, [raw] {
        auto phase = raw->conn->phase;
        return phase == ClientConnection::Phase::Open || phase == ClientConnection::Phase::Over;
    });
    // Reached on a timeout as well as on a failure; only a settled connection has a reason of its
    // own to report.
    if (!settled || impl->conn->phase != ClientConnection::Phase::Open) {
        std::string why = settled ? impl->conn->failure
                                  : "no WebTransport session within " +
                                        std::to_string(options.connect_timeout.count()) + " ms";
        if (why.empty()) why = "connection closed during the handshake";
        impl->conn->close(kH3NoError, "");
        // The Impl destructor takes this mutex and joins the loop, which needs it too, so it must
        // be free before impl is destroyed.
        lock.unlock();
        return vorn::make_error(why);
    }
    lock.unlock();
    return std::unique_ptr<Session>(new Session(std::move(impl)));
}

vorn::Result<void> Session::send_datagram(std::span<const uint8_t> payload) {
    std::lock_guard lock(impl_->mutex);
    auto& conn = *impl_->conn;
    if (conn.phase != ClientConnection::Phase::Open) return vorn::make_error("session closed");
    size_t limit = conn.max_datagram_payload();
    size_t prefix = 1;  // the quarter stream id of session 0
    // The first test keeps the subtraction from wrapping. With a limit of 1200 the largest payload
    // is 1199 bytes; with a limit of 1 even an empty payload is refused.
    if (limit <= prefix || payload.size() > limit - prefix) {
        return vorn::make_error(
            "datagram of " + std::to_string(payload.size()) + " bytes exceeds the limit of " +
            std::to_string(limit > prefix ? limit - prefix : 0) + " bytes for this path");
    }
    Bytes datagram;
    put_varint(datagram, kSessionId / 4);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    conn.queue_datagram(std::move(datagram));
    // The datagram is only queued here; the woken loop sends it with its next flush.
    impl_->wake();
    return {};
}

vorn::Result<void> Session::send_reliable(std::span<const uint8_t> payload) {
    std::lock_guard lock(impl_->mutex);
    auto& conn = *impl_->conn;
    if (conn.phase != ClientConnection::Phase::Open) return vorn::make_error("session closed");
    // The payload is copied, so the caller may reuse its memory as soon as this returns.
    conn.reliable_queue.emplace_back(payload.begin(), payload.end());
    impl_->wake();
    return {};
}

// Three queued payloads and one unacknowledged stream give 4. A stream that is acknowledged but
// not yet cleared by the loop no longer counts.
size_t Session::reliable_pending() const {
    std::lock_guard lock(impl_->mutex);
    auto& conn = *impl_->conn;
    size_t in_flight =
        conn.reliable_stream && !conn.stream_fully_acknowledged(*conn.reliable_stream) ? 1 : 0;
    return conn.reliable_queue.size() + in_flight;
}

size_t Session::max_datagram_payload() const {
    std::lock_guard lock(impl_->mutex);
    size_t limit = impl_->conn->max_datagram_payload();
    return limit > 1 ? limit - 1 : 0;
}

// Returns nothing when the timeout passes without an event. Events still queued when the session
// ends can be read afterwards, Closed last.
std::optional<Event> Session::next_event(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    auto& conn = *impl_->conn;
    impl_->changed.wait_for(lock, timeout, [&] { return !conn.events.empty(); });
    if (conn.events.empty()) return std::nullopt;
    Event event = std::move(conn.events.front());
    conn.events.pop_front();
    return event;
}

// Returns the loop's last snapshot and does not ask the connection, so the figures can lag behind.
LinkStatistics Session::statistics() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stats;
}

bool Session::closed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->conn->phase == ClientConnection::Phase::Over;
}

void Session::close() {
    std::lock_guard lock(impl_->mutex);
    impl_->conn->close_session();
}

}  // namespace webtransport

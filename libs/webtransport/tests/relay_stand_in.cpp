#include "relay_stand_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "codec.hpp"
#include "h3_streams.hpp"
#include "quic.hpp"

namespace webtransport::testing {

using namespace detail;

namespace {

std::string address_key(const Address& address) {
    return std::string(reinterpret_cast<const char*>(&address.storage), address.length);
}

}  // namespace

class RelayConnection;

struct RelayStandIn::Impl {
    mutable std::mutex mutex;
    RelayFaults faults;
    std::shared_ptr<TlsCredentials> credentials;
    int fd = -1;
    int wake_fd = -1;
    Address local;
    bool stop = false;
    std::thread thread;
    std::map<std::string, std::unique_ptr<RelayConnection>> connections;
    std::vector<std::vector<uint8_t>> reliable;
    size_t datagrams = 0;
    size_t sessions = 0;
    std::optional<PeerClose> last_close;
    uint64_t packets_in = 0;
    struct Delayed {
        uint64_t due_ns;
        Bytes packet;
        Address to;
    };
    std::deque<Delayed> delayed;

    void run();
    void wake() const { signal_wake(wake_fd); }
    void send_now(ByteView packet, const Address& to) const {
        (void)!sendto(fd, packet.data(), packet.size(), 0,
                      reinterpret_cast<const sockaddr*>(&to.storage), to.length);
    }
    void send(ByteView packet, const Address& to) {
        if (faults.delay.count() > 0) {
            uint64_t due = now_ns() + static_cast<uint64_t>(faults.delay.count()) * 1'000'000;
            delayed.push_back({due, Bytes(packet.begin(), packet.end()), to});
            return;
        }
        send_now(packet, to);
    }
};

// The server half of HTTP/3 and WebTransport, as much as the stand-in needs.
class RelayConnection final : public QuicConnection {
  public:
    explicit RelayConnection(RelayStandIn::Impl& relay) : relay_(relay) {}

    bool session_open() const { return session_open_; }

    std::optional<int64_t> open_stream(ByteView bytes, bool finish) {
        auto id = open_bidi_stream();
        if (!id) return std::nullopt;
        Bytes data;
        put_varint(data, kWebTransportBidiSignal);
        put_varint(data, 0);
        data.insert(data.end(), bytes.begin(), bytes.end());
        write_stream(*id, data, finish);
        return *id;
    }

    void reset_when_acknowledged(int64_t id, uint64_t code) { pending_resets_[id] = code; }

    // Runs after every pass of the loop.
    void after_pass() {
        for (auto it = pending_resets_.begin(); it != pending_resets_.end();) {
            if (stream_data_acknowledged(it->first)) {
                shutdown_stream(it->first, it->second);
                it = pending_resets_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void send_datagram(ByteView payload) {
        Bytes datagram{0x00};
        datagram.insert(datagram.end(), payload.begin(), payload.end());
        queue_datagram(std::move(datagram));
    }

    void forward_datagram(ByteView datagram) {
        queue_datagram(Bytes(datagram.begin(), datagram.end()));
    }

    void close_session(uint32_t code, const std::string& reason) {
        Bytes frame;
        put_frame(frame, kFrameData, encode_close_capsule(code, reason));
        write_stream(0, frame, true);
    }

    void write_raw(ByteView bytes) { write_stream(0, bytes, false); }

  protected:
    void on_handshake_done() override {
        auto id = open_uni_stream();
        if (!id) return;
        Bytes control;
        put_varint(control, kStreamControl);
        Settings announced = {{kSettingQpackMaxTableCapacity, 0}};
        if (relay_.faults.webtransport_settings) {
            announced.insert(announced.end(), {{kSettingEnableConnectProtocol, 1},
                                               {kSettingH3Datagram, 1},
                                               {kSettingEnableWebTransport, 1},
                                               {kSettingWebTransportMaxSessions, 4}});
        }
        Bytes settings = encode_settings(announced);
        control.insert(control.end(), settings.begin(), settings.end());
        write_stream(*id, control, false);
    }

    void on_stream_data(int64_t id, ByteView data, bool fin) override {
        bool uni = (id & 0x2) != 0;
        if (uni) {
            auto& reader = uni_[id];
            auto result = reader.append(data, 1 << 16);
            if (!result.ok()) fail(result.error().code, result.error().message);
            reader.take_frames();
            return;
        }
        Stream& stream = streams_[id];
        stream.buffer.insert(stream.buffer.end(), data.begin(), data.end());
        if (!stream.kind_known) {
            auto first = read_varint(stream.buffer);
            if (!first) return;
            stream.kind_known = true;
            stream.webtransport = first->first == kWebTransportBidiSignal;
            if (stream.webtransport) {
                // Nothing to say back: end our half at once.
                if (relay_.faults.finish_client_streams) write_stream(id, {}, true);
                auto session = read_varint(ByteView(stream.buffer).subspan(first->second));
                if (!session) {
                    stream.kind_known = false;
                    return;
                }
                stream.buffer.erase(stream.buffer.begin(),
                                    stream.buffer.begin() + static_cast<std::ptrdiff_t>(
                                                                first->second + session->second));
            }
        }
        if (stream.webtransport) {
            if (fin) {
                if (relay_.faults.forward_to_peers) {
                    Bytes framed = relay_frames({stream.buffer});
                    for (auto& [key, other] : relay_.connections)
                        if (other.get() != this && other->session_open())
                            other->open_stream(framed, true);
                }
                relay_.reliable.push_back(std::move(stream.buffer));
                streams_.erase(id);
            }
            return;
        }
        if (id != 0) return;
        // The CONNECT request.
        FrameHeader header = read_frame_header(stream.buffer, 1 << 16);
        if (header.status != FrameHeader::Complete || stream.answered) return;
        stream.answered = true;
        auto payload = ByteView(stream.buffer).subspan(header.header_length, header.payload_length);
        auto headers = qpack_decode(payload, 1 << 16);
        bool valid = headers.ok() && header.type == kFrameHeaders;
        if (valid) {
            std::map<std::string, std::string> fields;
            for (auto& h : *headers)
                fields[h.name] = h.value;
            valid = fields[":method"] == "CONNECT" && fields[":protocol"] == "webtransport" &&
                    fields[":scheme"] == "https" && !fields[":authority"].empty() &&
                    !fields[":path"].empty();
        }
        std::string status = relay_.faults.refuse_connect ? "403" : valid ? "200" : "400";
        std::vector<Header> reply = {{":status", status},
                                     {"server", "vorn-relay-stand-in"},
                                     {"sec-webtransport-http3-draft", "draft02"}};
        Bytes frame;
        put_frame(
            frame, kFrameHeaders,
            relay_.faults.huffman_headers ? qpack_encode_huffman(reply) : qpack_encode(reply));
        write_stream(0, frame, status != "200");
        if (status == "200") {
            session_open_ = true;
            ++relay_.sessions;
        }
    }

    void on_datagram(ByteView payload) override {
        ++relay_.datagrams;
        if (relay_.faults.forward_to_peers) {
            for (auto& [key, other] : relay_.connections)
                if (other.get() != this && other->session_open()) other->forward_datagram(payload);
            return;
        }
        if (relay_.faults.echo_datagrams) queue_datagram(Bytes(payload.begin(), payload.end()));
    }

    void on_closed() override {
        session_open_ = false;
        if (auto peer = peer_close()) {
            relay_.last_close = PeerClose{peer->application, peer->code, peer->reason};
        }
    }

  private:
    struct Stream {
        Bytes buffer;
        bool kind_known = false;
        bool webtransport = false;
        bool answered = false;
    };
    RelayStandIn::Impl& relay_;
    std::map<int64_t, Stream> streams_;
    std::map<int64_t, UniStreamReader> uni_;
    std::map<int64_t, uint64_t> pending_resets_;
    bool session_open_ = false;
};

void RelayStandIn::Impl::run() {
    uint8_t buffer[65536];
    std::unique_lock lock(mutex);
    while (!stop) {
        uint64_t deadline = now_ns() + 50'000'000;
        for (auto& [key, conn] : connections)
            deadline = std::min(deadline, conn->expiry());
        if (!delayed.empty()) deadline = std::min(deadline, delayed.front().due_ns);
        lock.unlock();
        bool readable = wait_for_packets(fd, wake_fd, deadline);
        lock.lock();
        if (stop) break;
        if (readable) {
            for (int i = 0; i < 64; ++i) {
                Address from;
                from.length = sizeof(from.storage);
                ssize_t n = recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from.storage), &from.length);
                if (n < 0) break;
                ++packets_in;
                if (faults.drop_every_nth_packet &&
                    packets_in % faults.drop_every_nth_packet == 0) {
                    continue;
                }
                ByteView packet(buffer, static_cast<size_t>(n));
                std::string key = address_key(from);
                auto it = connections.find(key);
                if (it == connections.end()) {
                    auto conn = std::make_unique<RelayConnection>(*this);
                    ConnectionSettings settings;
                    settings.max_datagram_frame_size = faults.max_datagram_frame_size;
                    auto started =
                        conn->start_server(credentials, packet, local, from, settings,
                                           [this](ByteView p, const Address& to) { send(p, to); });
                    if (started) connections.emplace(key, std::move(conn));
                    continue;
                }
                it->second->receive(packet, from);
            }
        }
        for (auto it = connections.begin(); it != connections.end();) {
            if (!it->second->closed() && now_ns() >= it->second->expiry()) it->second->on_timer();
            it->second->after_pass();
            it->second->flush();
            if (it->second->closed()) {
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        while (!delayed.empty() && delayed.front().due_ns <= now_ns()) {
            send_now(delayed.front().packet, delayed.front().to);
            delayed.pop_front();
        }
    }
}

RelayStandIn::RelayStandIn(const std::string& cert_pem, const std::string& key_pem,
                           RelayFaults faults)
    : impl_(std::make_unique<Impl>()) {
    impl_->faults = faults;
    auto credentials = TlsCredentials::server(cert_pem, key_pem);
    if (!credentials) throw std::runtime_error(credentials.error());
    impl_->credentials = *credentials;
    impl_->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(impl_->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("bind failed");
    }
    impl_->local.length = sizeof(impl_->local.storage);
    getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&impl_->local.storage),
                &impl_->local.length);
    impl_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    Impl* raw = impl_.get();
    impl_->thread = std::thread([raw] { raw->run(); });
}

RelayStandIn::~RelayStandIn() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->wake();
    impl_->thread.join();
    impl_->connections.clear();
    ::close(impl_->fd);
    ::close(impl_->wake_fd);
}

uint16_t RelayStandIn::port() const {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&impl_->local.storage)->sin_port);
}

std::string RelayStandIn::url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port()) + path;
}

std::vector<std::vector<uint8_t>> RelayStandIn::reliable_payloads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->reliable;
}

size_t RelayStandIn::reliable_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->reliable.size();
}

size_t RelayStandIn::datagrams_received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->datagrams;
}

size_t RelayStandIn::sessions_opened() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions;
}

size_t RelayStandIn::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.size();
}

std::optional<PeerClose> RelayStandIn::last_close() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_close;
}

void RelayStandIn::open_stream(const std::vector<uint8_t>& bytes, bool finish) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, conn] : impl_->connections) {
        if (conn->session_open()) conn->open_stream(bytes, finish);
    }
    impl_->wake();
}

void RelayStandIn::open_stream_then_reset(const std::vector<uint8_t>& bytes, uint64_t code) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, conn] : impl_->connections) {
        if (!conn->session_open()) continue;
        if (auto id = conn->open_stream(bytes, false)) conn->reset_when_acknowledged(*id, code);
    }
    impl_->wake();
}

void RelayStandIn::send_datagram(const std::vector<uint8_t>& payload) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, conn] : impl_->connections) {
        if (conn->session_open()) conn->send_datagram(payload);
    }
    impl_->wake();
}

void RelayStandIn::close_sessions(uint32_t code, const std::string& reason) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, conn] : impl_->connections) {
        if (conn->session_open()) conn->close_session(code, reason);
    }
    impl_->wake();
}

void RelayStandIn::close_connections(uint64_t code, const std::string& reason) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, conn] : impl_->connections)
        conn->close(code, reason);
    impl_->wake();
}

void RelayStandIn::write_session_stream(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, conn] : impl_->connections) {
        if (conn->session_open()) conn->write_raw(bytes);
    }
    impl_->wake();
}

bool RelayStandIn::wait_for(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<uint8_t> relay_frames(const std::vector<std::vector<uint8_t>>& payloads) {
    Bytes out;
    for (auto& payload : payloads)
        put_relay_frame(out, payload);
    return out;
}

}  // namespace webtransport::testing

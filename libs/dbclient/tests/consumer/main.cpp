// An outside program on the library: only <dbclient/...> (and the shared result header),
// libdbclient.a, Brotli, zlib and OpenSSL. BSATN and message round trips, a gzip server frame,
// and a connection refused by a closed local port, which runs the WebSocket client's dial path.
#include <dbclient/bsatn.hpp>
#include <dbclient/connection.hpp>
#include <dbclient/frame.hpp>
#include <dbclient/messages.hpp>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "dbclient consumer: %s\n", what.c_str());
    return 1;
}

// The gzip stream of `data`, as the service compresses a frame.
dbclient::Bytes gzip(const dbclient::Bytes& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    dbclient::Bytes out(deflateBound(&stream, data.size()) + 32);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

int main() {
    dbclient::Writer w;
    dbclient::write_u32(w, 7);
    dbclient::write_string(w, "player");
    dbclient::write_option_tag(w, true);
    dbclient::write_i64(w, -42);
    dbclient::Reader r(w.bytes);
    uint32_t id = dbclient::read_u32(r);
    std::string name = dbclient::read_string(r);
    bool some = dbclient::read_option_tag(r);
    int64_t score = dbclient::read_i64(r);
    dbclient::read_end(r, "row");
    if (!r.ok() || id != 7 || name != "player" || !some || score != -42) return fail("BSATN round trip");
    dbclient::Reader truncated(dbclient::ByteView(w.bytes).first(6));
    dbclient::read_u32(truncated);
    dbclient::read_string(truncated);
    if (truncated.ok() || truncated.error()->offset != 4) return fail("a truncated row was read");

    dbclient::CallReducer call{.request_id = 3, .flags = 0, .reducer = "add_player", .args = w.bytes};
    auto encoded = dbclient::encode_client_message(call);
    if (!encoded) return fail("encode: " + encoded.error());
    auto decoded = dbclient::decode_client_message(*encoded);
    if (!decoded || !std::holds_alternative<dbclient::CallReducer>(*decoded) ||
        std::get<dbclient::CallReducer>(*decoded) != call) {
        return fail("client message round trip");
    }

    dbclient::InitialConnection hello;
    hello.identity.le[0] = 0xab;
    hello.token = "token";
    auto message = dbclient::encode_server_message(hello);
    if (!message) return fail("encode: " + message.error());
    dbclient::Bytes frame = gzip(*message);
    frame.insert(frame.begin(), static_cast<uint8_t>(dbclient::Compression::Gzip));
    auto unpacked = dbclient::decode_server_frame(frame);
    if (!unpacked || std::get<dbclient::InitialConnection>(*unpacked) != hello) {
        return fail("gzip server frame");
    }

    dbclient::ConnectOptions options;
    options.uri = "ws://127.0.0.1:1";
    options.database = "game";
    options.connect_timeout = std::chrono::milliseconds(5000);
    auto connection = dbclient::Connection::connect(options);
    if (connection) return fail("a closed port accepted the connection");
    if (connection.error().empty()) return fail("the refusal has no text");
    std::printf("dbclient consumer: ok (refused: %s)\n", connection.error().c_str());
    return 0;
}

// An outside program on the library: only <webtransport/client.hpp> (and the shared result
// header), libwebtransport.a, ngtcp2 and GnuTLS. No relay is reachable here, so it checks
// that the client refuses what it must: a URL it cannot dial, and a local port where nothing
// answers the QUIC handshake, within the connect limit.
#include <webtransport/client.hpp>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "webtransport consumer: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main() {
    if (webtransport::Session::connect("ftp://127.0.0.1/relay")) return fail("an ftp URL was dialled");

    webtransport::ClientOptions options;
    options.connect_timeout = std::chrono::milliseconds(500);
    auto started = std::chrono::steady_clock::now();
    auto session = webtransport::Session::connect("https://127.0.0.1:9/relay", options);
    auto waited = std::chrono::steady_clock::now() - started;
    if (session) return fail("a port without a relay accepted the session");
    if (session.error().empty()) return fail("the refusal has no text");
    if (waited > std::chrono::seconds(5)) return fail("the connect limit was not kept");
    std::printf("webtransport consumer: ok (refused: %s)\n", session.error().c_str());
    return 0;
}

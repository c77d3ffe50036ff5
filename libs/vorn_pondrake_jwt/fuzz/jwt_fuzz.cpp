// Feeds arbitrary bytes to what reads a token or a key set from outside: the key-set parser
// and key builder, the claims decoder, and a whole verification against a small key set.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vorn_pondrake_jwt/verifier.hpp"

using namespace vorn::pondrake_jwt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto set = parse_jwk_set(text))
        for (const Jwk& jwk : set->keys)
            (void)build_key(jwk);
    (void)decode_claims(text);
    auto fetcher =
        std::make_shared<JwksFetcher>([](const std::string&) -> vorn::Result<HttpAnswer> {
            return HttpAnswer{200, R"({"keys":[{"kty":"RSA","kid":"k","n":"sXch","e":"AQAB"},)"
                                   R"({"kty":"oct","kid":"h","k":"c2VjcmV0"}]})"};
        });
    PondrakeJwtVerifier verifier(
        VerifierConfig{"u", "i", {"pondrake"}, {"RS256", "HS256"}, std::chrono::seconds(3600), 60},
        fetcher, [] { return std::uint64_t{0}; });
    (void)verifier.verify(text);
    return 0;
}

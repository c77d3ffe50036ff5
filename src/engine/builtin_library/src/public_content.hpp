#pragma once
// The client of the public content service: blobs by SHA-256 digest over HTTP(S).

#include <result/result.hpp>
#include <vorn_persistence_core/blob_provider.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

// GET "<base>/v1/content/<digest>". HTTPS verifies the peer against the system's
// certificate store. It holds no local copies; the blob store checks every digest.
struct HttpAnswer {
    unsigned status = 0;
    std::string reason;  // the status's canonical phrase, "Unknown" for a code without one
    std::vector<std::uint8_t> body;
    std::optional<std::string> body_error;  // the body could not be read to its end
};
// One GET of an http(s) URL; an error when it cannot be sent or its answer cannot be read.
Result<HttpAnswer> http_get(const std::string& url);

// The reply of POST "<base>/v1/content/batch" for `shas`: a big-endian u32 count, then per
// digest in order a flag byte (1 = present), a u64 length and that many bytes. An error text
// when the reply does not hold exactly one entry per digest.
Result<std::vector<persistence::BlobAnswer>> parse_content_batch_reply(
    const std::vector<std::uint8_t>& body, const std::vector<std::string>& shas);

// Every trailing "/" of the base is cut before paths are put after it.
persistence::SharedBlobProvider make_public_content_provider(std::string base_url);

}  // namespace vorn::engine

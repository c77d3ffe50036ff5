#pragma once
// The client of the public content service: blobs by SHA-256 digest over HTTP(S).

#include <vorn_persistence_core/blob_provider.hpp>

#include <string>

namespace vorn::engine {

// GET "<base>/v1/content/<digest>". HTTPS verifies the peer against the system's
// certificate store. It holds no local copies; the blob store checks every digest.
persistence::SharedBlobProvider make_public_content_provider(std::string base_url);

}  // namespace vorn::engine

#include "vorn_live_session/client_error.hpp"

namespace vorn::live_session {

std::string SpacetimeClientError::display() const {
    switch (kind) {
        case Kind::Connect:
            return "connect: " + message;
        case Kind::Procedure:
            return "procedure error: " + message;
        case Kind::Sdk:
            return "SDK error: " + message;
        case Kind::ProcedureTimeout:
            return "timeout waiting for procedure result after " + message;
        case Kind::BlobNotFound:
            return "blob " + message + " not found in bucket";
        case Kind::BucketIo:
            return "bucket I/O error: " + message;
    }
    return message;
}

}  // namespace vorn::live_session

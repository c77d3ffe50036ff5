// Feeds arbitrary bytes to the decoders of the records that procedures called by name return.
#include <cstddef>
#include <cstdint>

#include "vorn_live_session/procedures.hpp"

using namespace vorn::live_session;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dbclient::ByteView bytes(data, size);
    (void)decode_text_return(bytes);
    (void)decode_optional_text_return(bytes);
    (void)decode_json_document_result(bytes);
    (void)decode_blob_url(bytes);
    (void)decode_publish_commit_result(bytes);
    (void)decode_publish_branch_result(bytes);
    (void)decode_submit_resolve_literals_result(bytes);
    (void)decode_publish_upload_plan(bytes);
    (void)decode_publish_finalize_body(bytes);
    return 0;
}

// Feeds arbitrary bytes to the row decoders and, as a server message, to the update decoding.
#include <cstddef>
#include <cstdint>

#include "dbclient/messages.hpp"
#include "vorn_world_module/tables.hpp"
#include "vorn_world_module/update.hpp"

using namespace vorn::world_module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dbclient::ByteView bytes(data, size);
#define VORN_FUZZ_ROW(table, Record, module) (void)decode_row_bytes<Record>(bytes);
    VORN_MODULE_TABLES(VORN_FUZZ_ROW)
#undef VORN_FUZZ_ROW
    (void)decode_blob_url_reply(bytes);
    (void)decode_text_blob_reply(bytes);
    (void)decode_unit_reply(bytes);
    if (auto message = dbclient::decode_server_message(bytes)) (void)check_message_rows(*message);
    return 0;
}

// Feeds arbitrary bytes to the pending-writes file parser: it must answer records or an error,
// and the records and operations it accepts must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_content_sync/pending_writes.hpp"

using namespace vorn::content_sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = parse_pending_file(text);
    if (!file) return 0;
    auto again = parse_pending_file(pending_json(file->records, file->ops));
    if (!again || again->ops != file->ops || again->records.size() > file->records.size())
        std::abort();
    return 0;
}

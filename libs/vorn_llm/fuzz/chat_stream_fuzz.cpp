// Feeds arbitrary bytes, cut into pieces of the size the first byte names, to the reader of
// streamed chat-completions answers, then ends the body; the events must end with done or
// error exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_llm/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = 1 + data[0] % 97;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    vorn::llm::ClientLimits limits;
    limits.max_line = 4096;
    limits.max_tool_calls = 16;
    vorn::llm::ChatStreamReader reader(limits);
    std::vector<vorn::llm::AgentStreamEvent> events;
    while (!text.empty() && !reader.ended()) {
        const auto n = piece < text.size() ? piece : text.size();
        reader.feed(text.substr(0, n), events);
        text.remove_prefix(n);
    }
    reader.finish(events);
    std::size_t ends = 0;
    for (const auto& e : events) {
        ends += e.ends_stream();
        (void)vorn::llm::event_json(e);
    }
    if (ends != 1 || !events.back().ends_stream()) std::abort();
    return 0;
}

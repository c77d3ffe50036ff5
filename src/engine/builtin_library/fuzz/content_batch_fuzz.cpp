// libFuzzer entry point for the public content service's batch reply: any bytes are read
// against a request of one to three digests without a crash, and a reply that is accepted has
// exactly one answer per digest. Built by CMake wherever the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_content_batch_fuzz -max_len=4096
#include "public_content.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t asked = 1 + data[0] % 3;
    const std::vector<std::uint8_t> body(data + 1, data + size);
    const std::vector<std::string> shas(asked, std::string(64, 'a'));
    auto answers = vorn::engine::parse_content_batch_reply(body, shas);
    if (answers && answers->size() != asked) std::abort();
    return 0;
}

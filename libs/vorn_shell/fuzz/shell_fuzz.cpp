// Runs arbitrary command lines through a session over an in-memory file system: the front end
// (here-documents, continuations, braces, quoting, lists, pipelines, expansion) must answer a
// result for every input, within the session's bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vorn_shell/pd.hpp"
#include "vorn_shell/shell.hpp"
#include "vorn_shell/syntax.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    vorn::shell::ShellSession session;
    session.fs = vorn::shell::make_mem_file_system();
    session.limits.max_loop_iterations = 200;
    session.limits.max_depth = 16;
    session.limits.max_output_bytes = 1u << 20;
    session.limits.max_capture_bytes = 1u << 16;
    session.limits.time_budget = std::chrono::milliseconds(200);
    (void)session.run(line, "/vorn");
    (void)vorn::shell::split_list(line);
    (void)vorn::shell::decode_protected(vorn::shell::protect_literal(line, true, ""));
    (void)vorn::shell::luau_quote(line);
    return 0;
}

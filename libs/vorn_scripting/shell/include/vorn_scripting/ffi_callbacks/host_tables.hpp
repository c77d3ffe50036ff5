#pragma once
// The trusted bootstrap's handles on world packs, on the host file system and on the engine
// process (`__pack`, `__hostfs`, `__process`). Every function is trusted-only: a world VM gets
// the three tables empty, so world content never reaches host files or the process.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> pack_functions();
std::vector<ApiFunctionBuilder> hostfs_functions();
std::vector<ApiFunctionBuilder> process_functions();

// ---- Engine stop requests ---------------------------------------------------------------------

// `__process.shutdown` records the reason here; the main loop takes it after the frame and
// stops the way a window close does.
void request_engine_stop(std::string reason);
std::optional<std::string> take_engine_stop_request();

// ---- Packs ------------------------------------------------------------------------------------

// The engine's pack mount and sealing. Each asynchronous call settles the promise it is given
// with its report JSON or "ERR:<reason>".
struct PackService {
    std::function<void(const std::string& promise, const std::string& path)> open;
    struct ExportRequest {
        std::string out, source, reference, manifest, authorized_by;
    };
    std::function<void(const std::string& promise, const ExportRequest& request)> export_pack;
    std::function<std::string()> mounted;  // provenance JSON, "" when not booted from a pack
};
void install_pack_service(PackService service);
void clear_pack_service();

// ---- Host files -------------------------------------------------------------------------------

// Writes the bytes to an absolute host path, replacing the file and creating its folders;
// "ok" or "ERR:<reason>".
std::string write_host_file(const std::string& path, const std::string& contents);

}  // namespace vorn::scripting

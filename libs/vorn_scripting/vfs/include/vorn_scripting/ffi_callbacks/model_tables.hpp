#pragma once
// `__packages` (the asset packages registered in the world VFS's asset index) and `__model`
// (model files parsed by the engine's model importer on a background thread, their results,
// and the extraction of one animation clip). Without an importer every import settles with
// "ERR:" and the reason.

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/script_value.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> packages_functions();
std::vector<ApiFunctionBuilder> model_functions();

struct ModelFile {
    std::string name;  // basename
    std::string bytes;
};

// Each call must settle its promise later on the main thread: complete_model_import or
// complete_animation_extraction on success, reject_promise / resolve with "ERR:..." on failure.
struct ModelImportService {
    std::function<void(const std::string& promise, std::string bytes, const std::string& ext)>
        decompose;
    std::function<void(const std::string& promise, std::vector<ModelFile> files,
                       const std::string& main_name)>
        decompose_files;
    // The source is read from the calling script's world VFS (empty when it has none).
    std::function<void(const std::string& promise, std::shared_ptr<vfs::SceneVfs> world,
                       const std::string& source_path, const std::string& clip)>
        extract_animation;
};
void install_model_import_service(ModelImportService service);

// Stores the decomposed data for `__model.result(handle)` and settles the promise.
void complete_model_import(const std::string& promise, ScriptObject decomposed);
// Stores the clip's bytes for `__model.extractAnimationResult(handle)` and settles the promise.
void complete_animation_extraction(const std::string& promise, std::string bytes);
// A failed import or extraction: the promise settles with "ERR:<reason>".
void fail_model_job(const std::string& promise, const std::string& reason);

void reset_model_tables();

}  // namespace vorn::scripting

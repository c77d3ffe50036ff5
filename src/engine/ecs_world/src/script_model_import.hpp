#pragma once
// The engine's model import behind `__model` (see script_model_import.cpp).

#include <vorn_scripting/script_value.hpp>

namespace vorn::assimp {
struct ImportedModel;
}

namespace vorn::engine {

// The tables `__model.result` answers for an imported model.
scripting::ScriptObject model_result_table(const assimp::ImportedModel& model);
void install_engine_model_import_service();

}  // namespace vorn::engine

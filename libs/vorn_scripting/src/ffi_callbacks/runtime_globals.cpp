#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"
#include "ffi_callbacks/runtime_globals/support.hpp"

#include <iterator>

// The runtime globals: the internal helpers the builtin library and the engine tools call.
// Each section lives in runtime_globals/ with its callbacks, its state and its rows; this file
// only strings the rows together in the catalogue's order.

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> runtime_global_functions() {
    using namespace runtime_globals_support;
    std::vector<GlobalRow> rows;
    for (auto section : {&builtin_hooks_rows, &event_inspection_rows, &agent_notices_rows,
                         &shared_tables_rows, &test_hooks_rows, &engine_data_rows,
                         &collector_controls_rows, &entity_queries_rows, &viewport_rows}) {
        auto more = section();
        rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
    }
    tables::BindingRows out("globals");
    for (const auto& row : rows) {
        auto& builder = out.fn(row.name, row.callback, row.signature, row.description);
        builder.internal(row.internal);
        for (const auto& param : row.params) {
            if (param.optional) {
                builder.optional_param(param.name, param.type, param.description);
            } else {
                builder.param(param.name, param.type, param.description);
            }
        }
        if (row.returns) builder.returns(row.returns, "");
    }
    return out.take();
}

}  // namespace vorn::scripting

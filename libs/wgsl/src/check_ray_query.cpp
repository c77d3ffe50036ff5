// Ray queries: `enable ray_query;` adds the acceleration_structure and ray_query types, the
// predeclared RayDesc and RayIntersection structs and the rayQuery* built-ins. Devices without
// ray queries cannot run such a module, so nothing of it is accepted without the directive.
#include "checker.hpp"

namespace wgsl::detail {

// Names are compared as views: against a literal that checks the length before any byte.
using namespace std::string_view_literals;

namespace {

constexpr const char* kRayQueryDirective = "enable ray_query;";

}  // namespace

bool Checker::extension_enabled(std::string_view extension) const {
    for (const Directive& d : m_.directives) {
        if (d.kind != DirectiveKind::Enable) continue;
        for (const std::string& n : d.names) {
            if (n == extension) return true;
        }
    }
    return false;
}

TypeId Checker::ray_query_type(const std::string& type_name, SourceSpan span) {
    const bool handle = type_name == "acceleration_structure"sv || type_name == "ray_query"sv;
    if (!handle && type_name != "RayDesc"sv && type_name != "RayIntersection"sv) return kNone;
    if (!extension_enabled("ray_query"))
        fail("'" + type_name + "' needs '" + kRayQueryDirective + "'", span);
    if (type_name == "acceleration_structure"sv) return intern(Type{TypeKind::AccelerationStructure});
    if (type_name == "ray_query"sv) return intern(Type{TypeKind::RayQuery});
    TypeId u32 = scalar(ScalarKind::U32), f32 = scalar(ScalarKind::F32);
    if (type_name == "RayDesc"sv) {
        return predeclared_struct("RayDesc", {{"flags", u32},
                                              {"cull_mask", u32},
                                              {"tmin", f32},
                                              {"tmax", f32},
                                              {"origin", vector(ScalarKind::F32, 3)},
                                              {"dir", vector(ScalarKind::F32, 3)}});
    }
    TypeId rows = matrix(ScalarKind::F32, 4, 3);
    return predeclared_struct("RayIntersection", {{"kind", u32},
                                                  {"t", f32},
                                                  {"instance_custom_data", u32},
                                                  {"instance_index", u32},
                                                  {"sbt_record_offset", u32},
                                                  {"geometry_index", u32},
                                                  {"primitive_index", u32},
                                                  {"barycentrics", vector(ScalarKind::F32, 2)},
                                                  {"front_face", scalar(ScalarKind::Bool)},
                                                  {"object_to_world", rows},
                                                  {"world_to_object", rows}});
}

bool Checker::is_ray_query_builtin(const std::string& function_name) const {
    return function_name == "rayQueryInitialize"sv || function_name == "rayQueryProceed"sv ||
           function_name == "rayQueryGetCommittedIntersection"sv;
}

TypeId Checker::check_ray_query_builtin(ExprId id, const std::string& fname,
                                        std::vector<TypeId>& args) {
    SourceSpan span = expr(id).span;
    if (!extension_enabled("ray_query"))
        fail("'" + fname + "' needs '" + kRayQueryDirective + "'", span);
    const std::vector<ExprId>& ids = expr(id).arguments;
    size_t want = fname == "rayQueryInitialize"sv ? 3 : 1;
    if (ids.size() != want) {
        fail("'" + fname + "' takes " + std::to_string(want) + " argument" +
                 (want == 1 ? "" : "s") + ", not " + std::to_string(ids.size()),
             span);
    }
    const Type& query = type(args[0]);
    if (query.kind != TypeKind::Pointer || type(query.element).kind != TypeKind::RayQuery) {
        fail("argument 1 of '" + fname + "' must be a pointer to a ray_query, not " +
                 name(args[0]),
             expr(ids[0]).span);
    }
    if (fname == "rayQueryProceed"sv) return scalar(ScalarKind::Bool);
    if (fname == "rayQueryGetCommittedIntersection"sv)
        return ray_query_type("RayIntersection", span);
    TypeId structure = args[1];
    if (type(structure).kind != TypeKind::AccelerationStructure) {
        fail("argument 2 of 'rayQueryInitialize' must be an acceleration_structure, not " +
                 name(structure),
             expr(ids[1]).span);
    }
    expect_type(ids[2], ray_query_type("RayDesc", span), "argument 3 of 'rayQueryInitialize'");
    return void_type();
}

}  // namespace wgsl::detail

// SPIR-V through glslang: the GLSL 450 text of one entry point, compiled for Vulkan.
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

#include "glslang_process.hpp"
#include "spirv_writer.hpp"
#include "wgsl/wgsl.hpp"

namespace wgsl {
namespace detail {

void ensure_glslang() {
    // glslang keeps process-wide tables; initialising once is enough and finalising is never
    // needed before exit.
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

TypeId narrow_matrix_in(const Module& module, TypeId type) {
    const Type& t = module.types[type];
    switch (t.kind) {
        case TypeKind::Matrix: {
            uint32_t scalar = t.scalar == ScalarKind::F16 ? 2 : 4;
            uint32_t column_stride = (t.rows == 2 ? 2 : 4) * scalar;
            return column_stride % 16 == 0 ? kNone : type;
        }
        case TypeKind::Array:
            return narrow_matrix_in(module, t.element);
        case TypeKind::Struct:
            for (const StructMember& member : module.structs[t.struct_index].members) {
                TypeId found = narrow_matrix_in(module, member.resolved_type);
                if (found != kNone) return found;
            }
            return kNone;
        default:
            return kNone;
    }
}

void require_uniform_layout(const Module& module, const GlobalVariable& global,
                            SpirvTarget target) {
    if (global.space != AddressSpace::Uniform || target.uniform_buffer_standard_layout) return;
    TypeId matrix = narrow_matrix_in(module, global.resolved_type);
    if (matrix == kNone) return;
    throw SpirvTargetLacks{
        "uniform buffer '" + global.name + "' holds " + type_name(module, matrix) +
            ", whose columns are less than 16 bytes apart: the device needs the "
            "uniformBufferStandardLayout feature (or move the matrix to a storage buffer)",
        global.span};
}

}  // namespace detail

namespace {

EShLanguage language_of(Stage stage) {
    switch (stage) {
        case Stage::Vertex:
            return EShLangVertex;
        case Stage::Fragment:
            return EShLangFragment;
        default:
            return EShLangCompute;
    }
}

}  // namespace

Result<std::vector<uint32_t>> generate_spirv(const Module& module, std::string_view entry_point,
                                             SpirvRoute route, SpirvTarget target) {
    if (!module.validated) return Error{"the module has not been validated", {}, {}};
    if (route != SpirvRoute::ThroughGlsl) {
        for (uint32_t i = 0; i < module.functions.size(); ++i) {
            if (module.functions[i].name != entry_point || module.functions[i].stage == Stage::None)
                continue;
            try {
                return detail::write_spirv(module, i, target);
            } catch (detail::SpirvUnsupported& u) {
                if (route == SpirvRoute::Direct) {
                    return Error{"the direct SPIR-V back end does not support " + u.what,
                                 {},
                                 {"in entry point '" + std::string(entry_point) + "'"}};
                }
            } catch (detail::SpirvTargetLacks& lacks) {
                return Error{lacks.message,
                             lacks.span,
                             {"in entry point '" + std::string(entry_point) + "'"}};
            }
        }
    }
    Result<std::string> glsl = generate_glsl(module, entry_point, target);
    if (!glsl) return glsl.error();
    Stage stage = Stage::None;
    for (const Function& f : module.functions) {
        if (f.name == entry_point) stage = f.stage;
    }
    detail::ensure_glslang();
    EShLanguage language = language_of(stage);
    glslang::TShader shader(language);
    const char* text = glsl->c_str();
    shader.setStrings(&text, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);
    if (!shader.parse(GetDefaultResources(), 450, false, messages)) {
        return Error{std::string("internal GLSL compile failed: ") + shader.getInfoLog(),
                     {},
                     {"in entry point '" + std::string(entry_point) + "'"}};
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        return Error{std::string("internal GLSL link failed: ") + program.getInfoLog(),
                     {},
                     {"in entry point '" + std::string(entry_point) + "'"}};
    }
    std::vector<uint32_t> words;
    glslang::SpvOptions options;
    options.generateDebugInfo = false;
    options.disableOptimizer = true;
    options.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(language), words, &options);
    return words;
}

}  // namespace wgsl

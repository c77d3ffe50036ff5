#include "wgsl/shared_module.hpp"

#include <siphash/text_cache.hpp>

namespace wgsl {

Result<std::shared_ptr<const Module>> compile_wgsl_shared(std::string_view source) {
    // The built-in shaders and a world's own are a few hundred texts.
    static auto* kept = new vorn::hash::TextCache<Module>(512);
    const vorn::hash::TextDigest digest = vorn::hash::text_digest({source});
    if (auto found = kept->find(digest)) return found;
    Result<Module> compiled = compile_wgsl(source);
    if (!compiled) return std::move(compiled.error());
    return kept->keep(digest, std::make_shared<const Module>(std::move(*compiled)));
}

}  // namespace wgsl

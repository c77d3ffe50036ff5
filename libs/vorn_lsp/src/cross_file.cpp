// `require("<path>")` typed as the value the required module returns: the module is checked on
// the spot in a fresh global environment, inside the requiring run's type table, and its own
// findings stay silent. The state lives per thread while the driver has it installed.

#include "check_internal.hpp"
#include "vorn_analyzer/module_resolution.hpp"
#include "vorn_analyzer/parser.hpp"
#include "vorn_lsp/engine_checks.hpp"
#include "vorn_lsp/typed_source.hpp"

namespace vorn::lsp {

namespace {

// Deeper chains of modules requiring modules are typed unknown, so a long chain cannot exhaust
// the stack.
constexpr std::size_t kMaxRequireDepth = 64;

// Per thread: the analysis running on this thread; analyses on other threads install their own.
thread_local CrossFileContext* active_context = nullptr;

std::optional<std::string> resolve(const CrossFileContext& cx, std::string_view text) {
    const AnalysisHost& host = *cx.host;
    if (host.resolve_require)
        if (auto path = host.resolve_require(text, cx.current_path)) return path;
    auto base = analyzer::resolve_require_path(cx.current_path, text);
    if (!base) return std::nullopt;
    if (host.file_exists)
        for (const std::string& candidate : analyzer::module_path_candidates(*base))
            if (host.file_exists(candidate)) return candidate;
    return find_case_insensitive(host, *base);
}

}  // namespace

CrossFileInstall::CrossFileInstall(CrossFileContext& context) : previous_(active_context) {
    active_context = &context;
}

CrossFileInstall::~CrossFileInstall() {
    active_context = previous_;
}

namespace detail {

std::optional<TypeId> require_module_type(std::string_view text, CheckContext& context) {
    CrossFileContext* cx = active_context;
    if (!cx || !cx->host) return std::nullopt;
    std::optional<std::string> path = resolve(*cx, text);
    if (!path) return std::nullopt;
    if (auto it = cx->module_types.find(*path); it != cx->module_types.end()) return it->second;
    if (!cx->in_progress.insert(*path).second || cx->in_progress.size() > kMaxRequireDepth) {
        if (cx->in_progress.size() > kMaxRequireDepth) cx->in_progress.erase(*path);
        return TypeArena::unknown;
    }
    std::optional<std::string> source =
        cx->host->read_text ? cx->host->read_text(*path) : std::nullopt;
    if (!source) {
        cx->in_progress.erase(*path);
        return std::nullopt;
    }
    TypeId type = TypeArena::unknown;
    const TypedSource typed = parse_typed_source(*source, *path);
    if (auto chunk = analyzer::parse_chunk(typed.source)) {
        static const std::vector<ApiDoc> kNoDocs;
        std::unique_ptr<Scope> env = build_global_env(cx->docs ? *cx->docs : kNoDocs, {}, context);
        std::vector<Diagnostic> silent;
        collect_type_aliases(*chunk, *env, context, silent);
        std::string requiring = std::exchange(cx->current_path, *path);
        auto later_locals = context.later_locals;
        type = check_module(*chunk, *env, context).module_type;
        context.later_locals = std::move(later_locals);
        cx->current_path = std::move(requiring);
    }
    cx->in_progress.erase(*path);
    cx->module_types.emplace(*path, type);
    return type;
}

}  // namespace detail

}  // namespace vorn::lsp

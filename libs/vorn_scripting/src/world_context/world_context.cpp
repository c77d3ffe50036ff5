#include "vorn_scripting/world_context.hpp"

#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/ffi_callbacks/module_loader.hpp"

#include <cctype>
#include <charconv>

#include <siphash/siphash.hpp>
#include "fmt/format.h"
#include "vorn_log/log.hpp"
#include "vorn_lsp/typed_source.hpp"

namespace vorn::scripting {

// ---- Bytecode cache -------------------------------------------------------------------------

std::uint64_t chunk_content_hash(std::string_view chunk_name, std::string_view source) {
    hash::SipHasher13 hasher(0, 0);
    hasher.write(chunk_name);
    hasher.write_byte(0xFF);
    hasher.write(source);
    hasher.write_byte(0xFF);
    return hasher.finish();
}

const std::string* BytecodeCache::find(const BytecodeCacheKey& key) const {
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second.bytecode;
}

void BytecodeCache::store(BytecodeCacheKey key, std::string bytecode) {
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        bytes_ -= found->second.bytecode.size();
        oldest_first_.erase(found->second.age);
        entries_.erase(found);
    }
    bytes_ += bytecode.size();
    oldest_first_.push_back(key);
    entries_.emplace(std::move(key), Entry{std::move(bytecode), std::prev(oldest_first_.end())});
    evict_to_budget();
}

void BytecodeCache::evict_to_budget() {
    // the newest entry always stays, however large
    while (bytes_ > byte_budget_ && oldest_first_.size() > 1) {
        auto found = entries_.find(oldest_first_.front());
        bytes_ -= found->second.bytecode.size();
        entries_.erase(found);
        oldest_first_.pop_front();
    }
}

void BytecodeCache::clear() {
    entries_.clear();
    oldest_first_.clear();
    bytes_ = 0;
}

bool is_generated_exec_chunk_name(std::string_view chunk_name) {
    for (std::string_view prefix :
         {std::string_view("__exec_sync_"), std::string_view("__exec_")}) {
        if (chunk_name.substr(0, prefix.size()) != prefix) continue;
        std::string_view counter = chunk_name.substr(prefix.size());
        if (counter.empty()) return false;
        for (char c : counter)
            if (c < '0' || c > '9') return false;
        return true;
    }
    return false;
}

// ---- The context ----------------------------------------------------------------------------

WorldScriptingContext::WorldScriptingContext(std::string context_name, luau::LuauVm context_vm)
    : name(std::move(context_name)), vm(std::move(context_vm)) {
    if (lua_State* L = vm.main_state()) host.attach(L);
    // Fingerprints of an earlier world's loads would make this world's first reload a no-op.
    forget_module_load_records();
}

WorldScriptingContext::~WorldScriptingContext() {
    VORN_DEBUG("[Scripting] Dropping context for: {}", name);
    forget_context_instances(*this);
}

void WorldScriptingContext::record_gc_event(GcEvent event) {
    gc_events.push_back(event);
    while (gc_events.size() > kGcEventRingCapacity)
        gc_events.pop_front();
}

// ---- Chunk compilation ----------------------------------------------------------------------

luau::CompileOptions world_chunk_compile_options(std::uint8_t coverage_level) {
    luau::CompileOptions options;
    options.mutable_globals = std::vector<std::string>{"engine", "layers", "world"};
    options.disabled_builtins = std::vector<std::string>{"typeof"};
    options.optimization_level = 1;
    options.debug_level = 1;
    options.coverage_level = coverage_level;
    return options;
}

namespace {

std::string_view world_context_trim(std::string_view text) {
    const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::string rewrite_exec_compile_error(std::string_view chunk_name, std::string_view error_text,
                                       std::string_view lowered_source) {
    const std::string prefix = fmt::format("Compilation error in '{}': ", chunk_name);
    std::string_view rest = error_text;
    if (rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());

    for (std::size_t i = 0; i + 2 < rest.size(); ++i) {
        if (rest[i] != ':') continue;
        std::size_t digits_end = i + 1;
        while (digits_end < rest.size() && rest[digits_end] >= '0' && rest[digits_end] <= '9')
            ++digits_end;
        if (digits_end == i + 1 || digits_end >= rest.size() || rest[digits_end] != ':') continue;
        std::uint64_t line = 0;
        const auto parsed = std::from_chars(rest.data() + i + 1, rest.data() + digits_end, line);
        if (parsed.ec != std::errc()) continue;

        std::string text = fmt::format("Compile error at line {}: {}", line,
                                       world_context_trim(rest.substr(digits_end + 1)));
        const auto lines = split_lines(lowered_source);
        const std::uint64_t at = line == 0 ? 0 : line - 1;
        if (at < lines.size()) {
            std::string_view quoted = world_context_trim(lines[static_cast<std::size_t>(at)]);
            if (!quoted.empty()) text += fmt::format("\n  | {}", quoted);
        }
        return text;
    }
    return std::string(rest);
}

Result<std::string> compile_chunk_cached(WorldScriptingContext& context,
                                         std::string_view chunk_name, std::string_view source) {
    BytecodeCacheKey key{std::string(chunk_name), chunk_content_hash(chunk_name, source)};
    if (const std::string* cached = context.bytecode_cache.find(key)) {
        VORN_DEBUG("[Scripting] Bytecode cache hit: {}", chunk_name);
        return *cached;
    }

    const lsp::TypedSource lowered = lsp::parse_typed_source(source, chunk_name);
    auto compiled =
        luau::compile_source(lowered.source, world_chunk_compile_options(context.coverage_level()));
    if (!compiled) {
        std::string text =
            fmt::format("Compilation error in '{}': {}", chunk_name, compiled.error().display());
        if (chunk_name.substr(0, 6) != "__exec") return make_error(std::move(text));
        // Lines keep their numbers through the rewrite; the quoted line is the one the caller
        // wrote.
        return make_error(rewrite_exec_compile_error(chunk_name, text, source));
    }

    if (!is_generated_exec_chunk_name(chunk_name)) {
        VORN_DEBUG("[Scripting] Compiled and cached: {} ({} bytes)", chunk_name, compiled->size());
        context.bytecode_cache.store(std::move(key), *compiled);
    }
    return std::move(*compiled);
}

}  // namespace vorn::scripting

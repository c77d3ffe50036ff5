/*
 * Reads, writes and edits files of the scene VFS for tool calls, and reports syntax findings with
 * the result. Each tool first turns its arguments into a normalised path, then touches the VFS,
 * and passes the text through the analyzer, a per-path memory that drops repeated findings, and a
 * step that folds similar ones. Reads answer with text, a picture or a directory listing; writes
 * and edits answer with a JSON object that can also carry shader problems and play-shadow notes.
 * The memory is shared by all three tools, so a warning told by a read is not repeated by the next
 * write unless it changed.
 */
#include "vorn_engine/agent_tools.hpp"

#include "diagnostics_json.hpp"
#include "engine_code.hpp"

#include <result/base64.hpp>
#include <vorn_lsp/diagnostic.hpp>
#include <vorn_vfs/asset_categories.hpp>
#include <vorn_vfs/route.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>
#include <variant>

namespace vorn::engine {
namespace {

// Applies when a read gives an offset but no limit. A read with neither returns the whole file and
// never reaches this window.
constexpr std::uint64_t kDefaultLineWindow = 2000;

bool file_tools_ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> file_tools_string_arg(const Json& args, const char* name) {
    auto found = args.find(name);
    // A value of the wrong type counts as absent, so callers report it as missing or fall through
    // to their alternative parameter.
    if (found == args.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool bool_arg(const Json& args, const char* name) {
    auto found = args.find(name);
    return found != args.end() && found->is_boolean() && found->get<bool>();
}

std::optional<std::uint64_t> count_arg(const Json& args, const char* name) {
    auto found = args.find(name);
    if (found == args.end()) return std::nullopt;
    return count_value(*found);
}

// A folder asset (such as spinner.component) stands for its entry file.
std::optional<std::string> folder_asset_entry_path(std::string path) {
    // Trailing slashes go first; otherwise the last segment would be empty and no category could
    // match. Without any slash, rfind gives npos, and npos + 1 wraps to 0, which takes the whole
    // path.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const std::string segment = path.substr(path.rfind('/') + 1);
    std::optional<vfs::AssetCategory> category = vfs::asset_category_for_path(segment);
    // The segment must carry the category's own suffix, and container categories are excluded.
    // Only the first entry file is used, and nothing here checks that it exists.
    if (!category || category->is_container || category->entry_files.empty() ||
        category->suffix.empty() || !file_tools_ends_with(segment, category->suffix))
        return std::nullopt;
    return path + "/" + category->entry_files.front();
}

bool is_luau_path(std::string_view path) {
    return file_tools_ends_with(path, ".luau") || file_tools_ends_with(path, ".lua");
}

// The analyzer's findings for a file: Luau sources only.
std::vector<Json> analyze(const std::string& path, std::string_view text) {
    std::vector<Json> out;
    if (!is_luau_path(path)) return out;
    for (const lsp::Diagnostic& d : lsp::check_syntax(text, path))
        out.push_back(diagnostic_json(d));
    return out;
}

bool has_error(const std::vector<Json>& diagnostics) {
    for (const Json& d : diagnostics)
        if (d.value("severity", "") == "error") return true;
    return false;
}

std::string fingerprint(const Json& d) {
    std::string out;
    // Line and column are part of the identity, so a warning pushed down by an inserted line
    // counts as new. The separator is added even for a missing field, which keeps fields from
    // sliding into each other; byte 0xFF can't occur in the UTF-8 that dump produces.
    for (const char* key : {"severity", "line", "col", "code", "message"}) {
        auto found = d.find(key);
        if (found != d.end()) out += found->dump();
        out.push_back('\xff');
    }
    return out;
}

// Per path, what the file tools last reported, so that an unchanged warning is told once;
// errors are told every time.
std::pair<std::vector<Json>, std::size_t> filter_unchanged(const std::string& path,
                                                           std::vector<Json> diagnostics) {
    // Function statics make one memory for the whole process, keyed by the path after any folder
    // asset was resolved to its entry file.
    static std::mutex mutex;
    static std::map<std::string, std::set<std::string>> memory;
    std::set<std::string> now;
    for (const Json& d : diagnostics)
        now.insert(fingerprint(d));
    std::set<std::string> before;
    {
        std::lock_guard lock(mutex);
        // The new set replaces the old one, including findings that are about to be left out. A
        // lasting warning therefore stays silent, while one that was fixed and comes back is told
        // again. An unknown path starts from an empty set.
        before = std::exchange(memory[path], std::move(now));
    }
    std::vector<Json> kept;
    std::size_t left_out = 0;
    for (Json& d : diagnostics) {
        if (before.count(fingerprint(d)) && d.value("severity", "") != "error") {
            ++left_out;
            continue;
        }
        kept.push_back(std::move(d));
    }
    return {std::move(kept), left_out};
}

// A write answers with the analyzer's findings it kept, then the shader problems not reported
// before: the write may have been the shader's own, and its compile error is the agent's to see.
void attach_diagnostics(Json& answer, std::vector<Json> kept, std::size_t left_out) {
    // The parentheses matter: with braces, nlohmann's initializer list could wrap the array in
    // another array.
    Json listed(std::move(kept));
    // This call also updates the process-wide record of reported shader errors, so a problem
    // listed here won't be listed again by the next answer while it persists.
    new_shader_problems(listed);
    listed = consolidate_diagnostics(listed);
    if (!listed.empty()) answer["diagnostics"] = std::move(listed);
    if (left_out > 0) answer["unchangedDiagnostics"] = left_out;
}

// A write made while play runs reaches only the play shadow, and is lost on leaving play
// unless accepted: the answer says so, since it reads like any other write.
void add_play_shadow_notes(Json& answer, const vfs::SceneVfs& scene_vfs, const std::string& path) {
    // The three fields exist only for a shadowed path; an answer without "durable" says nothing
    // about shadowing.
    if (!scene_vfs.is_play_shadowed(path)) return;
    answer["durable"] = false;
    answer["warning"] =
        "NOT ON DISK \u2014 this write went to the play shadow. It is discarded when play exits "
        "unless you accept it.";
    answer["playShadow"] =
        "written to the play shadow while play is running \u2014 live in the session now, but "
        "not on disk source. It is discarded on a guarded play-exit (wld.edit(true)) unless you "
        "accept it: review with sceneAuthoring.changes and keep it with "
        "sceneAuthoring.acceptChanges.";
}

std::string diagnostics_block(const std::vector<Json>& kept, std::size_t left_out) {
    // With nothing to report the block is empty, so the file's text comes back with nothing added.
    // Left-out findings alone still produce the block, with just the closing count.
    if (kept.empty() && left_out == 0) return "";
    std::string out = "\n\n--- diagnostics ---";
    for (const Json& d : kept) {
        out += "\n  ";
        auto line = d.find("line");
        auto col = d.find("col");
        if (line != d.end() && line->is_number()) {
            out += line->dump();
            if (col != d.end() && col->is_number()) out += ":" + col->dump();
            out += " ";
        }
        out += "[" + d.value("severity", "") + "] " + d.value("message", "");
        if (!d.value("code", "").empty()) out += " (" + d.value("code", "") + ")";
        if (!d.value("suggestion", "").empty()) out += "\n      " + d.value("suggestion", "");
    }
    if (left_out > 0)
        out += fmt::format("\n  ({} diagnostic{} unchanged since the last read of this file)",
                           left_out, left_out == 1 ? "" : "s");
    return out;
}

std::optional<std::string> picture_type(std::string_view bytes) {
    // On short input substr(0, n) simply returns less and the comparison fails, so no length check
    // is needed for these.
    if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") return "image/gif";
    // The length check has to come first: substr(8, 4) throws when there are fewer than 8 bytes.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    return std::nullopt;
}

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The sequence length follows from the lead byte. Continuation bytes, 0xC0 and 0xC1 (which
        // could only start overlong forms) and anything above 0xF4 get 0 and are refused. NUL is
        // an ordinary one-byte character here.
        std::size_t n = c < 0x80                 ? 1
                        : c >= 0xC2 && c <= 0xDF ? 2
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4 ? 4
                                                 : 0;
        if (n == 0 || i + n > bytes.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        const auto c1 = static_cast<unsigned char>(n > 1 ? bytes[i + 1] : 0);
        // Some lead bytes narrow the range of the second byte: E0 and F0 would otherwise allow
        // overlong forms, ED surrogates (ED A0 80 is U+D800), and F4 code points beyond U+10FFFF.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F))
            return false;
        i += n;
    }
    return true;
}

std::string size_text(std::size_t bytes) {
    // Units are powers of 1024: 1023 gives "1023 B" and 1536 gives "1.5 KB".
    if (bytes < 1024) return fmt::format("{} B", bytes);
    if (bytes < 1'048'576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'048'576.0);
}

std::string line_window(const std::string& text, std::optional<std::uint64_t> offset,
                        std::optional<std::uint64_t> limit) {
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    // A final newline doesn't open another line: "a\nb\n" has two lines, and an empty text has
    // none. The views point into the text, so no line is copied before the output is built.
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Only a carriage return that belongs to a line break is dropped; one at the end of an
        // unterminated last line stays.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    const std::uint64_t first = std::max<std::uint64_t>(offset.value_or(1), 1);
    if (first > lines.size())
        return fmt::format("[read_file: offset {} is past end of file ({} lines)]", first,
                           lines.size());
    const std::uint64_t count = limit.value_or(kDefaultLineWindow);
    // The last line is inclusive: offset 5 with limit 3 ends at 7. A limit of 0 puts it before the
    // first line, so the loop below doesn't run and the result is empty. The comparison with
    // UINT64_MAX - first keeps a huge limit from wrapping round to a small line number.
    const std::uint64_t last =
        count == 0 ? first - 1
                   : std::min<std::uint64_t>(
                         lines.size(), count > UINT64_MAX - first ? UINT64_MAX : first + count - 1);
    std::string out;
    for (std::uint64_t i = first; i <= last; ++i) {
        if (i > first) out.push_back('\n');
        out.append(lines[i - 1]);
    }
    return out;
}

std::string to_text(const fs::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

fs::Bytes to_bytes(std::string_view text) {
    return fs::Bytes(text.begin(), text.end());
}

// The arguments of a file tool and its normalised path, or the error that ends the call.
struct FileCall {
    Json args;
    std::string path;
};
// The path is checked before the VFS, so a call lacking both reports the missing path. On success
// the caller gets its own copy of the arguments, not a reference into the request.
std::variant<FileCall, mcp::ToolResult> begin_file_call(
    const nlohmann::json& arguments, const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    const Json& args = object_arguments(arguments);
    std::optional<std::string> raw_path = file_tools_string_arg(args, "path");
    if (!raw_path) return mcp::tool_result_error("missing 'path' parameter");
    if (!scene_vfs) return mcp::tool_result_error("VFS not available");
    std::string path = vfs::normalize_vfs_path(*raw_path);
    return FileCall{std::move(args), std::move(path)};
}

}  // namespace

std::vector<Json> analyzer_findings(const std::string& path, std::string_view text) {
    return analyze(path, text);
}

std::string base64_encode(std::string_view bytes) {
    return vorn::encode_base64(bytes);
}

std::optional<std::string> base64_decode(std::string_view text) {
    return vorn::decode_base64_forgiving(text);
}

nlohmann::json diagnostic_json(const lsp::Diagnostic& d) {
    Json out{{"severity", lsp::severity_name(d.severity)},
             {"line", d.line},
             {"col", d.col},
             {"message", d.message}};
    // Optional fields are left out rather than set to null, so readers of these objects look them
    // up with find or value.
    if (d.end_line) out["endLine"] = *d.end_line;
    if (d.end_col) out["endCol"] = *d.end_col;
    if (d.code) out["code"] = *d.code;
    if (d.suggestion) out["suggestion"] = *d.suggestion;
    if (!d.path.empty()) out["path"] = d.path;
    return out;
}

Json consolidate_diagnostics(const Json& diagnostics) {
    constexpr std::size_t kListedLines = 40;
    if (!diagnostics.is_array()) return Json::array();
    std::vector<Json> out;
    // The groups hold pointers into the input array, which is not changed while they are in use.
    // Their indices follow first appearance, which keeps the output order steady.
    std::vector<std::vector<const Json*>> groups;
    std::map<std::string, std::size_t> group_of;
    for (const Json& d : diagnostics) {
        const auto severity = d.find("severity");
        // Errors are never folded: each one keeps its own entry and position.
        if (severity != d.end() && *severity == "error") {
            out.push_back(d);
            continue;
        }
        // The line is left out of the key, so the same finding on different lines lands in one
        // group. The separator can't appear inside a dumped value, because JSON escapes control
        // characters.
        std::string key;
        for (const char* field : {"severity", "code", "message", "suggestion", "path"}) {
            if (auto found = d.find(field); found != d.end()) key += found->dump();
            key += '\x01';
        }
        auto [slot, fresh] = group_of.try_emplace(std::move(key), groups.size());
        if (fresh) groups.emplace_back();
        groups[slot->second].push_back(&d);
    }
    for (const auto& members : groups) {
        // One or two alike stay as they are; three or more become one entry. It copies the first
        // member and adds the total and the list of lines.
        if (members.size() < 3) {
            for (const Json* d : members)
                out.push_back(*d);
            continue;
        }
        Json first = *members.front();
        Json lines = Json::array();
        std::size_t more = 0;
        for (const Json* d : members) {
            auto line = d->find("line");
            if (line == d->end()) continue;
            // The list stops at 40: for 50 findings that each have a line, "lines" holds 40,
            // "moreLines" is 10 and "occurrences" is 50. Findings without a line count only in
            // "occurrences".
            if (lines.size() < kListedLines)
                lines.push_back(*line);
            else
                ++more;
        }
        first["occurrences"] = members.size();
        first["lines"] = std::move(lines);
        if (more > 0) first["moreLines"] = more;
        out.push_back(std::move(first));
    }
    const auto rank = [](const Json& d) {
        const auto found = d.find("severity");
        const std::string severity =
            found != d.end() && found->is_string() ? found->get<std::string>() : "";
        if (severity == "error") return 0;
        if (severity == "warning") return 1;
        if (severity == "info") return 2;
        return 3;
    };
    // The sort must be stable so that findings of equal severity keep the order built above.
    // Unknown or missing severities go last, together with hints.
    std::stable_sort(out.begin(), out.end(),
                     [&](const Json& a, const Json& b) { return rank(a) < rank(b); });
    return Json(std::move(out));
}

mcp::ToolResult read_file_tool(const nlohmann::json& arguments,
                               const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    auto call = begin_file_call(arguments, scene_vfs);
    if (auto* refused = std::get_if<mcp::ToolResult>(&call)) return *refused;
    // These names refer into the call variable, which therefore has to live until the function
    // ends.
    const auto& [args, path] = std::get<FileCall>(call);
    const std::optional<std::uint64_t> offset = count_arg(args, "offset");
    const std::optional<std::uint64_t> limit = count_arg(args, "limit");
    std::string resolved = path;
    // The entry file is used only when it can be read; otherwise the path stays as given and may
    // still be answered as a directory below.
    if (auto entry = folder_asset_entry_path(path); entry && scene_vfs->read(*entry))
        resolved = *entry;

    auto read = scene_vfs->read(resolved);
    if (!read) {
        auto listing = scene_vfs->list_dir(path);
        // A listing alone is not enough: the path must also exist, otherwise the answer is "not
        // found". The listing uses the path as asked for, not the resolved one.
        if (listing && scene_vfs->exists(path)) {
            std::string text = "[directory: " + path + "]\n";
            for (std::size_t i = 0; i < listing->size(); ++i)
                text += (i ? "\n" : "") + (*listing)[i];
            return mcp::tool_result_text(text);
        }
        return mcp::tool_result_error(path + ": not found");
    }
    const std::string bytes = to_text(*read);
    // Pictures are recognised before the UTF-8 test, which would send PNG and JPEG to the binary
    // answer because their first bytes are not valid UTF-8. Offset and limit have no effect on
    // them.
    if (auto mime = picture_type(bytes))
        return json_result(
            Json{{"type", "image"}, {"mime_type", *mime}, {"data", base64_encode(bytes)}});
    if (!valid_utf8(bytes)) {
        const char* kind = "binary data";
        return mcp::tool_result_text(fmt::format(
            "[binary: {}, {} \u2014 {}]\n`bash` reads raw bytes: `file {}` identifies it, "
            "`xxd {} | head` dumps them, and `download_file` copies it to the host. PNG, JPEG, GIF "
            "and WebP "
            "payloads return here as a picture.",
            kind, size_text(bytes.size()), resolved, resolved, resolved));
    }
    // The whole file is analyzed even when only a window is returned, so line numbers are those of
    // the file and findings outside the window are reported too.
    std::vector<Json> diagnostics = analyze(resolved, bytes);
    std::string text = offset || limit ? line_window(bytes, offset, limit) : bytes;
    auto [kept, left_out] = filter_unchanged(resolved, std::move(diagnostics));
    const Json folded = consolidate_diagnostics(Json(std::move(kept)));
    return mcp::tool_result_text(text +
                                 diagnostics_block(folded.get<std::vector<Json>>(), left_out));
}

mcp::ToolResult write_file_tool(const nlohmann::json& arguments,
                                const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    if (auto refused = agent_gate_check("write_file")) return *refused;
    auto call = begin_file_call(arguments, scene_vfs);
    if (auto* refused = std::get_if<mcp::ToolResult>(&call)) return *refused;
    const auto& [args, path] = std::get<FileCall>(call);
    std::optional<std::string> content;
    // "content_b64" wins when both parameters are given. Bad base64 ends the call before anything
    // is written.
    if (auto b64 = file_tools_string_arg(args, "content_b64")) {
        content = base64_decode(*b64);
        if (!content) return mcp::tool_result_error("content_b64 is not valid base64");
    } else if (auto text = file_tools_string_arg(args, "content")) {
        if (file_tools_string_arg(args, "encoding") == "base64") {
            content = base64_decode(*text);
            if (!content) return mcp::tool_result_error("content is not valid base64");
        } else {
            content = *text;
        }
    } else {
        return mcp::tool_result_error("missing 'content' (or 'content_b64') parameter");
    }
    const fs::Bytes bytes = to_bytes(*content);
    // The write comes before the analysis, so a syntax error never prevents it; the error only
    // affects how the answer is marked.
    auto written = bool_arg(args, "quiet") ? scene_vfs->write_quiet(path, bytes)
                                           : scene_vfs->write(path, bytes);
    if (!written) return mcp::tool_result_error("write " + path + ": " + written.error().message);
    Json answer{{"written", path}, {"bytes", bytes.size()}};
    std::vector<Json> diagnostics = analyze(path, *content);
    // Has to be read before the next line, which moves the findings away.
    const bool failed = has_error(diagnostics);
    auto [kept, left_out] = filter_unchanged(path, std::move(diagnostics));
    attach_diagnostics(answer, std::move(kept), left_out);
    add_play_shadow_notes(answer, *scene_vfs, path);
    return json_result(answer, failed);
}

mcp::ToolResult edit_file_tool(const nlohmann::json& arguments,
                               const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    if (auto refused = agent_gate_check("edit_file")) return *refused;
    auto call = begin_file_call(arguments, scene_vfs);
    if (auto* refused = std::get_if<mcp::ToolResult>(&call)) return *refused;
    const auto& [args, path] = std::get<FileCall>(call);
    // A folder asset is always edited through its entry file, whether or not that file exists;
    // unlike a read, there is no falling back to the folder path.
    const std::string resolved = folder_asset_entry_path(path).value_or(path);
    std::optional<std::string> old_text = file_tools_string_arg(args, "old_string");
    if (!old_text) old_text = file_tools_string_arg(args, "old");
    if (!old_text) return mcp::tool_result_error("missing 'old_string' (or 'old') parameter");
    std::optional<std::string> new_text = file_tools_string_arg(args, "new_string");
    if (!new_text) new_text = file_tools_string_arg(args, "new");
    if (!new_text) return mcp::tool_result_error("missing 'new_string' (or 'new') parameter");
    const bool replace_all = bool_arg(args, "replace_all");

    auto read = scene_vfs->read(resolved);
    if (!read) {
        auto listing = scene_vfs->list_dir(resolved);
        // Only a listing with entries is called a directory; an empty one is reported as not
        // found.
        if (listing && !listing->empty())
            return mcp::tool_result_error(resolved +
                                          ": is a directory, not a file. Use ls to list contents.");
        return mcp::tool_result_error(resolved + ": not found");
    }
    std::string text = to_text(*read);
    std::string old_used = *old_text;
    std::string new_used = *new_text;
    auto normalize = [](const std::string& in) {
        std::string out;
        out.reserve(in.size());
        // Drops a carriage return only when a line feed follows, so a lone one survives.
        for (std::size_t i = 0; i < in.size(); ++i)
            if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')) out.push_back(in[i]);
        return out;
    };
    // An exact match is tried first and leaves line endings alone. Only when it fails are both
    // sides compared without carriage returns, so that "a\nb" still finds "a\r\nb".
    if (text.find(old_used) == std::string::npos) {
        const std::string normalized_text = normalize(text);
        const std::string normalized_old = normalize(old_used);
        if (normalized_text.find(normalized_old) == std::string::npos) {
            std::string hint;
            std::string trimmed = *old_text;
            // For a text of whitespace only, the first erase removes everything, and the second
            // then gets npos + 1, which is 0, and is harmless on the empty string.
            trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
            trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
            auto lower = [](std::string s) {
                for (char& c : s)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                return s;
            };
            // The empty check is needed because an empty string is found in any text and would
            // always give this hint.
            if (trimmed != *old_text && !trimmed.empty() && text.find(trimmed) != std::string::npos)
                hint =
                    " (hint: the string was found after trimming leading/trailing whitespace "
                    "\u2014 check your indentation)";
            else if (lower(text).find(lower(*old_text)) != std::string::npos)
                hint = " (hint: a case-insensitive match was found \u2014 check capitalization)";
            return mcp::tool_result_error("old_string not found in " + resolved + hint);
        }
        // From here on all three texts are the normalised ones, so the positions found below fit
        // the text they are applied to. The whole file is then written back with plain line feeds,
        // not just the edited part.
        text = normalized_text;
        old_used = normalized_old;
        new_used = normalize(new_used);
    }
    // Non-overlapping occurrences, left to right; an empty old text occurs between every
    // pair of characters.
    std::vector<std::size_t> hits;
    // Stepping by at least 1 keeps an empty old text from matching the same place forever. In "ab"
    // it is found at 0, 1 and 2, so replacing all with "x" gives "xaxbx"; in an empty file it is
    // found once, which lets an edit fill the file. In "aaa", "aa" counts once.
    for (std::size_t at = text.find(old_used); at != std::string::npos;
         at = text.find(old_used, at + std::max<std::size_t>(old_used.size(), 1))) {
        hits.push_back(at);
        if (at >= text.size()) break;
    }
    // At least one hit is certain here, since a text that wasn't found has already returned.
    // Nothing has been written yet when this refuses.
    if (hits.size() >= 2 && !replace_all)
        return mcp::tool_result_error(fmt::format(
            "old_string is not unique in {} (found {} occurrences). Provide more surrounding "
            "context to disambiguate, or set replace_all=true.",
            resolved, hits.size()));
    std::string updated;
    std::size_t from = 0;
    // The result is built in one pass over positions in the untouched text, so a new text that
    // contains the old one is not replaced again.
    for (std::size_t at : hits) {
        updated.append(text, from, at - from);
        updated += new_used;
        from = at + old_used.size();
    }
    updated.append(text, std::min(from, text.size()), std::string::npos);

    const fs::Bytes bytes = to_bytes(updated);
    auto written = bool_arg(args, "quiet") ? scene_vfs->write_quiet(resolved, bytes)
                                           : scene_vfs->write(resolved, bytes);
    if (!written)
        return mcp::tool_result_error("write " + resolved + ": " + written.error().message);
    Json answer{{"edited", resolved}};
    // The count appears only when several places were replaced; a single replacement is told by
    // "edited" alone.
    if (replace_all && hits.size() >= 2) answer["replacements"] = hits.size();
    std::vector<Json> diagnostics = analyze(resolved, updated);
    const bool failed = has_error(diagnostics);
    // Uses the resolved path, so a later read of the same folder asset, which resolves to the same
    // entry file, shares this memory.
    auto [kept, left_out] = filter_unchanged(resolved, std::move(diagnostics));
    attach_diagnostics(answer, std::move(kept), left_out);
    insert_notices(answer, scene_vfs);
    add_play_shadow_notes(answer, *scene_vfs, resolved);
    return json_result(answer, failed);
}

}  // namespace vorn::engine

// curl and wget through the host's fetch service, run and luau through its code runtime: the
// shell itself has neither a network nor another language.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

constexpr std::string_view kCurlHelp =
    "curl \u2014 transfer data from URLs\nUsage: curl [OPTIONS] URL\n\n"
    "  -X METHOD    HTTP method (GET, POST, PUT, DELETE)\n"
    "  -H HEADER    add header (e.g. 'Content-Type: application/json')\n"
    "  -d DATA      request body data\n"
    "  -o FILE      write output to file\n"
    "  -s           silent mode\n"
    "  -f           fail silently on HTTP errors\n"
    "  -L           follow redirects\n";

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

ShellResult curl(const Words& args, const std::string& cwd, RunContext& ctx) {
    if (std::any_of(args.begin(), args.end(),
                    [](const std::string& w) { return w == "--help" || w == "-h"; }))
        return ShellResult::success(std::string(kCurlHelp));
    const FetchService* service = ctx.session.fetch.get();
    if (!service || !service->fetch)
        return ShellResult::failure(
            "curl: no fetch service available (network not supported in this environment)", 6);
    FetchRequest request;
    std::string url;
    std::optional<std::string> output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const bool has_value = i + 1 < args.size();
        if (word == "-o" || word == "--output") {
            if (has_value) output = args[++i];
        } else if (word == "-X" || word == "--request") {
            if (has_value) request.method = ascii_upper(args[++i]);
        } else if (word == "-H" || word == "--header") {
            if (!has_value) continue;
            const std::string& header = args[++i];
            const std::size_t colon = header.find(':');
            if (colon != std::string::npos)
                request.headers.emplace_back(trim(std::string_view(header).substr(0, colon)),
                                             trim(std::string_view(header).substr(colon + 1)));
        } else if (word == "-d" || word == "--data" || word == "--data-raw") {
            if (!has_value) continue;
            request.body = args[++i];
            if (request.method == "GET") request.method = "POST";
        } else if (!word.starts_with("-")) {
            url = word;
        }
    }
    if (url.empty()) return ShellResult::failure("curl: no URL specified", 2);
    auto response = service->fetch(url, request);
    if (!response) return ShellResult::failure("curl: " + response.error(), 6);
    if (output) {
        if (ctx.fs()) (void)ctx.fs()->write_str(resolve_path(cwd, *output), response->body).get();
        return ShellResult::success("\tSaved to " + *output);
    }
    if (response->status >= 400)
        return {response->body, "HTTP " + std::to_string(response->status), 22};
    return ShellResult::success(response->body);
}

Words wget_to_curl(const Words& args) {
    Words out{"-s", "-L"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-O") {
            if (i + 1 < args.size()) {
                out.push_back("-o");
                out.push_back(args[++i]);
            }
        } else if (!args[i].starts_with("-")) {
            out.push_back(args[i]);
        }
    }
    return out;
}

std::string language_for_extension(std::string_view extension) {
    if (extension == "lua" || extension == "luau") return "luau";
    if (extension == "js" || extension == "mjs") return "javascript";
    if (extension == "py") return "python";
    return {};
}

ShellResult run_code(const Words& args, const std::string& cwd, RunContext& ctx) {
    const CodeRuntime* runtime = ctx.session.code_runtime.get();
    if (!runtime || !runtime->run)
        return ShellResult::error("run: no code execution runtime available");
    const Words languages = runtime->languages ? runtime->languages() : Words{};
    std::string listed;
    for (const std::string& language : languages)
        listed += (listed.empty() ? "" : ", ") + language;
    if (listed.empty()) listed = "none";
    if (args.empty() || args[0] == "--help" || args[0] == "-h")
        return ShellResult::success(
            "Usage:\n\n  run <script> [args...]                Execute a script file\n"
            "  run --lang <runtime> '<code>' [args...] Execute inline code\n\n"
            "Available runtimes: " +
            listed + "\n");
    std::optional<std::string> language;
    std::optional<std::string> target;
    for (std::size_t i = 0; i < args.size() && !target; ++i) {
        if (args[i] == "--lang" || args[i] == "-l") {
            if (i + 1 >= args.size())
                return ShellResult::error("run: --lang requires a runtime name");
            language = ascii_lower(args[++i]);
        } else if (args[i] != "-f" && args[i] != "--file") {
            target = args[i];
        }
    }
    if (!target)
        return ShellResult::error("run: missing script or code argument\nAvailable runtimes: " +
                                  listed);
    std::string code = *target;
    if (!language) {
        auto text = ctx.fs() ? ctx.fs()->read_to_string(resolve_path(cwd, *target)).get()
                             : fs::FsResult<std::string>(fs::FsError::io("no file system"));
        if (!text)
            return ShellResult::error("run: " + *target + ": " + fs_error_text(text.error()));
        code = std::move(*text);
        const std::size_t dot = target->rfind('.');
        language = language_for_extension(
            ascii_lower(dot == std::string::npos ? *target : target->substr(dot + 1)));
    }
    if (language->empty())
        return ShellResult::error(
            "run: cannot determine runtime (unknown file extension, use --lang)\nAvailable "
            "runtimes: " +
            listed);
    if (std::find(languages.begin(), languages.end(), *language) == languages.end())
        return ShellResult::error("run: runtime '" + *language +
                                  "' is not available\nAvailable runtimes: " + listed);
    return runtime->run(*language, code, cwd);
}

}  // namespace

std::optional<ShellResult> run_network_or_code(const Words& words, const std::string& cwd,
                                               RunContext& ctx) {
    const Words args(words.begin() + 1, words.end());
    if (words[0] == "curl") return curl(args, cwd, ctx);
    if (words[0] == "wget") return curl(wget_to_curl(args), cwd, ctx);
    if (words[0] == "run" || words[0] == "luau") return run_code(args, cwd, ctx);
    return std::nullopt;
}

}  // namespace vorn::shell

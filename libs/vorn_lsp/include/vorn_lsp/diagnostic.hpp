#pragma once
// One finding of the script analyzer, and the syntax pass: the part of the analyzer that
// exists so far. The agent tools report these before code runs and after a file is edited.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::lsp {

enum class DiagnosticSeverity : std::uint8_t { Error = 0, Warning = 1, Info = 2, Hint = 3 };

struct Diagnostic {
    DiagnosticSeverity severity = DiagnosticSeverity::Error;
    std::uint32_t line = 1;  // 1-based
    std::uint32_t col = 1;   // 1-based
    std::optional<std::uint32_t> end_line;
    std::optional<std::uint32_t> end_col;
    std::optional<std::string> code;
    std::string message;
    std::optional<std::string> suggestion;
    std::string path;  // empty for a snippet
};

// "error", "warning", "info", "hint".
std::string_view severity_name(DiagnosticSeverity severity);

// The syntax pass: the parse error of the source, if any, as one "syntax" diagnostic.
std::vector<Diagnostic> check_syntax(std::string_view source, std::string_view path = {});

}  // namespace vorn::lsp

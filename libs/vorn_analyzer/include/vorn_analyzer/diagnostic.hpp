#pragma once
// One finding of the script analyzer: a syntax error, a type warning or a lint, at a 1-based
// line and byte column of a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::analyzer {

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

    // The two shapes every pass builds: a code, a position, a message; no end, fix or path.
    static Diagnostic error(std::string code, std::uint32_t line, std::uint32_t col,
                            std::string message);
    static Diagnostic warning(std::string code, std::uint32_t line, std::uint32_t col,
                              std::string message);
    Diagnostic with_suggestion(std::string_view text) const;
    Diagnostic with_path(std::string_view file) const;
};

// "error", "warning", "info", "hint".
std::string_view severity_name(DiagnosticSeverity severity);

// A warning with a code, no suggestion and no end position.
Diagnostic make_warning(std::string code, std::uint32_t line, std::uint32_t col,
                        std::string message);

}  // namespace vorn::analyzer

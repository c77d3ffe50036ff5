/*
 * Builds the analyzer's diagnostics: factories fill in severity, code, position and message, and
 * the with_ methods return a changed copy, so calls can be chained while the original stays as it
 * was. severity_name gives the lower-case word for a severity.
 */
#include "vorn_analyzer/diagnostic.hpp"

namespace vorn::analyzer {

std::string_view severity_name(DiagnosticSeverity severity) {
    switch (severity) {
        case DiagnosticSeverity::Error:
            return "error";
        case DiagnosticSeverity::Warning:
            return "warning";
        case DiagnosticSeverity::Info:
            return "info";
        case DiagnosticSeverity::Hint:
            return "hint";
    }
    // Reached only by a value that no case above names; it then reads as a hint.
    return "hint";
}

Diagnostic Diagnostic::error(std::string code, std::uint32_t line, std::uint32_t col,
                             std::string message) {
    Diagnostic d;
    d.severity = DiagnosticSeverity::Error;
    d.line = line;
    d.col = col;
    d.code = std::move(code);
    d.message = std::move(message);
    return d;
}

Diagnostic Diagnostic::warning(std::string code, std::uint32_t line, std::uint32_t col,
                               std::string message) {
    // Reuses error() for the shared fields and then overrides the severity, so a field set there
    // reaches warnings too.
    Diagnostic d = error(std::move(code), line, col, std::move(message));
    d.severity = DiagnosticSeverity::Warning;
    return d;
}

Diagnostic Diagnostic::with_suggestion(std::string_view text) const {
    Diagnostic d = *this;
    d.suggestion = std::string(text);
    return d;
}

Diagnostic Diagnostic::with_path(std::string_view file) const {
    Diagnostic d = *this;
    d.path = std::string(file);
    return d;
}

Diagnostic make_warning(std::string code, std::uint32_t line, std::uint32_t col,
                        std::string message) {
    return Diagnostic::warning(std::move(code), line, col, std::move(message));
}

}  // namespace vorn::analyzer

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
    return "hint";
}

Diagnostic make_warning(std::string code, std::uint32_t line, std::uint32_t col,
                        std::string message) {
    Diagnostic d;
    d.severity = DiagnosticSeverity::Warning;
    d.line = line;
    d.col = col;
    d.code = std::move(code);
    d.message = std::move(message);
    return d;
}

}  // namespace vorn::analyzer

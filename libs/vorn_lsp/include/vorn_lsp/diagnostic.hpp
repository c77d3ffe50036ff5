#pragma once
// One finding of the script analyzer, and the syntax pass: the part of the analyzer that
// exists so far. The agent tools report these before code runs and after a file is edited.

#include <string_view>
#include <vector>

#include "vorn_analyzer/diagnostic.hpp"

namespace vorn::lsp {

// The analyzer front end owns the finding's record; the IDE server and the tools use it as is.
using analyzer::Diagnostic;
using analyzer::DiagnosticSeverity;
using analyzer::severity_name;

// The syntax pass: the parse error of the source, if any, as one "syntax" diagnostic.
std::vector<Diagnostic> check_syntax(std::string_view source, std::string_view path = {});

}  // namespace vorn::lsp

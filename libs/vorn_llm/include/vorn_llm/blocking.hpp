#pragma once
// The analyzer codes that count as blocking errors: under the soft strictness, entering play is
// refused only for script errors that carry one of them.

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace vorn::llm {

inline constexpr std::array<std::string_view, 4> kBlockingDiagnosticCodes = {
    "syntax", "require-unresolved", "lifecycle-signature", "lifecycle-unknown"};

// Compared exactly, case included.
constexpr bool is_blocking_diagnostic_code(std::string_view code) {
    return std::find(kBlockingDiagnosticCodes.begin(), kBlockingDiagnosticCodes.end(), code) !=
           kBlockingDiagnosticCodes.end();
}

// A whole copy of every diagnostic whose code is a blocking one, in order; a diagnostic without a
// code never blocks. `D` has an optional text `code`.
template <class D>
std::vector<D> blocking_diagnostics(const std::vector<D>& diagnostics) {
    std::vector<D> out;
    for (const D& d : diagnostics)
        if (d.code && is_blocking_diagnostic_code(*d.code)) out.push_back(d);
    return out;
}

}  // namespace vorn::llm

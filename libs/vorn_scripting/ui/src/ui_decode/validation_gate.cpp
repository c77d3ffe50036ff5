/*
 * Checks a decoded widget tree against the widget rules, decides whether the screen is accepted,
 * and logs the findings unless they match the last ones logged for that screen. Two process-wide
 * maps keyed by screen name carry state between calls, each behind its own mutex: fingerprints of
 * logged findings, and the latest issue lists. Validation touches only the fingerprints; the lists
 * change only through the store and forget functions.
 */
#include "vorn_scripting/ui/ui_decode.hpp"

#include <vorn_log/log.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace vorn::scripting::ui {

namespace up = ui_protocol;

namespace {

struct Fingerprints {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint64_t> by_screen;
};
// Allocated once and never destroyed, so it stays usable while other statics are torn down at
// exit.
Fingerprints& fingerprints() {
    static auto* f = new Fingerprints();
    return *f;
}

struct Store {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<up::ValidationIssue>> by_screen;
};
Store& store() {
    static auto* s = new Store();
    return *s;
}

std::uint64_t mix(std::uint64_t h, std::string_view text) {
    // Unsigned, so bytes above 0x7f are not sign-extended into the high bits of the hash.
    for (unsigned char c : text)
        h = (h ^ c) * 0x100000001b3ull;
    return (h ^ 0xff) * 0x100000001b3ull;  // a separator, so "ab","c" differs from "a","bc"
}

// Issue order counts: the same issues in another order give another value and are logged again.
std::uint64_t fingerprint(const ScreenValidationReport& report) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    h = mix(h, report.accepted ? "1" : "0");
    h = mix(h, std::to_string(report.issues.size()));
    for (const auto& issue : report.issues) {
        h = mix(h, issue.code);
        h = mix(h, up::severity_name(issue.severity));
        h = mix(h, issue.widget_path);
        h = mix(h, issue.message);
        // The prefix keeps an empty suggestion ("s") apart from an absent one ("n").
        h = mix(h, issue.suggestion ? "s" + *issue.suggestion : "n");
    }
    return h;
}

}  // namespace

// Matching is exact, so "Strict" or a typo gives Warn, which still checks but does not reject.
ValidationMode validation_mode_of(std::string_view setting) {
    if (setting == "off") return ValidationMode::Off;
    if (setting == "strict") return ValidationMode::Strict;
    return ValidationMode::Warn;
}

ValidationMode ui_validation_mode(vfs::SceneVfs* scene) {
    if (!scene) return ValidationMode::Warn;
    return validation_mode_of(scene->settings().get("ui.validation").value_or("warn"));
}

ScreenValidationReport validate_screen_tree(const up::WidgetTree& tree, std::string_view screen,
                                            ValidationMode mode) {
    ScreenValidationReport report;
    if (mode == ValidationMode::Off) return report;
    up::validate_widget(tree.root, nullptr, "root", screen, report.issues);
    std::size_t errors = 0;
    for (const auto& issue : report.issues)
        errors += issue.severity == up::ValidationSeverity::Error;
    const std::size_t warnings = report.issues.size() - errors;
    // Two errors give false under Strict and true under Warn; warnings alone are accepted in both.
    report.accepted = errors == 0 || mode != ValidationMode::Strict;
    {
        auto& f = fingerprints();
        std::lock_guard lock(f.mutex);
        const std::string name(screen);
        if (report.issues.empty()) {
            // Forgotten once the screen has no issues, so the same findings are logged again if
            // they return.
            f.by_screen.erase(name);
        } else {
            const std::uint64_t print = fingerprint(report);
            auto it = f.by_screen.find(name);
            // Only the logging is skipped; the caller still gets the full report.
            if (it != f.by_screen.end() && it->second == print) return report;
            f.by_screen[name] = print;
        }
    }
    for (const auto& issue : report.issues) {
        const std::string line =
            fmt::format("[ui-validation] {}/{}: {} ({}) at {}{}", screen, issue.code, issue.message,
                        up::severity_name(issue.severity), issue.widget_path,
                        issue.suggestion ? " — " + *issue.suggestion : std::string());
        if (issue.severity == up::ValidationSeverity::Error)
            VORN_ERROR("{}", line);
        else
            VORN_WARN("{}", line);
    }
    if (report.issues.empty()) return report;
    const std::string summary = fmt::format(
        "[ui-validation] '{}' {}: {} errors, {} warnings — see ui.lastValidation('{}')", screen,
        report.accepted ? "registered" : "REJECTED (strict)", errors, warnings, screen);
    if (errors > 0 && mode == ValidationMode::Strict)
        VORN_ERROR("{}", summary);
    else if (errors > 0)
        VORN_WARN("{}", summary);
    else
        VORN_INFO("{}", summary);
    return report;
}

void store_last_validation(const std::string& screen, std::vector<up::ValidationIssue> issues) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (issues.empty())
        s.by_screen.erase(screen);
    else
        s.by_screen[screen] = std::move(issues);
}

// Returns a copy made under the lock, so callers can walk it while other threads store.
std::unordered_map<std::string, std::vector<up::ValidationIssue>> last_validations() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return s.by_screen;
}

// The first lock is released before the second is taken, so the mutexes are never held together
// and need no order.
void forget_validation(const std::string& screen) {
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        s.by_screen.erase(screen);
    }
    auto& f = fingerprints();
    std::lock_guard lock(f.mutex);
    f.by_screen.erase(screen);
}

}  // namespace vorn::scripting::ui

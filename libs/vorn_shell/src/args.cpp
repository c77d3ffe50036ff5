/*
 * Reads a builtin's words against the flags and options it declares and answers with flags, option
 * values and positionals, or with a help page. The setters return the spec itself, so a caller
 * chains them and ends with parse, which sees only what was declared before it. Results are filed
 * under the short form whichever spelling was typed, so callers ask by short form alone. Parsing
 * reports no errors: a dash word that fits no declaration becomes a positional for the caller to
 * judge.
 */
#include "args.hpp"

#include <algorithm>

namespace vorn::shell {

bool ParsedArgs::has(std::string_view short_form) const {
    return std::find(flags.begin(), flags.end(), short_form) != flags.end();
}

// The first occurrence wins: after "-k 1 -k 2" the value of -k is 1. An option standing last
// without a value leaves no entry, so it looks the same as one never given.
std::optional<std::string> ParsedArgs::value(std::string_view short_form) const {
    for (const auto& [key, text] : values)
        if (key == short_form) return text;
    return std::nullopt;
}

ArgSpec::ArgSpec(std::string name, std::string about, std::vector<std::string> args)
    : name_(std::move(name)), about_(std::move(about)), args_(std::move(args)) {}

ArgSpec& ArgSpec::usage(std::string text) {
    usage_ = std::move(text);
    return *this;
}

ArgSpec& ArgSpec::flag(std::string short_form, std::string long_form, std::string description) {
    flags_.push_back({std::move(short_form), std::move(long_form), std::move(description)});
    return *this;
}

ArgSpec& ArgSpec::option(std::string short_form, std::string long_form, std::string value_name,
                         std::string description) {
    options_.push_back({std::move(short_form), std::move(long_form), std::move(value_name),
                        std::move(description)});
    return *this;
}

namespace {

// Width counts bytes, and a longer text comes back uncut, so a long name pushes its description
// right instead of losing letters.
std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string ArgSpec::help_text() const {
    std::string out;
    if (!name_.empty()) out += name_ + " \u2014 " + about_ + "\n";
    if (!usage_.empty()) out += "Usage: " + usage_ + "\n";
    if (!flags_.empty() || !options_.empty()) out += "\n";
    // Both shapes start the description in the same column: a lone short form is padded to 14
    // places, and a two-character form, the comma and space, and a long form padded to 10 also
    // make 14.
    for (const FlagSpec& f : flags_)
        out += f.long_form.empty() ? "  " + padded(f.short_form, 14) + " " + f.description + "\n"
                                   : "  " + f.short_form + ", " + padded(f.long_form, 10) + " " +
                                         f.description + "\n";
    for (const OptionSpec& o : options_)
        out += o.long_form.empty() ? "  " + o.short_form + " " + padded(o.value_name, 10) + "  " +
                                         o.description + "\n"
                                   : "  " + o.short_form + " " + o.value_name + ", " + o.long_form +
                                         " " + o.value_name + "  " + o.description + "\n";
    return out;
}

ParseOutcome ArgSpec::parse() const {
    // Help wins over everything else, so all words are searched first; -h counts even after "--"
    // or where an option's value would stand.
    if (std::any_of(args_.begin(), args_.end(),
                    [](const std::string& w) { return w == "--help" || w == "-h"; }))
        return ArgHelp{help_text()};
    ParsedArgs parsed;
    bool options_ended = false;
    for (std::size_t i = 0; i < args_.size(); ++i) {
        const std::string& word = args_[i];
        if (options_ended || !word.starts_with("-")) {
            parsed.positionals.push_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        const auto option = std::find_if(options_.begin(), options_.end(), [&](const auto& o) {
            return word == o.short_form || (!o.long_form.empty() && word == o.long_form);
        });
        if (option != options_.end()) {
            // The value is the next word as it stands, even one beginning with a dash.
            if (i + 1 < args_.size()) parsed.values.emplace_back(option->short_form, args_[i + 1]);
            // Steps over the value so it is not read again as a flag or positional; with no word
            // left this merely ends the loop.
            ++i;
            continue;
        }
        const auto flag = std::find_if(flags_.begin(), flags_.end(), [&](const auto& f) {
            return word == f.short_form || (!f.long_form.empty() && word == f.long_form);
        });
        if (flag != flags_.end()) {
            parsed.flags.push_back(flag->short_form);
            continue;
        }
        // Three characters are the least for a cluster, a dash and two letters: -rn gives -r and
        // -n, while a lone "-" or an undeclared -x falls through to the positionals.
        if (!word.starts_with("--") && word.size() >= 3) {
            // A cluster of short flags; the first letter no flag declares makes the whole word
            // a positional, while the flags read before it stay.
            bool whole = true;
            for (std::size_t k = 1; k < word.size(); ++k) {
                const std::string short_form = std::string("-") + word[k];
                if (std::none_of(flags_.begin(), flags_.end(),
                                 [&](const auto& f) { return f.short_form == short_form; })) {
                    whole = false;
                    break;
                }
                parsed.flags.push_back(short_form);
            }
            if (!whole) parsed.positionals.push_back(word);
            continue;
        }
        parsed.positionals.push_back(word);
    }
    return parsed;
}

bool is_glob_pattern(std::string_view word) {
    return word.find_first_of("*?") != std::string_view::npos;
}

}  // namespace vorn::shell

#pragma once
// One declarative way for builtins to read their options and print a help page, so that cat,
// wc and sort agree on clusters, "--" and -h/--help instead of each scanning words its own way.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::shell {

struct ParsedArgs {
    std::vector<std::string> flags;  // each occurrence under its short form, in order met
    std::vector<std::pair<std::string, std::string>> values;  // (short form, value)
    std::vector<std::string> positionals;

    bool has(std::string_view short_form) const;
    std::optional<std::string> value(std::string_view short_form) const;
};

struct ArgHelp {
    std::string text;
};

using ParseOutcome = std::variant<ParsedArgs, ArgHelp>;

class ArgSpec {
  public:
    ArgSpec(std::string name, std::string about, std::vector<std::string> args);
    ArgSpec& usage(std::string text);
    ArgSpec& flag(std::string short_form, std::string long_form, std::string description);
    ArgSpec& option(std::string short_form, std::string long_form, std::string value_name,
                    std::string description);
    ParseOutcome parse() const;

  private:
    struct FlagSpec {
        std::string short_form, long_form, description;
    };
    struct OptionSpec {
        std::string short_form, long_form, value_name, description;
    };
    std::string help_text() const;

    std::string name_, about_, usage_;
    std::vector<FlagSpec> flags_;
    std::vector<OptionSpec> options_;
    std::vector<std::string> args_;
};

// A word the pipeline expands against the file system: it holds * or ?; brackets alone do not
// count.
bool is_glob_pattern(std::string_view word);

}  // namespace vorn::shell

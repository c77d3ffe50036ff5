#pragma once
// Text-level stages of a command line: the rewrites before splitting (here-documents,
// continuations, comments, braces, protection of substituted text) and the splitters and
// checks that turn text into list items, pipeline stages, words and redirections.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::shell {

class VarStore;

// Here-document starting with the "<<" at p: end position (after the terminator line) and
// body, or nothing when the text has no such here-document.
std::optional<std::pair<std::size_t, std::string>> parse_heredoc(std::string_view text,
                                                                 std::size_t p);
std::string heredoc_to_herestring(std::string_view text);
std::string heredoc_placeholders(std::string_view text);
std::string remove_continuations(std::string_view text);
std::string strip_comment(std::string_view text);
std::string expand_braces(std::string_view text);
// Makes substituted text inert: operators, quotes and wildcards become private-use code points;
// whitespace too when the text must stay one word.
std::string protect_literal(std::string_view text, bool in_double_quotes, std::string_view before);
std::string decode_protected(std::string_view text);

struct ListItem {
    std::string text;
    std::string separator;  // "&&", "||", ";" or empty for the last item
    bool operator==(const ListItem&) const = default;
};

struct Redirections {
    std::vector<std::string> words;
    std::optional<std::string> stdout_file, append_file, stdin_file, here_string, stderr_file;
    bool stderr_to_stdout = false;
    bool stdout_to_stderr = false;
};

// Nothing, or the syntax error message of the line.
std::optional<std::string> check_syntax(std::string_view line);
std::vector<std::string> tokenize(std::string_view text, bool split_operators);
std::vector<ListItem> split_list(std::string_view line);
std::vector<std::string> split_pipeline(std::string_view line);
std::vector<std::vector<std::string>> split_pipe_groups(const std::vector<std::string>& tokens);
Redirections parse_redirections(const std::vector<std::string>& tokens);
std::vector<std::string> split_words(std::string_view text);
// Position of the ")" closing a "(" that stood just before the text.
std::optional<std::size_t> find_matching_paren(std::string_view text);
// Stores leading NAME=(...) assignments as arrays and answers the rest of the text.
std::string apply_array_prefixes(std::string_view text, VarStore& store);

}  // namespace vorn::shell

// diff, base64 and xxd over files of the session's file system (base64 also over piped input).

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/base64.hpp>

#include "internal.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

// Lines cut at line breaks, a carriage return ending a piece dropped, no empty final piece.
Words text_lines(std::string_view text) {
    Words lines;
    std::size_t start = 0;
    // The loop ends once start reaches the end, which is what leaves out an empty final piece:
    // "a\r\n\nb\n" gives "a", "" and "b", and empty text gives no lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a break runs to the end of the text; start then becomes size() + 1,
        // which also ends the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// A missing file system comes back as the same kind of error as a failed read, so diff,
// base64_file and xxd need a single check.
fs::FsResult<std::string> read_text(const std::string& operand, const std::string& cwd,
                                    RunContext& ctx) {
    if (!ctx.fs()) return fs::FsError::io("no file system");
    return ctx.fs()->read_to_string(resolve_path(cwd, operand)).get();
}

// Pairs lines by index and never realigns them: for "a", "b" against "b", the lines after the
// header are "-a", "+b", "-b". The status is 1 when the texts differ and 2 when an operand is
// missing or unreadable.
ShellResult diff(const Words& args, const std::string& cwd, RunContext& ctx) {
    Words operands;
    for (const std::string& word : args)
        if (!word.starts_with("-")) operands.push_back(word);
    if (operands.size() < 2) return ShellResult::failure("diff: missing file operands", 2);
    std::string texts[2];
    for (int k = 0; k < 2; ++k) {
        auto text = read_text(operands[k], cwd, ctx);
        if (!text)
            return ShellResult::failure("diff: " + operands[k] + ": " + fs_error_text(text.error()),
                                        2);
        texts[k] = std::move(*text);
    }
    // The raw texts are compared, before line ends are cut. Files that differ only in "\r\n"
    // against "\n" get past this check and yield the header and context lines alone, with status
    // 1.
    if (texts[0] == texts[1]) return {};
    const Words a = text_lines(texts[0]), b = text_lines(texts[1]);
    std::string out = "--- " + operands[0] + "\n+++ " + operands[1] + "\n";
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // The bounds are tested before the indexing because i runs to the length of the longer
        // file.
        if (i < a.size() && i < b.size() && a[i] == b[i]) {
            out += " " + a[i] + "\n";
            continue;
        }
        if (i < a.size()) out += "-" + a[i] + "\n";
        if (i < b.size()) out += "+" + b[i] + "\n";
    }
    return {out, "", 1};
}

// The last word that does not start with "-" becomes the operand; dashed words other than the
// decode flags are ignored.
ShellResult base64_file(const Words& args, const std::string& cwd, RunContext& ctx) {
    bool decode = false;
    std::optional<std::string> operand;
    for (const std::string& word : args) {
        if (word == "-d" || word == "--decode" || word == "-D")
            decode = true;
        else if (!word.starts_with("-"))
            operand = word;
    }
    if (!operand)
        return ShellResult::error(
            "base64: no input file specified (stdin not available outside pipeline, pass a "
            "filename)");
    auto text = read_text(*operand, cwd, ctx);
    if (!text)
        return ShellResult::error("base64: " + *operand + ": " + fs_error_text(text.error()));
    return base64_transform(*text, decode);
}

std::string hex_dump(std::string_view bytes) {
    std::string out;
    char hex[3];
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
        const std::string_view chunk = bytes.substr(offset, 16);
        // Eight digits is a minimum width. A 64-bit offset can take 16, which with ": " and the
        // terminating null still fits in 24.
        char head[24];
        std::snprintf(head, sizeof head, "%08zx: ", offset);
        std::string line = head;
        std::string digits;
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // Without the cast, a byte such as 0xe9 in a signed char would widen to a negative int
            // and be formatted as ffffffe9.
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(chunk[i]));
            digits += hex;
            if (i % 2 == 1) digits += ' ';
        }
        // Sixteen bytes make 32 digits and 8 spaces, hence 40. A shorter last row is padded to
        // that width so its text column lines up.
        digits.resize(std::max<std::size_t>(digits.size(), 40), ' ');
        line += digits + " ";
        for (const char c : chunk)
            line += c >= 0x20 && c <= 0x7e ? c : '.';
        out += line + "\n";
    }
    return out;
}

std::string reverse_hex_dump(std::string_view text) {
    std::string bytes;
    for (const std::string& line : text_lines(text)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view piece = std::string_view(line).substr(colon + 1);
        piece = piece.substr(0, piece.find(':'));
        // hex_dump leaves at least two spaces between the digits and the text column, for full
        // rows too. Cutting there keeps text such as "abc" from being read as more digits.
        piece = piece.substr(0, piece.find("  "));
        std::string digits;
        for (const char c : piece)
            if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
        // Digits are taken in pairs, so a row with an odd count is dropped whole and the rows
        // after it are still read.
        if (digits.size() % 2 != 0) continue;
        // Only hex digits were collected, so std::stoi has a valid pair each time and cannot
        // throw.
        for (std::size_t i = 0; i < digits.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return fs::utf8_lossy(bytes);
}

ShellResult xxd(const Words& args, const std::string& cwd, RunContext& ctx) {
    bool reverse = false;
    std::optional<std::string> operand;
    for (const std::string& word : args) {
        if (word == "-r" || word == "--reverse")
            reverse = true;
        else if (!word.starts_with("-"))
            operand = word;
    }
    if (!operand) return ShellResult::error("xxd: no input file");
    auto text = read_text(*operand, cwd, ctx);
    if (!text) return ShellResult::error("xxd: " + *operand + ": " + fs_error_text(text.error()));
    return ShellResult::success(reverse ? reverse_hex_dump(*text) : hex_dump(*text));
}

}  // namespace

ShellResult base64_transform(std::string_view bytes, bool decode) {
    if (!decode) return ShellResult::success(encode_base64(bytes) + "\n");
    // Whitespace is removed first so that wrapped input, or the newline that encoding appends,
    // does not reach the decoder.
    std::string compact;
    for (const char c : bytes)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    auto decoded = decode_base64(compact);
    if (!decoded) return ShellResult::error("base64: decode error: " + decoded.error());
    return ShellResult::success(fs::utf8_lossy(*decoded) + "\n");
}

// words must hold at least the command name. An unknown name gives nullopt, which keeps "not
// handled here" apart from a command that ran and failed.
std::optional<ShellResult> run_byte_tool(const Words& words, const std::string& cwd,
                                         RunContext& ctx) {
    const Words args(words.begin() + 1, words.end());
    if (words[0] == "diff") return diff(args, cwd, ctx);
    if (words[0] == "base64") return base64_file(args, cwd, ctx);
    if (words[0] == "xxd") return xxd(args, cwd, ctx);
    return std::nullopt;
}

}  // namespace vorn::shell

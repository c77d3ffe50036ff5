// ls: one entry per line, short or long, sorted by name or size, recursively on request. Every
// path is tried; failures are gathered as lines and only decide the exit code.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal.hpp"

namespace vorn::shell {
namespace {

using Words = std::vector<std::string>;

constexpr std::string_view kLsHelp =
    "Usage: ls [OPTION]... [PATH]...\n"
    "List PATH (current directory if none given) entries.\n"
    "\n"
    "  -a            include entries starting with '.'\n"
    "  -d            list the directory entry itself, not its contents\n"
    "  -h            print sizes in human-readable form (with -l)\n"
    "  -i            include an inode column (always 0; the VFS has no inodes)\n"
    "  -l            use long listing format\n"
    "  -1            list one entry per line (default output is already one per line)\n"
    "  -R, --recursive   list subdirectories recursively\n"
    "  -r            reverse sort order\n"
    "  -S            sort by size, largest first\n"
    "  -t            sort by modification time (no mtime in VfsMetadata yet \u2014 falls back to "
    "name order)\n"
    "  --help        show this help text and exit\n"
    "\n"
    "Short flags can be combined: `-la`, `-Sr`, `-lh`, `-Ral`. Unknown long flags\n"
    "(`--foo`) error with `ls: unrecognized option: --foo` rather than being\n"
    "silently treated as a path.";

struct LsOptions {
    Words paths;
    bool long_form = false, all = false, recursive = false, directory = false;
    bool sort_size = false, sort_time = false, reverse = false, human = false, inode = false;
};

struct LsEntry {
    std::string name;
    std::optional<fs::FsMetadata> meta;
};

struct LsHelp {};
struct LsBadOption {
    std::string word;
};

std::variant<LsOptions, LsHelp, LsBadOption> parse_ls_args(const Words& args) {
    LsOptions options;
    for (const std::string& word : args) {
        if (word == "--help") return LsHelp{};
        if (word == "--recursive") {
            options.recursive = true;
        } else if (word.starts_with("--")) {
            return LsBadOption{word};
        } else if (word.size() > 1 && word[0] == '-') {
            for (const char letter : std::string_view(word).substr(1)) {
                switch (letter) {
                    case 'R':
                        options.recursive = true;
                        break;
                    case 'S':
                        options.sort_size = true;
                        break;
                    case 'a':
                        options.all = true;
                        break;
                    case 'd':
                        options.directory = true;
                        break;
                    case 'h':
                        options.human = true;
                        break;
                    case 'i':
                        options.inode = true;
                        break;
                    case 'l':
                        options.long_form = true;
                        break;
                    case 'r':
                        options.reverse = true;
                        break;
                    case 't':
                        options.sort_time = true;
                        break;
                    default:
                        break;
                }
            }
        } else {
            options.paths.push_back(word);
        }
    }
    return options;
}

void sort_ls_entries(std::vector<LsEntry>& entries, bool sort_size, bool reverse) {
    std::stable_sort(entries.begin(), entries.end(), [&](const LsEntry& a, const LsEntry& b) {
        if (sort_size) {
            const std::uint64_t x = a.meta ? a.meta->len : 0, y = b.meta ? b.meta->len : 0;
            if (x != y) return x > y;
        }
        return a.name < b.name;
    });
    if (reverse) std::reverse(entries.begin(), entries.end());
}

std::string human_size(std::uint64_t len) {
    if (len < 1024) return std::to_string(len) + "B";
    double value = static_cast<double>(len);
    int divisions = 0;
    while (value >= 1024 && divisions < 5) {
        value /= 1024;
        ++divisions;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%c", value, "KMGTP"[divisions - 1]);
    return text;
}

void format_ls_entry(std::string& out, const std::string& name,
                     const std::optional<fs::FsMetadata>& meta, const LsOptions& options) {
    if (options.inode) out += "0\t";
    if (!options.long_form) {
        out += name + "\n";
        return;
    }
    const std::uint64_t len = meta ? meta->len : 0;
    out += std::string(meta && meta->is_dir ? "d" : "-") + "\t" +
           (options.human ? human_size(len) : std::to_string(len)) + "\t" + name + "\n";
}

std::string child_path(const std::string& dir, const std::string& name) {
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

std::string failure_line(const std::string& path, const fs::FsError& error) {
    if (error.kind == fs::FsErrorKind::NotFound)
        return "ls: cannot access '" + path + "': No such file or directory\n";
    return "ls: " + path + ": " + fs_error_text(error) + "\n";
}

class Lister {
  public:
    Lister(const LsOptions& options, RunContext& ctx) : options_(options), files_(*ctx.fs()) {}

    void list_path(const std::string& path, bool with_heading) {
        auto meta = files_.metadata(path).get();
        if (!meta) {
            err += failure_line(path, meta.error());
        } else if (meta->is_file) {
            const std::size_t slash = path.rfind('/');
            format_ls_entry(out, slash == std::string::npos ? path : path.substr(slash + 1), *meta,
                            options_);
        } else if (meta->is_dir) {
            if (options_.directory)
                format_ls_entry(out, path, *meta, options_);
            else if (options_.recursive)
                list_recursively(path);
            else
                list_directory(path, with_heading);
        }
    }

    std::string out, err;

  private:
    // The kept entries of a directory, hidden ones left out unless -a; nothing when unreadable.
    std::optional<std::vector<LsEntry>> entries_of(const std::string& path, Words* subdirectories) {
        auto names = files_.read_dir(path).get();
        if (!names) {
            err += subdirectories ? "ls: " + path + ": " + fs_error_text(names.error()) + "\n"
                                  : failure_line(path, names.error());
            return std::nullopt;
        }
        std::vector<LsEntry> entries;
        for (const std::string& name : *names) {
            if (name.starts_with(".") && !options_.all) continue;
            auto meta = files_.metadata(child_path(path, name)).get();
            LsEntry entry{name, meta ? std::optional<fs::FsMetadata>(*meta) : std::nullopt};
            if (subdirectories && entry.meta && entry.meta->is_dir)
                subdirectories->push_back(child_path(path, name));
            entries.push_back(std::move(entry));
        }
        sort_ls_entries(entries, options_.sort_size, options_.reverse);
        return entries;
    }

    void print(const std::vector<LsEntry>& entries) {
        for (const LsEntry& entry : entries)
            format_ls_entry(out, entry.name, entry.meta, options_);
    }

    void list_directory(const std::string& path, bool with_heading) {
        auto entries = entries_of(path, nullptr);
        if (!entries) return;
        if (with_heading) out += path + ":\n";
        print(*entries);
    }

    void list_recursively(const std::string& start) {
        Words stack{start};
        bool first = true;
        while (!stack.empty()) {
            const std::string path = std::move(stack.back());
            stack.pop_back();
            if (!first) out += "\n";
            first = false;
            out += path + ":\n";
            Words subdirectories;
            auto entries = entries_of(path, &subdirectories);
            if (!entries) continue;
            print(*entries);
            std::sort(subdirectories.begin(), subdirectories.end());
            stack.insert(stack.end(), subdirectories.rbegin(), subdirectories.rend());
        }
    }

    const LsOptions& options_;
    fs::FileSystem& files_;
};

}  // namespace

std::optional<ShellResult> run_ls_builtin(const Words& words, const std::string& cwd,
                                          RunContext& ctx) {
    if (words[0] != "ls") return std::nullopt;
    auto parsed = parse_ls_args(Words(words.begin() + 1, words.end()));
    if (std::holds_alternative<LsHelp>(parsed))
        return ShellResult::success(std::string(kLsHelp) + "\n");
    if (const auto* bad = std::get_if<LsBadOption>(&parsed))
        return ShellResult::error("ls: unrecognized option: " + bad->word +
                                  "\nTry 'ls --help' for more information.");
    const LsOptions& options = std::get<LsOptions>(parsed);
    if (!ctx.fs()) return ShellResult::error("ls: no file system");
    Lister lister(options, ctx);
    const bool headings = options.paths.size() >= 2;
    if (options.paths.empty()) lister.list_path(resolve_path(cwd, "."), false);
    for (const std::string& path : options.paths)
        lister.list_path(resolve_path(cwd, path), headings);
    return ShellResult{lister.out, lister.err, lister.err.empty() ? 0 : 1};
}

}  // namespace vorn::shell

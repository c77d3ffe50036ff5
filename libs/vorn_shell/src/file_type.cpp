// file: the kind of each file from its first bytes, then its name, then its text.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

struct Magic {
    std::string_view bytes;
    std::string_view label;
};

using namespace std::string_view_literals;

// Only the listed bytes are compared: two for gzip and BMP, three for JPEG, four otherwise.
constexpr Magic kMagic[] = {
    {"\x00\x01\x00\x00"sv, "TrueType font data"},
    {"\x00"
     "asm"sv,
     "WebAssembly (wasm) binary module"},
    {"\x1f\x8b"sv, "gzip compressed data"},
    {"%PDF"sv, "PDF document"},
    {"BM"sv, "BMP image data"},
    {"DDS "sv, "DDS texture data"},
    {"GIF8"sv, "GIF image data"},
    {"II*\x00"sv, "TIFF image data"},
    {"MM\x00*"sv, "TIFF image data"},
    {"OTTO"sv, "OpenType font data"},
    {"OggS"sv, "Ogg audio data"},
    {"PK\x03\x04"sv, "Zip archive data"},
    {"fLaC"sv, "FLAC audio data"},
    {"glTF"sv, "glTF binary model"},
    {"true"sv, "TrueType font data"},
    {"wOFF"sv, "WOFF font data"},
    {"wOF2"sv, "WOFF2 font data"},
    {"\x7f"
     "ELF"sv,
     "ELF executable"},
    {"\x89PNG"sv, "PNG image data"},
    {"\xabKTX"sv, "KTX texture data"},
    {"\xff\xd8\xff"sv, "JPEG image data"},
};

struct NameRule {
    std::string_view extension;
    std::string_view label;
};

constexpr NameRule kNames[] = {
    {"rs", "Rust source, ASCII text"},
    {"py", "Python script, ASCII text"},
    {"js", "JavaScript source, ASCII text"},
    {"mjs", "JavaScript source, ASCII text"},
    {"ts", "TypeScript source, ASCII text"},
    {"lua", "Lua script, ASCII text"},
    {"luau", "Lua script, ASCII text"},
    {"sh", "Bourne-Again shell script, ASCII text"},
    {"bash", "Bourne-Again shell script, ASCII text"},
    {"json", "JSON text data"},
    {"yaml", "YAML text data"},
    {"yml", "YAML text data"},
    {"toml", "TOML text data"},
    {"xml", "XML document text"},
    {"html", "HTML document, ASCII text"},
    {"htm", "HTML document, ASCII text"},
    {"css", "CSS stylesheet, ASCII text"},
    {"md", "Markdown text"},
    {"txt", "ASCII text"},
    {"csv", "CSV text"},
    {"sql", "SQL script, ASCII text"},
    {"c", "C source, ASCII text"},
    {"h", "C source, ASCII text"},
    {"cpp", "C++ source, ASCII text"},
    {"cc", "C++ source, ASCII text"},
    {"hpp", "C++ source, ASCII text"},
    {"java", "Java source, ASCII text"},
    {"go", "Go source, ASCII text"},
    {"rb", "Ruby script, ASCII text"},
};

}  // namespace

std::string_view detect_file_type(std::string_view path, std::string_view content) {
    if (content.empty()) return "empty";
    bool other_riff = false;
    if (content.size() >= 12 && content.starts_with("RIFF")) {
        if (content.substr(8, 4) == "WAVE") return "WAVE audio data";
        if (content.substr(8, 4) == "WEBP") return "WebP image data";
        other_riff = true;
    }
    if (!other_riff && content.size() >= 4)
        for (const Magic& magic : kMagic)
            if (content.starts_with(magic.bytes)) return magic.label;
    if (content.starts_with("ID3") ||
        (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xff &&
         static_cast<unsigned char>(content[1]) >= 0xe0))
        return "MPEG audio data";
    if (!fs::is_valid_utf8(content)) return "data";
    const std::size_t dot = path.rfind('.');
    const std::string extension =
        ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    for (const NameRule& rule : kNames)
        if (extension == rule.extension) return rule.label;
    if (content.starts_with("#!")) {
        if (content.starts_with("#!/bin/bash") || content.starts_with("#!/bin/sh"))
            return "Bourne-Again shell script, ASCII text";
        if (content.starts_with("#!/usr/bin/env python")) return "Python script, ASCII text";
        if (content.starts_with("#!/usr/bin/env node")) return "JavaScript source, ASCII text";
        return "script text executable";
    }
    if ((content.front() == '{' || content.front() == '[') && is_json_document(content))
        return "JSON text data";
    return "ASCII text";
}

std::optional<ShellResult> run_file_type_builtin(const std::vector<std::string>& words,
                                                 const std::string& cwd, RunContext& ctx) {
    if (words[0] != "file") return std::nullopt;
    if (words.size() == 1) return ShellResult::error("file: missing file operand");
    std::string out;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& operand = words[i];
        if (operand.starts_with("-")) continue;
        const std::string path = resolve_path(cwd, operand);
        auto metadata = ctx.fs() ? ctx.fs()->metadata(path).get()
                                 : fs::FsResult<fs::FsMetadata>(fs::FsError::io("no file system"));
        if (!metadata) {
            out += operand + ": cannot open (No such file or directory)\n";
            continue;
        }
        if (metadata->is_dir) {
            out += operand + ": directory\n";
            continue;
        }
        auto bytes = ctx.fs()->read(path).get();
        const std::string_view content =
            bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
                  : std::string_view();
        out += operand + ": " + std::string(detect_file_type(operand, content)) + "\n";
    }
    return ShellResult::success(out);
}

}  // namespace vorn::shell

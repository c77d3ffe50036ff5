// sha256sum, md5sum and sha1sum: one digest line per file, or the digest of piped input.

#include <openssl/evp.h>

#include "internal.hpp"
#include "text.hpp"

namespace vorn::shell {
namespace {

// A null result means the name is not a known digest; run_checksum and checksum_input turn it into
// nullopt.
const EVP_MD* algorithm_of(std::string_view name) {
    if (name == "sha256") return EVP_sha256();
    if (name == "md5") return EVP_md5();
    if (name == "sha1") return EVP_sha1();
    return nullptr;
}

std::string digest_hex(const EVP_MD* md, std::string_view text) {
    // The buffer fits the largest digest OpenSSL produces; size receives the length actually
    // written.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, md, nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // The high four bits come first, so 0x3f becomes "3f" and a 16-byte md5 digest becomes 32
        // characters.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xf]);
    }
    return out;
}

// The name must have at least three characters, or the subtraction wraps around. Both callers
// check for the "sum" ending first.
std::string algorithm_name(const std::string& command) {
    return command.substr(0, command.size() - 3);  // the name without its "sum"
}

}  // namespace

std::optional<ShellResult> run_checksum(const std::vector<std::string>& words,
                                        const std::string& cwd, RunContext& ctx) {
    const std::string& name = words[0];
    // The ending alone does not decide: "cksum" passes here, but "ck" names no algorithm and the
    // next check returns nullopt.
    if (!ends_with(name, "sum")) return std::nullopt;
    const EVP_MD* md = algorithm_of(algorithm_name(name));
    if (!md) return std::nullopt;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < words.size(); ++i)
        if (!starts_with(words[i], "-")) files.push_back(words[i]);
    if (files.empty()) return ShellResult::error(name + ": missing file operand");
    std::string out;
    // Lines are returned only once each file has been read; the first unreadable one ends the
    // command with an error alone.
    for (const std::string& file : files) {
        auto text = ctx.fs() ? ctx.fs()->read_to_string(resolve_path(cwd, file)).get()
                             : fs::FsResult<std::string>(fs::FsError::io("no file system"));
        if (!text)
            return ShellResult::error(name + ": " + file + ": " + fs_error_text(text.error()));
        out += digest_hex(md, *text) + "  " + file + "\n";
    }
    return ShellResult::success(out);
}

std::optional<ShellResult> checksum_input(const std::string& name, std::string_view input) {
    if (!ends_with(name, "sum")) return std::nullopt;
    const EVP_MD* md = algorithm_of(algorithm_name(name));
    if (!md) return std::nullopt;
    // The "-" stands where a file name would be.
    return ShellResult::success(digest_hex(md, input) + "  -\n");
}

}  // namespace vorn::shell

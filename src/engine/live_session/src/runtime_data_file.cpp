#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "vorn_engine/pack_boot.hpp"

namespace vorn::engine {

std::filesystem::path packed_runtime_data_path(const std::filesystem::path& data_root,
                                               const std::string& world_guid) {
    return data_root / "packs" / world_guid / "runtime_data.json";
}

namespace {

using StringMap = std::map<std::string, std::string>;

// An object of objects, `depth` levels deep, whose leaves are strings.
bool read_level(const nlohmann::json& value, int depth, std::string& why) {
    if (!value.is_object()) {
        why = "expected an object";
        return false;
    }
    for (const auto& [name, inner] : value.items()) {
        if (depth == 0) {
            if (!inner.is_string()) {
                why = "the value of " + name + " is not a string";
                return false;
            }
        } else if (!read_level(inner, depth - 1, why)) {
            return false;
        }
    }
    return true;
}

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

}  // namespace

vorn::Result<PackedRuntimeData> parse_packed_runtime_data(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return vorn::make_error("not valid JSON");
    if (!json.is_object()) return vorn::make_error("expected an object");
    std::string why;
    PackedRuntimeData out;
    if (const auto shared = json.find("shared"); shared != json.end()) {
        if (!read_level(*shared, 1, why)) return vorn::make_error("shared: " + why);
        out.world = shared->get<std::map<std::string, StringMap>>();
    }
    if (const auto user = json.find("user"); user != json.end()) {
        if (!read_level(*user, 2, why)) return vorn::make_error("user: " + why);
        out.user = user->get<std::map<std::string, std::map<std::string, StringMap>>>();
    }
    return out;
}

std::string packed_runtime_data_text(const PackedRuntimeData& data) {
    return nlohmann::json{{"shared", data.world}, {"user", data.user}}.dump(2);
}

vorn::Result<PackedRuntimeData> load_packed_runtime_data(const std::filesystem::path& file) {
    std::error_code missing;
    if (!std::filesystem::exists(file, missing) && !missing) return PackedRuntimeData{};
    std::ifstream in(file, std::ios::binary);
    if (!in) return vorn::make_error("cannot read " + file.string() + ": " + errno_text(errno));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return vorn::make_error("cannot read " + file.string() + ": " + errno_text(errno));
    auto parsed = parse_packed_runtime_data(text);
    if (!parsed)
        return vorn::make_error("runtime data at " + file.string() + " is unreadable (" +
                                parsed.error() + "); refusing to overwrite it");
    return parsed;
}

vorn::Result<void> save_packed_runtime_data(const std::filesystem::path& file,
                                            const PackedRuntimeData& data) {
    const auto fail = [&](const std::string& what, int code) {
        return vorn::make_error("cannot write " + file.string() + ": " + what + ": " +
                                errno_text(code));
    };
    std::error_code made;
    std::filesystem::create_directories(file.parent_path(), made);
    if (made) return fail("cannot create its folder", made.value());
    const std::string text = packed_runtime_data_text(data);
    const auto temp = file.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open " + temp, errno);
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail("write", code);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail("fsync", code);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return fail("close", code);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return fail("rename", code);
    }
    // The rename itself reaches the disk only with its folder.
    const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace vorn::engine

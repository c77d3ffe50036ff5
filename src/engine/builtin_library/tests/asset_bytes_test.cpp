// The byte sources over a scratch working directory, with the world's two reader hooks as
// plain functions and a one-shot HTTP stand-in on 127.0.0.1 for the network paths.

#include "vorn_engine/asset_bytes.hpp"
#include "vorn_engine/asset_sources.hpp"

#include <gtest/gtest.h>
#include <vorn_log/data_dir.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace vorn::engine {
namespace {

namespace fs = std::filesystem;

std::string text_of(const AssetBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

class ScratchDir {
  public:
    ScratchDir() {
        path_ = fs::temp_directory_path() / ("vorn-asset-bytes-" + std::to_string(::getpid()) +
                                             "-" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    void write(const std::string& relative, const std::string& text) const {
        fs::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative, std::ios::binary) << text;
    }

  private:
    static inline std::atomic<int> counter_{0};
    fs::path path_;
};

// Answers every connection with one canned response and keeps the request lines it saw.
class HttpStandIn {
  public:
    explicit HttpStandIn(std::string response) : response_(std::move(response)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpStandIn() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::vector<std::string> request_lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    void serve() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char chunk[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                request.append(chunk, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(request.substr(0, request.find("\r\n")));
            }
            ::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::string response_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A port on the loopback interface that nothing listens on.
unsigned closed_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

AssetByteSources sources_in(const ScratchDir& dir) {
    AssetByteSources sources;
    sources.working_directory = dir.path();
    sources.data_directory = dir.path() / "data";
    sources.dev_server = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    return sources;
}

class AssetBytesTest : public ::testing::Test {
  protected:
    void SetUp() override { ::unsetenv("VORN_ASSET_ROOT"); }
    void TearDown() override { set_builtin_binary_reader(nullptr); }
};

TEST_F(AssetBytesTest, LibraryNamesReadTextsThenFilesFromTheAssetDirectories) {
    ScratchDir dir;
    AssetByteSources sources = sources_in(dir);
    set_builtin_library_sources({{"@builtin::notes.readme", "compiled in"}});
    set_builtin_binary_leaves({{"@builtin::meshes.rock", "meshes/rock.bin"},
                               {"@builtin::meshes.gone", "meshes/gone.bin"}});

    auto text = load_asset_bytes("@builtin::notes.readme", sources);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text_of(*text), "compiled in");

    // Only under data/lib: found there, then served from the overlay once the file is gone.
    dir.write("data/lib/meshes/rock.bin", "rock bytes");
    auto first = load_asset_bytes("@builtin::meshes.rock", sources);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(text_of(*first), "rock bytes");
    fs::remove(dir.path() / "data/lib/meshes/rock.bin");
    auto again = load_asset_bytes("@builtin::meshes.rock", sources);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(text_of(*again), "rock bytes");

    auto missing = load_asset_bytes("@builtin::meshes.gone", sources);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Library asset 'meshes/gone.bin' not found in any asset directory (tried: "
              "src/lua/lib, " +
                  (dir.path() / "data" / "lib").string() + ")");
    // Without a data folder named, the one beside the executable is searched, never the
    // working directory's.
    AssetByteSources beside = sources;
    beside.data_directory.clear();
    missing = load_asset_bytes("@builtin::meshes.gone", beside);
    ASSERT_FALSE(missing);
    EXPECT_NE(
        missing.error().find(", " + (vorn::log::executable_data_dir() / "lib").string() + ")"),
        std::string::npos)
        << missing.error();
    auto unknown = load_asset_bytes("@builtin::nothing.here", sources);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              "Library asset '@builtin::nothing.here' not found in cache or path registry");

    // The root from the environment comes first.
    ::setenv("VORN_ASSET_ROOT", (dir.path() / "root").c_str(), 1);
    missing = load_asset_bytes("@builtin::meshes.gone", sources);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(tried: " + (dir.path() / "root").string() + ", src/lua/lib, " +
                                   (dir.path() / "data" / "lib").string() + ")"),
              std::string::npos)
        << missing.error();
}

TEST_F(AssetBytesTest, ALeafTheReaderIsStillFetchingLoadsOnceTheReaderHasIt) {
    ScratchDir dir;
    AssetByteSources sources = sources_in(dir);
    set_builtin_binary_leaves({{"@builtin::textures.bark", "textures/bark.png"}});
    std::atomic<bool> fetched{false};
    set_builtin_binary_reader([&](const std::string& path) -> std::optional<AssetBytes> {
        if (!fetched || path != "textures/bark.png") return std::nullopt;
        return AssetBytes{'p', 'n', 'g'};
    });
    auto early = load_asset_bytes("@builtin::textures.bark", sources);
    ASSERT_FALSE(early);
    EXPECT_NE(early.error().find("not found in any asset directory"), std::string::npos);
    fetched = true;
    auto later = load_asset_bytes("@builtin::textures.bark", sources);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(text_of(*later), "png");
}

TEST_F(AssetBytesTest, WorldPathsGoToTheHooksAndTheSourceFolder) {
    ScratchDir dir;
    AssetByteSources sources = sources_in(dir);
    std::vector<std::string> asked_by_guid, asked_by_path;
    sources.read_asset_by_guid = [&](const std::string& guid) -> std::optional<AssetBytes> {
        asked_by_guid.push_back(guid);
        return AssetBytes{'g'};
    };
    sources.read_asset_path = [&](const std::string& path) -> std::optional<AssetBytes> {
        asked_by_path.push_back(path);
        if (path == "models/tree.glb") return AssetBytes{'v'};
        return std::nullopt;
    };

    const std::string upper = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
    auto by_guid = load_asset_bytes(upper, sources);
    ASSERT_TRUE(by_guid) << by_guid.error();
    EXPECT_EQ(text_of(*by_guid), "g");
    // 36 characters, but a dash out of place: not a GUID.
    EXPECT_FALSE(is_canonical_guid("0A1B2C3D4-E5F-6A7B-8C9D-0E1F2A3B4C5D"));
    EXPECT_FALSE(is_canonical_guid("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5G"));
    EXPECT_EQ(asked_by_guid, std::vector<std::string>{upper});

    auto from_vfs = load_asset_bytes("models/tree.glb", sources);
    ASSERT_TRUE(from_vfs) << from_vfs.error();
    EXPECT_EQ(text_of(*from_vfs), "v");

    dir.write("src/lua/lib/sounds/hit.ogg", "ogg");
    auto source_file = load_asset_bytes("/source/libs/@builtin/sounds/hit.ogg", sources);
    ASSERT_TRUE(source_file) << source_file.error();
    EXPECT_EQ(text_of(*source_file), "ogg");
    asked_by_path.clear();
    (void)load_asset_bytes("/source/libs/@builtin/sounds/miss.ogg", sources);
    EXPECT_EQ(asked_by_path, std::vector<std::string>{"/source/libs/@builtin/sounds/miss.ogg"});

    dir.write("local/notes.txt", "local");
    auto local = load_asset_bytes("local/notes.txt", sources);
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(text_of(*local), "local");
}

TEST_F(AssetBytesTest, PathsOutsideTheWorkingDirectoryAreNeverReadFromTheDisk) {
    ScratchDir dir;
    dir.write("secret.txt", "secret");
    dir.write("work/inside.txt", "inside");
    HttpStandIn server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    AssetByteSources sources;
    sources.working_directory = dir.path() / "work";
    sources.dev_server = server.base();

    for (const std::string& path :
         {std::string("../secret.txt"), std::string("a/../../secret.txt"),
          (dir.path() / "secret.txt").string(), std::string("..\\secret.txt")}) {
        auto bytes = load_asset_bytes(path, sources);
        ASSERT_FALSE(bytes) << path;
        EXPECT_EQ(bytes.error(), "HTTP error 404 fetching " + server.base() + path + ": Not Found");
    }
    // The climbing forms of the source-folder prefix fall through as well.
    auto climbing = load_asset_bytes("/source/libs/@builtin/../secret.txt", sources);
    EXPECT_FALSE(climbing);
    EXPECT_EQ(server.request_lines().size(), 5u);
    EXPECT_EQ(server.request_lines().front(), "GET /../secret.txt HTTP/1.1");
}

TEST_F(AssetBytesTest, UrlFetchesReportStatusBodyAndConnectionFailures) {
    HttpStandIn ok("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    auto fetched = load_asset_bytes(ok.base() + "a.json", {});
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(text_of(*fetched), "hello");
    EXPECT_EQ(ok.request_lines(), std::vector<std::string>{"GET /a.json HTTP/1.1"});

    HttpStandIn missing("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto not_found = load_asset_bytes(missing.base() + "b.json", {});
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error(), "HTTP error 404 fetching " + missing.base() + "b.json: Not Found");

    HttpStandIn odd("HTTP/1.1 299 Whatever\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    EXPECT_TRUE(load_asset_bytes(odd.base() + "c", {}));
    HttpStandIn strange("HTTP/1.1 432 Odd\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto unknown = load_asset_bytes(strange.base() + "d", {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "HTTP error 432 fetching " + strange.base() + "d: Unknown");

    HttpStandIn cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort");
    auto truncated = load_asset_bytes(cut.base() + "e", {});
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().rfind("Failed to read response body from " + cut.base() + "e: ", 0),
              0u)
        << truncated.error();

    // A path cannot add lines to the request.
    auto injected = load_asset_bytes(ok.base() + "a.json HTTP/1.1\r\nX-Injected: 1\r\n", {});
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().rfind("Failed to fetch ", 0), 0u);
    EXPECT_EQ(ok.request_lines().size(), 1u);

    const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port()) + "/f";
    auto refused = load_asset_bytes(nowhere, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("Failed to fetch " + nowhere + ": ", 0), 0u) << refused.error();
}

TEST_F(AssetBytesTest, APathNoSourceKnowsNamesTheLocalPathAndTheServerError) {
    ScratchDir dir;
    AssetByteSources sources = sources_in(dir);
    auto bytes = load_asset_bytes("models/unknown.glb", sources);
    ASSERT_FALSE(bytes);
    const std::string expected = "Failed to fetch models/unknown.glb (tried local path " +
                                 (dir.path() / "models/unknown.glb").string() + " and HTTP): ";
    EXPECT_EQ(bytes.error().rfind(expected, 0), 0u) << bytes.error();
    EXPECT_GT(bytes.error().size(), expected.size());
}

}  // namespace
}  // namespace vorn::engine

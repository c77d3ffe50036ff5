#pragma once
// Runs the built vorn-native in a scratch folder of its own, as a user would.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::native::testing {

namespace fs = std::filesystem;

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline fs::path built_binary() {
    return fs::path(VORN_BINARY_DIR) / "bin" / "vorn-native";
}

// A fresh folder holding a link to the executable, so that "beside the executable" is here.
class Scratch {
  public:
    explicit Scratch(const std::string& name) {
        dir_ = fs::path(VORN_BINARY_DIR) / "native-scratch" / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        exe_ = dir_ / "vorn-native";
        std::error_code error;
        fs::create_hard_link(built_binary(), exe_, error);
        if (error) fs::copy_file(built_binary(), exe_);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const fs::path& dir() const { return dir_; }
    const fs::path& exe() const { return exe_; }
    // Everything in the folder except the executable itself.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            if (entry.path() != exe_ && entry.path().filename() != "out.txt" &&
                entry.path().filename() != "err.txt")
                out.push_back(fs::relative(entry.path(), dir_).string());
        return out;
    }

  private:
    fs::path dir_;
    fs::path exe_;
};

struct RunOptions {
    std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
    // The working directory of the child; the scratch folder, beside the executable, when unset.
    std::optional<fs::path> cwd;
    // Only a child that hangs meets this: a loaded CI machine makes a healthy sanitized run take
    // many times its usual few seconds, and the limit stays well inside CTest's own.
    std::chrono::milliseconds timeout{std::chrono::minutes(4)};
    // Called while the process runs, with its pid and a reader of its stdout so far; returns
    // true when done with it.
    std::function<bool(pid_t, const std::function<std::string()>&)> while_running;
};

// A headless run draws a small frame unless the test sizes it: at the default 1920x1080 the
// software rasterizer takes most of a run's CPU, drawing pixels no test looks at.
inline std::vector<std::string> with_test_frame_size(std::vector<std::string> args) {
    auto has = [&](const char* flag) {
        return std::find(args.begin(), args.end(), flag) != args.end();
    };
    if (has("--headless") && !has("--headless-width") && !has("--headless-height"))
        args.insert(args.end(), {"--headless-width", "320", "--headless-height", "180"});
    return args;
}

inline ProcessResult run_process(const Scratch& scratch, const std::vector<std::string>& args,
                                 const RunOptions& options = {}) {
    fs::path out_path = scratch.dir() / "out.txt";
    fs::path err_path = scratch.dir() / "err.txt";
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(options.cwd.value_or(scratch.dir()).c_str()) != 0) _exit(125);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // The sanitizer build of the child must not report leaks of the system libraries.
        setenv("LSAN_OPTIONS", "suppressions=" VORN_TEST_DIR "/lsan.supp", 1);
        unsetenv("DISPLAY");
        for (const auto& [name, value] : options.env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::vector<char*> argv;
        std::string exe = scratch.exe().string();
        argv.push_back(exe.data());
        std::vector<std::string> copies = with_test_frame_size(args);
        for (std::string& arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(126);
    }
    ProcessResult result;
    bool callback_done = !options.while_running;
    auto read_out = [&] { return read_file(out_path); };
    int status = 0;
    while (true) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (!callback_done) callback_done = options.while_running(pid, read_out);
        if (std::chrono::steady_clock::now() - start > options.timeout) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timed_out = true;
            ADD_FAILURE() << "vorn-native did not end within " << options.timeout.count()
                          << " ms and was killed; what it wrote:\n"
                          << read_file(out_path) << read_file(err_path);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A world with an empty library of its own (world/lib) whose entry script is `source`.
inline void write_entry_world(const fs::path& world, const std::string& source) {
    fs::create_directories(world / "lib");
    fs::create_directories(world / "trusted/templates/default_world");
    std::ofstream(world / "trusted/templates/default_world/.world_entrypoint.luau") << source;
}

// An offline run's environment: the data root in the scratch folder, no log folder, and the
// given SDL audio driver.
inline RunOptions offline_world_options(const Scratch& scratch, const std::string& audio_driver) {
    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    options.env["SDL_AUDIODRIVER"] = audio_driver;
    return options;
}

// Luau that prints the VFS file at `path` as "[hex] " lines, then "[world] printed <size>".
inline const char* kPrintVfsFileAsHex = R"(local function print_file_as_hex(path)
  local bytes = __vfs.read(path)
  for at = 1, #bytes, 2048 do
    local piece = string.sub(bytes, at, at + 2047)
    print("[hex] " .. (string.gsub(piece, ".", function(c) return string.format("%02x", string.byte(c)) end)))
  end
  print("[world] printed " .. #bytes)
end
)";

// The bytes a world printed with `print_file_as_hex`, written to `file`.
inline void write_printed_file(const std::string& log, const fs::path& file) {
    std::string hex;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (auto at = line.find("[hex] "); at != std::string::npos) hex += line.substr(at + 6);
    std::vector<char> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What a shell command printed, and whether it exited with status 0.
inline std::pair<std::string, bool> command_output(const std::string& command) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {"", false};
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    return {out, pclose(pipe) == 0};
}

// An ffmpeg command printing every picture of the video `file` as RGB24 (BT.709, studio range).
inline std::string decoded_rgb_command(const fs::path& file) {
    return "ffmpeg -v error -i " + file.string() +
           " -fps_mode passthrough -vf scale=in_color_matrix=bt709:in_range=tv,format=rgb24 -f "
           "rawvideo -";
}

}  // namespace vorn::native::testing

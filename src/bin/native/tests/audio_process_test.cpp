// A world plays a clip from an AudioSource and SDL's disk driver records what the engine sent
// to the device: the recorded samples carry the clip at the source's gain, for a WAV clip and
// an Ogg Vorbis clip.

#include "process.hpp"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <signal.h>

namespace vorn::native::testing {
namespace {
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr double kAmplitude = 0.5;

struct Sink {
    std::vector<std::uint8_t> bytes;
    sf_count_t position = 0;
};

// One second of a 440 Hz tone in a container the platform decoders read.
std::vector<std::uint8_t> tone_file(int format) {
    std::vector<float> samples(kRate);
    for (int i = 0; i < kRate; ++i)
        samples[i] = static_cast<float>(kAmplitude * std::sin(2 * M_PI * 440.0 * i / kRate));
    Sink sink;
    SF_VIRTUAL_IO io{
        [](void* u) { return static_cast<sf_count_t>(static_cast<Sink*>(u)->bytes.size()); },
        [](sf_count_t offset, int whence, void* u) {
            auto* s = static_cast<Sink*>(u);
            sf_count_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? s->position
                                                   : static_cast<sf_count_t>(s->bytes.size());
            return s->position = base + offset;
        },
        [](void* ptr, sf_count_t count, void* u) {
            auto* s = static_cast<Sink*>(u);
            sf_count_t take = std::max<sf_count_t>(
                0, std::min(count, static_cast<sf_count_t>(s->bytes.size()) - s->position));
            if (take > 0)
                std::memcpy(ptr, s->bytes.data() + s->position, static_cast<size_t>(take));
            s->position += take;
            return take;
        },
        [](const void* ptr, sf_count_t count, void* u) {
            auto* s = static_cast<Sink*>(u);
            if (s->bytes.size() < static_cast<size_t>(s->position + count))
                s->bytes.resize(static_cast<size_t>(s->position + count));
            std::memcpy(s->bytes.data() + s->position, ptr, static_cast<size_t>(count));
            s->position += count;
            return count;
        },
        [](void* u) { return static_cast<Sink*>(u)->position; }};
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = kRate;
    info.format = format;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (file == nullptr) return {};
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return sink.bytes;
}

// The clip's bytes as a Luau string literal.
std::string luau_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string out = "\"";
    char code[8];
    for (std::uint8_t b : bytes) {
        std::snprintf(code, sizeof code, "\\x%02x", b);
        out += code;
    }
    return out + "\"";
}

// The world: an empty library of its own and an entry script that stages the clip and gives an
// entity an AudioSource naming it.
void write_world(const fs::path& world, const std::vector<std::uint8_t>& clip, const char* name,
                 double volume) {
    std::ostringstream entry;
    entry
        << "--!nocheck\nlocal World = {}\nlocal CLIP = " << luau_bytes(clip) << "\n"
        << "function World.onWorldLoad()\n"
        << "  local handle = __blobs.set(CLIP)\n"
        << "  local t = entity.template({ components = {} })\n"
        << "  local ids = entity.instantiate(t, 1, function() return { name = \"Speaker\" } end)\n"
        << "  __native.insert(ids[1], \"AudioSource\", { clip = \"" << name
        << "\", bytes_handle = handle, volume = " << volume << ", looping = true })\n"
        << "  print(\"[world] speaker \" .. ids[1] .. \" with clip handle \" .. handle)\n"
        << "end\nreturn World\n";
    write_entry_world(world, entry.str());
}

double rms_of_sound(const std::string& raw, std::size_t* frames_heard) {
    const std::size_t count = raw.size() / sizeof(float);
    std::vector<float> samples(count);
    if (count > 0) std::memcpy(samples.data(), raw.data(), count * sizeof(float));
    std::size_t first = 0;
    while (first < count && std::fabs(samples[first]) < 1e-4f)
        ++first;
    // Whole periods from the first sound on, leaving the last tenth of a second aside.
    const std::size_t begin = first + 2 * 480, end = count > 2 * 4800 ? count - 2 * 4800 : 0;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = begin; i + 1 < end; i += 2, ++n)
        sum += double(samples[i]) * samples[i];
    *frames_heard = n;
    return n == 0 ? 0.0 : std::sqrt(sum / n);
}

TEST(AudioProcess, ClipsReachTheDeviceAtTheSourcesGain) {
    struct Case {
        const char* name;
        int format;
        double volume;
        double tolerance;  // Vorbis is lossy
    };
    for (const Case& c : {Case{"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, 0.01},
                          Case{"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1.0, 0.05}}) {
        Scratch scratch(std::string("audio_") + c.name);
        const auto clip = tone_file(c.format);
        ASSERT_FALSE(clip.empty()) << c.name;
        write_world(scratch.dir() / "world", clip, c.name, c.volume);
        RunOptions options = offline_world_options(scratch, "disk");
        options.env["SDL_DISKAUDIOFILE"] = (scratch.dir() / "out.raw").string();
        auto result = run_process(
            scratch,
            {"--offline", "--headless", "--max-ticks", "90", "--mcp-port", "0", "--dev",
             "--lib-path", (scratch.dir() / "world/lib").string(), "--log-level", "+DEBUG"},
            options);
        ASSERT_EQ(result.status, 0) << c.name << "\n" << result.err;
        const std::string log = result.out + result.err;
        EXPECT_TRUE(
            contains(log, "[audio] software mixer audio engine initialized (48000 Hz, 2 ch)"))
            << log;
        EXPECT_TRUE(contains(log, std::string("[audio] Playing '") + c.name + "'")) << log;
        std::size_t frames = 0;
        const double heard = rms_of_sound(read_file(scratch.dir() / "out.raw"), &frames);
        ASSERT_GT(frames, 4800u) << c.name << ": too little sound recorded\n" << log;
        const double expected = kAmplitude / std::sqrt(2.0) * c.volume;
        EXPECT_NEAR(heard / expected, 1.0, c.tolerance)
            << c.name << " over " << frames << " frames";
    }
}

// av.record of 60 headless frames while a tone plays: the engine writes an MP4 into the VFS; the
// world script reads it back and prints it, and FFmpeg's prober reads H.264 video of 60 frames
// and Opus audio lasting as long as the video.
TEST(AudioProcess, RecordingWritesAnMp4ThatFfprobeReads) {
    Scratch scratch("audio_record");
    const fs::path world = scratch.dir() / "world";
    {
        std::ostringstream entry;
        entry << "--!nocheck\n"
              << kPrintVfsFileAsHex << "local World = {}\nlocal CLIP = "
              << luau_bytes(tone_file(SF_FORMAT_WAV | SF_FORMAT_PCM_16)) << R"(
function World.onWorldLoad()
  local t = entity.template({ components = {} })
  local ids = entity.instantiate(t, 1, function() return { name = "Speaker" } end)
  __native.insert(ids[1], "AudioSource", { bytes_handle = __blobs.set(CLIP), looping = true })
  local path = av.record("take.mp4", { frames = 60, fps = 60 })
  print("[world] recording " .. tostring(path))
  task.spawn(function()
    while av.is_recording() do task.wait(0.02) end
    print_file_as_hex(path)
  end)
end
return World
)";
        write_entry_world(world, entry.str());
    }
    RunOptions options = offline_world_options(scratch, "dummy");
    // Once the file is printed the run has shown what it must: it is ended there.
    options.while_running = [](pid_t pid, const std::function<std::string()>& out) {
        if (out().find("[world] printed ") == std::string::npos) return false;
        kill(pid, SIGTERM);
        return true;
    };
    auto result = run_process(
        scratch,
        {"--offline", "--headless", "--headless-width", "320", "--headless-height", "240",
         "--mcp-port", "0", "--dev", "--lib-path", (world / "lib").string(), "--max-ticks", "2000"},
        options);
    const std::string& log = result.out;
    ASSERT_TRUE(contains(log,
                         "av.record: started h264 320x240 @ 60fps × 60 frames → "
                         "/vorn/runtime/recordings/take.mp4"))
        << log << result.err;
    ASSERT_TRUE(contains(log, "[world] printed ")) << log << result.err;
    // The software driver offers no Vulkan Video encode: the device set-up's probe says so and
    // the recording above encoded on the CPU.
    EXPECT_TRUE(
        contains(log, "Adapter does not advertise Vulkan Video H.264 encode — probing VA-API"))
        << log;
    EXPECT_TRUE(contains(log,
                         "No hardware H.264 encode backend on this adapter — recordings "
                         "encode on the CPU"))
        << log;
    const fs::path file = scratch.dir() / "take.mp4";
    write_printed_file(log, file);
    auto [answer, probed] = command_output(
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_name,nb_read_frames,duration -of csv=p=0 " +
        file.string() + " 2>&1");
    ASSERT_TRUE(probed) << answer;
    double video = -1, audio = -1;
    std::size_t frames = 0;
    std::istringstream rows(answer);
    for (std::string row; std::getline(rows, row);) {
        std::istringstream fields(row);
        std::string codec, duration, count;
        std::getline(fields, codec, ',');
        std::getline(fields, duration, ',');
        std::getline(fields, count, ',');
        if (codec == "h264") {
            video = std::stod(duration);
            frames = std::stoul(count);
        } else if (codec == "opus") {
            audio = std::stod(duration);
        }
    }
    EXPECT_EQ(frames, 60u) << answer;
    ASSERT_GT(video, 0.0) << answer;
    // Both tracks follow the wall clock from the recording's start; Opus counts whole 20 ms
    // frames and the final padded one.
    EXPECT_NEAR(audio, video, 0.25) << answer;

    // The headless frames were converted from the drawn texture on the GPU: every picture,
    // turned back into RGB (BT.709, studio range), is the empty world's clear colour.
    auto [pixels, decoded] = command_output(decoded_rgb_command(file));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(pixels.size(), std::size_t{60} * 320 * 240 * 3);
    const int clear[3] = {26, 26, 31};  // 0.1, 0.1, 0.12
    int worst = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(std::uint8_t(pixels[i])) - clear[i % 3]));
    EXPECT_LE(worst, 3);
}

}  // namespace
}  // namespace vorn::native::testing

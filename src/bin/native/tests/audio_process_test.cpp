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
    fs::create_directories(world / "lib");
    fs::create_directories(world / "trusted/templates/default_world");
    std::ofstream entry(world / "trusted/templates/default_world/.world_entrypoint.luau");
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
        RunOptions options;
        options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
        options.env["VORN_LOG_DIR"] = std::nullopt;
        options.env["SDL_AUDIODRIVER"] = "disk";
        options.env["SDL_DISKAUDIOFILE"] = (scratch.dir() / "out.raw").string();
        options.timeout = std::chrono::milliseconds(60000);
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

}  // namespace
}  // namespace vorn::native::testing

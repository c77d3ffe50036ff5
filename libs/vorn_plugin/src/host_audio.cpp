// The plugin's audio output: streams the plugin writes samples into, each played by one ring
// stream of the world's audio engine. The plugin's stream is read in its own event loop into
// a bounded channel of chunks; a pump thread per stream moves the chunks into the ring, which
// only the mixer's device thread reads. Nothing the plugin passes is trusted: sizes and counts
// are checked, and a handle the plugin did not open is ignored.

#include "host_types.hpp"
#include "vorn_plugin/host.hpp"

#include <vorn_audio/engine.hpp>

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vorn::plugin {

namespace {

using wasm::CType;
using wasm::HostStarted;
using wasm::Val;
using Vals = std::vector<Val>;

constexpr const char* kAudio = "vorn:plugin/vorn-audio@0.1.0";
constexpr const char* kNoAudio = "audio backend unavailable";
constexpr std::size_t kMaxStreams = 32;
constexpr std::size_t kChunkSamples = 4096;

// Chunks between the plugin's stream (the sender, in the plugin's event loop) and the pump.
struct ChunkChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::vector<float>> chunks;
    std::size_t capacity = 1;
    bool sender_gone = false;    // the plugin's stream ended or could not be read
    bool receiver_gone = false;  // the pump ended
    bool abort = false;          // the stream was closed
};

Result<HostStarted> now(Vals results) {
    return HostStarted{std::move(results), {}, {}};
}

// Moves chunks into the ring in order, waiting out a full ring 1 ms at a time.
void pump(std::shared_ptr<ChunkChannel> channel, audio::RingStreamWriter writer) {
    std::shared_ptr<audio::RingStreamState> state = writer.state();
    auto aborted = [&] {
        std::lock_guard lock(channel->mutex);
        return channel->abort;
    };
    for (;;) {
        std::vector<float> chunk;
        {
            std::unique_lock lock(channel->mutex);
            channel->ready.wait(lock, [&] {
                return channel->abort || !channel->chunks.empty() || channel->sender_gone;
            });
            if (channel->abort || channel->chunks.empty()) break;
            chunk = std::move(channel->chunks.front());
            channel->chunks.pop_front();
        }
        std::span<const float> rest(chunk);
        while (!rest.empty()) {
            if (state->closed.load(std::memory_order_acquire) || aborted()) goto done;
            std::size_t taken = writer.push(rest);
            if (taken == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                rest = rest.subspan(taken);
        }
    }
done:
    std::lock_guard lock(channel->mutex);
    channel->receiver_gone = true;
}

}  // namespace

struct PluginAudioStream {
    std::uint64_t id = 0;
    std::shared_ptr<audio::RingStreamState> state;
    std::shared_ptr<ChunkChannel> channel;
    std::thread pump;
    std::shared_ptr<audio::AudioEngine> engine;

    void abort_pump() {
        {
            std::lock_guard lock(channel->mutex);
            channel->abort = true;
        }
        channel->ready.notify_all();
        if (pump.joinable()) pump.join();
    }
    // Closing, and the same when the plugin is unloaded with the stream still open.
    ~PluginAudioStream() {
        abort_pump();
        state->closed.store(true, std::memory_order_release);
        if (engine) engine->stop_stream_locked(id);
    }
};

std::shared_ptr<audio::RingStreamState> plugin_audio_stream_state(const PluginHostState& state,
                                                                  std::uint64_t handle) {
    auto found = state.audio_streams.find(handle);
    if (found == state.audio_streams.end()) return nullptr;
    return found->second->state;
}

namespace detail {

void define_audio(wasm::Linker& linker, PluginHostState& state, std::string& failure) {
    const auto& t = world_types();
    auto define = [&](const char* name, std::vector<std::pair<std::string, wasm::CTypeRef>> params,
                      wasm::CTypeRef result, wasm::HostAsyncFunc func) {
        if (!failure.empty()) return;
        auto r = linker.define_async_func(
            kAudio, name, CType::func(std::move(params), std::move(result), true), std::move(func));
        if (!r) failure = r.error();
    };
    auto find = [&state](const Val& handle) -> PluginAudioStream* {
        auto found = state.audio_streams.find(handle.num);
        return found == state.audio_streams.end() ? nullptr : found->second.get();
    };

    define("get-output-config", {}, CType::result(t.output_config, t.string),
           [&state](Vals&) -> Result<HostStarted> {
               auto engine = state.services.audio;
               auto config = engine ? engine->output_config() : std::nullopt;
               if (!config) return now({Val::error(Val::string(kNoAudio))});
               return now({Val::ok(Val::record(
                   {Val::u32(config->sample_rate), Val{wasm::CKind::U8, config->channels}}))});
           });

    define("open-stream", {{"config", t.stream_config}, {"samples", t.f32_stream}},
           CType::result(t.u64, t.string), [&state](Vals& a) -> Result<HostStarted> {
               const auto samples = static_cast<std::uint32_t>(a[1].num);
               // the readable end is ours from here: every refusal gives it back, so that the
               // plugin's writes end instead of waiting for a reader that never comes
               auto refuse = [&](std::string text) {
                   if (state.instance) (void)wasm::stream_drop_readable(*state.instance, samples);
                   return now({Val::error(Val::string(std::move(text)))});
               };
               if (state.audio_streams.size() >= kMaxStreams)
                   return refuse(fmt::format("too many audio streams open (cap is {} per plugin)",
                                             kMaxStreams));
               auto engine = state.services.audio;
               if (!engine) return refuse(kNoAudio);
               const Val& config = a[0];
               std::uint64_t capacity = 9600;
               if (config.items[2].num != 0) {
                   capacity = config.items[2].items[0].num;
               } else if (auto out = engine->output_config()) {
                   capacity = out->sample_rate / 5;
               }
               audio::RingStreamConfig request{capacity,
                                               static_cast<std::uint32_t>(config.items[0].num),
                                               config.items[1].num == 1};
               auto opened = [&] {
                   auto held = engine->lock();
                   return engine->open_ring_stream(request);
               }();
               if (!opened) return refuse(opened.error().text());
               auto [id, writer] = std::move(*opened);

               auto stream = std::make_shared<PluginAudioStream>();
               stream->id = id;
               stream->state = writer.state();
               stream->engine = engine;
               stream->channel = std::make_shared<ChunkChannel>();
               stream->channel->capacity = std::max<std::uint64_t>(capacity / 4, 1);
               stream->pump = std::thread(pump, stream->channel, std::move(writer));

               // a read of no samples tells whether the handle names a readable end at all
               auto attached =
                   state.instance ? wasm::stream_read(*state.instance, samples, 0)
                                  : Result<wasm::StreamRead>(make_error("plugin not instantiated"));
               if (!attached) {
                   // dropping the stream stops the engine's stream and the pump
                   return now({Val::error(
                       Val::string("audio.open_stream pipe failed: " + attached.error()))});
               }
               std::shared_ptr<ChunkChannel> channel = stream->channel;
               wasm::ComponentInstance* instance = state.instance;
               wasm::spawn_host_task(*instance, [channel, instance, samples]() -> Result<bool> {
                   auto finish = [&] {
                       {
                           std::lock_guard lock(channel->mutex);
                           channel->sender_gone = true;
                       }
                       channel->ready.notify_all();
                       (void)wasm::stream_drop_readable(*instance, samples);
                       return true;
                   };
                   for (;;) {
                       {
                           std::lock_guard lock(channel->mutex);
                           if (channel->receiver_gone || channel->abort) return finish();
                           // no free slot: the plugin's write waits
                           if (channel->chunks.size() >= channel->capacity) return false;
                       }
                       auto read = wasm::stream_read(*instance, samples, kChunkSamples);
                       if (!read) return finish();
                       if (!read->values.empty()) {
                           std::vector<float> chunk;
                           chunk.reserve(read->values.size());
                           // a NaN or infinity would stay in the mixer's filters and
                           // silence every sound: it plays as silence instead
                           for (const Val& v : read->values) {
                               const auto f = static_cast<float>(v.f);
                               chunk.push_back(std::isfinite(f) ? f : 0.0f);
                           }
                           {
                               std::lock_guard lock(channel->mutex);
                               channel->chunks.push_back(std::move(chunk));
                           }
                           channel->ready.notify_all();
                       }
                       if (read->closed) return finish();
                       if (read->values.empty()) return false;
                   }
               });
               state.audio_streams[id] = std::move(stream);
               return now({Val::ok(Val::u64(id))});
           });

    define("close-stream", {{"handle", t.u64}}, nullptr, [&state](Vals& a) -> Result<HostStarted> {
        auto found = state.audio_streams.find(a[0].num);
        if (found == state.audio_streams.end()) return now({});
        auto stream = std::move(found->second);
        state.audio_streams.erase(found);
        stream.reset();  // aborts the pump, then closes the engine's stream
        return now({});
    });
    define("pause", {{"handle", t.u64}}, nullptr, [find](Vals& a) -> Result<HostStarted> {
        if (auto* s = find(a[0])) s->state->paused.store(true);
        return now({});
    });
    define("resume", {{"handle", t.u64}}, nullptr, [find](Vals& a) -> Result<HostStarted> {
        if (auto* s = find(a[0])) s->state->paused.store(false);
        return now({});
    });
    define("flush", {{"handle", t.u64}}, nullptr, [find](Vals& a) -> Result<HostStarted> {
        if (auto* s = find(a[0])) s->state->flush_requested.store(true);
        return now({});
    });
    define("set-volume", {{"handle", t.u64}, {"volume", t.f32}}, nullptr,
           [find](Vals& a) -> Result<HostStarted> {
               if (auto* s = find(a[0])) s->state->volume.store(static_cast<float>(a[1].f));
               return now({});
           });
    define("frames-played", {{"handle", t.u64}}, t.u64, [find](Vals& a) -> Result<HostStarted> {
        auto* s = find(a[0]);
        return now({Val::u64(s ? s->state->frames_played.load() : 0)});
    });
    define("take-underrun-flag", {{"handle", t.u64}}, t.boolean,
           [find](Vals& a) -> Result<HostStarted> {
               auto* s = find(a[0]);
               return now({Val::boolean(s && s->state->underrun.exchange(false))});
           });
}

}  // namespace detail
}  // namespace vorn::plugin

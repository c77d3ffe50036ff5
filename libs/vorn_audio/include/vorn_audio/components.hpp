#pragma once
// The world's data types for sound. They carry no behaviour: the engine world's audio
// systems read them every frame and drive the audio engine; scripts, tools and the VFS
// reach them by component and field name through reflection.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <vorn_reflect/record.hpp>
#include <vorn_reflect/types.hpp>

namespace vorn::audio {
// The sound the audio engine started for a source; defined by the audio engine.
class AudioPlayback;
}  // namespace vorn::audio

namespace vorn::audio::components {

enum class PlaybackState : uint8_t { Stopped, Playing, Paused };

struct AudioSource {
    // Runtime only: never serialised or applied from outside, so a value built from a
    // reflected one always starts without a sound.
    std::shared_ptr<AudioPlayback> handle;
    std::string clip;          // GUID of the sound clip asset
    std::string bytes_handle;  // script blob-store handle of the clip's payload
    bool streaming = false;
    vorn::reflect::types::AudioSourceType source_type =
        vorn::reflect::types::AudioSourceType::SoundEffect;
    float volume = 1.0f;
    float pitch = 1.0f;
    bool looping = false;
    bool spatial = false;
    float max_distance = 50.0f;
    float rolloff = 1.0f;
    PlaybackState state = PlaybackState::Stopped;
    bool autoplay = true;
    std::string channel = "sfx";
};

struct AudioListener {
    bool active = true;
};

struct AudioSettings {
    std::map<std::string, float> channel_volumes;  // not reflected
    float master_volume = 1.0f;
    bool muted = false;
};

}  // namespace vorn::audio::components

VORN_REFLECT_DECLARE(vorn::audio::components::PlaybackState);
VORN_REFLECT_DECLARE(vorn::audio::components::AudioSource);
VORN_REFLECT_DECLARE(vorn::audio::components::AudioListener);
VORN_REFLECT_DECLARE(vorn::audio::components::AudioSettings);

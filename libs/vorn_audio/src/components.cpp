/*
 * Describes the audio component types to the reflection library. Each info() builds its
 * description once, on first use, and returns the same object from then on; the registration lines
 * at the end name the four types to the registry. The descriptions are written by hand, so a
 * member added to a component stays unknown to reflection until it is listed here.
 */
#include "vorn_audio/components.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::audio::components;
using vorn::reflect::EnumBuilder;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

// Variant names are matched exactly here: these records take no lower-case aliases.
const TypeInfo& vorn::reflect::Reflect<PlaybackState>::info() {
    // A function-local static is built on the first call, even if that call comes during static
    // initialisation, and the language makes that first call thread-safe. The names are plain
    // strings, so the compiler does not notice when the enum and this list drift apart.
    static const TypeInfo info = EnumBuilder<PlaybackState>("vorn_audio::components::PlaybackState")
                                     .variant("Stopped")
                                     .variant("Playing")
                                     .variant("Paused")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<AudioSource>::info() {
    // Members are named by pointer, so renaming one breaks the build here, while the string beside
    // it stays as written. handle is the one entry declared runtime_only instead of field.
    static const TypeInfo info = StructBuilder<AudioSource>("vorn_audio::components::AudioSource")
                                     .runtime_only<&AudioSource::handle>("handle")
                                     .field<&AudioSource::clip>("clip")
                                     .field<&AudioSource::bytes_handle>("bytes_handle")
                                     .field<&AudioSource::streaming>("streaming")
                                     .field<&AudioSource::source_type>("source_type")
                                     .field<&AudioSource::volume>("volume")
                                     .field<&AudioSource::pitch>("pitch")
                                     .field<&AudioSource::looping>("looping")
                                     .field<&AudioSource::spatial>("spatial")
                                     .field<&AudioSource::max_distance>("max_distance")
                                     .field<&AudioSource::rolloff>("rolloff")
                                     .field<&AudioSource::state>("state")
                                     .field<&AudioSource::autoplay>("autoplay")
                                     .field<&AudioSource::channel>("channel")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<AudioListener>::info() {
    static const TypeInfo info =
        StructBuilder<AudioListener>("vorn_audio::components::AudioListener")
            .field<&AudioListener::active>("active")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<AudioSettings>::info() {
    // channel_volumes goes through runtime_only; the master volume and the mute flag are ordinary
    // fields.
    static const TypeInfo info =
        StructBuilder<AudioSettings>("vorn_audio::components::AudioSettings")
            .runtime_only<&AudioSettings::channel_volumes>("channel_volumes")
            .field<&AudioSettings::master_volume>("master_volume")
            .field<&AudioSettings::muted>("muted")
            .build();
    return info;
}

// These stay below the info() specialisations, which must be declared before anything makes use of
// them.
VORN_REFLECT_AUTO_REGISTER(PlaybackState, PlaybackState)
VORN_REFLECT_AUTO_REGISTER(AudioSource, AudioSource)
VORN_REFLECT_AUTO_REGISTER(AudioListener, AudioListener)
VORN_REFLECT_AUTO_REGISTER(AudioSettings, AudioSettings)

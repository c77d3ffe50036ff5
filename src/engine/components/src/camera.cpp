/*
 * Builds the reflection records for Camera and CameraData, tying each listed member to a string
 * name under the type's full path. Each info() fills a function-local static on its first call and
 * returns a reference to that same object afterwards. The macro lines at the end register both
 * types.
 */
#include "vorn_components/camera.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::camera;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

// Reflect<Camera> must already be an explicit specialization at this point, which is why its
// member is defined without a template<> prefix.
const TypeInfo& vorn::reflect::Reflect<Camera>::info() {
    // The names near and far are macros in the Windows headers, so including windows.h above this
    // code would break &Camera::near and &Camera::far.
    static const TypeInfo info = StructBuilder<Camera>("vorn::engine::components::camera::Camera")
                                     .field<&Camera::enabled>("enabled")
                                     .field<&Camera::fov>("fov")
                                     .field<&Camera::near>("near")
                                     .field<&Camera::far>("far")
                                     .field<&Camera::projection>("projection")
                                     .field<&Camera::ortho_height>("ortho_height")
                                     .field<&Camera::priority>("priority")
                                     .field<&Camera::texture_handle>("texture_handle")
                                     .field<&Camera::debug_channel>("debug_channel")
                                     .field<&Camera::layer_include_mask>("layer_include_mask")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<CameraData>::info() {
    static const TypeInfo info =
        StructBuilder<CameraData>("vorn::engine::components::camera::CameraData")
            .field<&CameraData::position>("position")
            .field<&CameraData::rotation>("rotation")
            .field<&CameraData::fov>("fov")
            .field<&CameraData::near>("near")
            .field<&CameraData::far>("far")
            .field<&CameraData::distance>("distance")
            .field<&CameraData::height>("height")
            .field<&CameraData::target>("target")
            .field<&CameraData::mode>("mode")
            .build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(Camera, Camera)
VORN_REFLECT_AUTO_REGISTER(CameraData, CameraData)

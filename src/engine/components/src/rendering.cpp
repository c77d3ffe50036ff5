/*
 * Describes the rendering components to the reflection system, so that code which knows a type
 * only at run time can find its path and its members. Each description is built on the first
 * request for it and then shared by all later callers. Members go in either as ordinary fields or
 * through a separate runtime-only call, and the single-value wrappers use a tuple form without
 * member names. The registration lines at the end hand the types over for automatic registration,
 * which register_engine_components carries out before it registers components.
 */
#include "vorn_components/rendering.hpp"

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::rendering;
using vorn::reflect::StructBuilder;
using vorn::reflect::TupleStructBuilder;
using vorn::reflect::TypeInfo;

// Adjacent string literals are joined at compile time, so this prefix followed by "Light" becomes
// "vorn::engine::components::rendering::Light". It must stay a literal macro for that; a constant
// variable could not be joined this way.
#define RENDERING_PATH "vorn::engine::components::rendering::"

// The pattern used for the types below: a function-local static is built on the first call, and
// C++ makes that initialization happen once even when threads race. Later calls return the same
// object, so callers may keep its address.
const TypeInfo& vorn::reflect::Reflect<MaterialRef>::info() {
    // The member pointer is checked by the compiler, but the quoted name is not. Renaming the C++
    // member breaks the build here, whereas changing the string silently changes the name that
    // reflection users see.
    static const TypeInfo info = StructBuilder<MaterialRef>(RENDERING_PATH "MaterialRef")
                                     .field<&MaterialRef::id>("id")
                                     .build();
    // Returning a reference is valid because the static outlives the call; no copy of the
    // description is made.
    return info;
}

const TypeInfo& vorn::reflect::Reflect<MaterialOverride>::info() {
    // No member types are written out, because each member pointer already carries its own.
    // Changing the type of a member in the struct therefore changes this description without an
    // edit here.
    static const TypeInfo info = StructBuilder<MaterialOverride>(RENDERING_PATH "MaterialOverride")
                                     .field<&MaterialOverride::color>("color")
                                     .field<&MaterialOverride::roughness>("roughness")
                                     .field<&MaterialOverride::metallic>("metallic")
                                     .field<&MaterialOverride::emissive>("emissive")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<TextureRef>::info() {
    // Only the url is described. A member added to the struct stays unknown to reflection until it
    // gets its own line in the chain.
    static const TypeInfo info = StructBuilder<TextureRef>(RENDERING_PATH "TextureRef")
                                     .field<&TextureRef::url>("url")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<BaseColor>::info() {
    // The colour is exposed as four separate fields, so a user of the reflected type addresses one
    // channel at a time, such as "g", and not the colour as a whole.
    static const TypeInfo info = StructBuilder<BaseColor>(RENDERING_PATH "BaseColor")
                                     .field<&BaseColor::r>("r")
                                     .field<&BaseColor::g>("g")
                                     .field<&BaseColor::b>("b")
                                     .field<&BaseColor::a>("a")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Visible>::info() {
    // The tuple form gives its element no name, so the value is reached by position: the flag is
    // element 0. Switching to the struct form would change the reflected shape from a positional
    // value to a named field.
    static const TypeInfo info =
        TupleStructBuilder<Visible>(RENDERING_PATH "Visible").element<&Visible::visible>().build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<RenderLayer>::info() {
    // Although it also holds a single described member, this stays in the struct form, so its
    // value is reached under the name "mask" and not by position as with Visible.
    static const TypeInfo info = StructBuilder<RenderLayer>(RENDERING_PATH "RenderLayer")
                                     .field<&RenderLayer::mask>("mask")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<VisibilityRange>::info() {
    // The description carries only names and members. Nothing here ties the two bounds together,
    // so any ordering between start and end has to be kept by the code that writes them.
    static const TypeInfo info = StructBuilder<VisibilityRange>(RENDERING_PATH "VisibilityRange")
                                     .field<&VisibilityRange::start>("start")
                                     .field<&VisibilityRange::end>("end")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<EntityVisuals>::info() {
    // Here tint and outline are each one member with a type of its own, while MeshInstance spreads
    // its tint and outline over separate channel fields. Code that works by field name can't treat
    // the two components alike.
    static const TypeInfo info = StructBuilder<EntityVisuals>(RENDERING_PATH "EntityVisuals")
                                     .field<&EntityVisuals::tint>("tint")
                                     .field<&EntityVisuals::outline>("outline")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Highlight>::info() {
    // The first three names match those of BaseColor, but the fourth is "intensity" and there is
    // no "a". Code that handles both by name has to tell them apart.
    static const TypeInfo info = StructBuilder<Highlight>(RENDERING_PATH "Highlight")
                                     .field<&Highlight::r>("r")
                                     .field<&Highlight::g>("g")
                                     .field<&Highlight::b>("b")
                                     .field<&Highlight::intensity>("intensity")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<MeshInstance>::info() {
    // The instance id is set apart through the runtime-only call, while everything else, including
    // the visibility and shadow flags, is an ordinary field. Moving a member from one call to the
    // other changes how reflection classifies it, even though the struct itself is unchanged.
    static const TypeInfo info =
        StructBuilder<MeshInstance>(RENDERING_PATH "MeshInstance")
            .field<&MeshInstance::mesh>("mesh")
            .field<&MeshInstance::visible>("visible")
            .field<&MeshInstance::weight_influence>("weight_influence")
            .field<&MeshInstance::tint_r>("tint_r")
            .field<&MeshInstance::tint_g>("tint_g")
            .field<&MeshInstance::tint_b>("tint_b")
            .field<&MeshInstance::tint_blend>("tint_blend")
            .field<&MeshInstance::outline_r>("outline_r")
            .field<&MeshInstance::outline_g>("outline_g")
            .field<&MeshInstance::outline_b>("outline_b")
            .field<&MeshInstance::outline_intensity>("outline_intensity")
            .field<&MeshInstance::casts_shadows>("casts_shadows")
            .field<&MeshInstance::receives_shadows>("receives_shadows")
            .field<&MeshInstance::update_when_offscreen>("update_when_offscreen")
            .runtime_only<&MeshInstance::instance_id>("instance_id")
            .build();
    return info;
}

// This type is described and put forward for type registration like the rest, but
// register_engine_components doesn't register it as a component. Like Visible, it wraps one value
// that is reached by position.
const TypeInfo& vorn::reflect::Reflect<MeshTransformSlot>::info() {
    static const TypeInfo info =
        TupleStructBuilder<MeshTransformSlot>(RENDERING_PATH "MeshTransformSlot")
            .element<&MeshTransformSlot::slot>()
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Light>::info() {
    // One flat description serves whatever light_type holds: the cone, face and area fields are
    // listed in every case, and none is hidden because another type is selected. Vectors are split
    // into scalars, so a direction is three fields, direction_x to direction_z. The handle alone
    // is marked runtime-only.
    static const TypeInfo info = StructBuilder<Light>(RENDERING_PATH "Light")
                                     .field<&Light::light_type>("light_type")
                                     .field<&Light::color_r>("color_r")
                                     .field<&Light::color_g>("color_g")
                                     .field<&Light::color_b>("color_b")
                                     .field<&Light::intensity>("intensity")
                                     .field<&Light::radius>("radius")
                                     .field<&Light::direction_x>("direction_x")
                                     .field<&Light::direction_y>("direction_y")
                                     .field<&Light::direction_z>("direction_z")
                                     .field<&Light::cone_inner_deg>("cone_inner_deg")
                                     .field<&Light::cone_outer_deg>("cone_outer_deg")
                                     .field<&Light::face_x>("face_x")
                                     .field<&Light::face_y>("face_y")
                                     .field<&Light::face_z>("face_z")
                                     .field<&Light::casts_shadows>("casts_shadows")
                                     .field<&Light::cookie_layer>("cookie_layer")
                                     .field<&Light::area_width>("area_width")
                                     .field<&Light::area_height>("area_height")
                                     .field<&Light::two_sided>("two_sided")
                                     .runtime_only<&Light::handle>("handle")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Sky>::info() {
    // As with Light, all settings are listed side by side whatever sky_type holds. The solid,
    // zenith, horizon and ground colours each take three scalar fields, so changing one colour as
    // a whole means writing three names, such as zenith_r, zenith_g and zenith_b. The handle is
    // kept apart from these settings as runtime-only.
    static const TypeInfo info = StructBuilder<Sky>(RENDERING_PATH "Sky")
                                     .field<&Sky::sky_type>("sky_type")
                                     .field<&Sky::material_name>("material_name")
                                     .field<&Sky::time_of_day>("time_of_day")
                                     .field<&Sky::auto_cycle>("auto_cycle")
                                     .field<&Sky::cycle_speed>("cycle_speed")
                                     .field<&Sky::sync_sun_to_light>("sync_sun_to_light")
                                     .field<&Sky::texture>("texture")
                                     .field<&Sky::exposure>("exposure")
                                     .field<&Sky::rotation>("rotation")
                                     .field<&Sky::solid_r>("solid_r")
                                     .field<&Sky::solid_g>("solid_g")
                                     .field<&Sky::solid_b>("solid_b")
                                     .field<&Sky::zenith_r>("zenith_r")
                                     .field<&Sky::zenith_g>("zenith_g")
                                     .field<&Sky::zenith_b>("zenith_b")
                                     .field<&Sky::horizon_r>("horizon_r")
                                     .field<&Sky::horizon_g>("horizon_g")
                                     .field<&Sky::horizon_b>("horizon_b")
                                     .field<&Sky::ground_r>("ground_r")
                                     .field<&Sky::ground_g>("ground_g")
                                     .field<&Sky::ground_b>("ground_b")
                                     .field<&Sky::sun_size>("sun_size")
                                     .field<&Sky::sun_intensity>("sun_intensity")
                                     .field<&Sky::stars_intensity>("stars_intensity")
                                     .field<&Sky::moon_size>("moon_size")
                                     .field<&Sky::turbidity>("turbidity")
                                     .runtime_only<&Sky::handle>("handle")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<TextInstance>::info() {
    // Colours are single members here, while offset, pivot and shadow are split into scalars with
    // an axis suffix. The names follow the struct's layout, so the suffix pattern used by Light
    // can't be assumed for the colours of this type.
    static const TypeInfo info = StructBuilder<TextInstance>(RENDERING_PATH "TextInstance")
                                     .field<&TextInstance::content>("content")
                                     .field<&TextInstance::font_size>("font_size")
                                     .field<&TextInstance::color>("color")
                                     .field<&TextInstance::alignment>("alignment")
                                     .field<&TextInstance::rich_text>("rich_text")
                                     .field<&TextInstance::max_width>("max_width")
                                     .field<&TextInstance::outline>("outline")
                                     .field<&TextInstance::outline_color>("outline_color")
                                     .field<&TextInstance::background>("background")
                                     .field<&TextInstance::scale>("scale")
                                     .field<&TextInstance::shadow_x>("shadow_x")
                                     .field<&TextInstance::shadow_y>("shadow_y")
                                     .field<&TextInstance::font_family>("font_family")
                                     .field<&TextInstance::weight>("weight")
                                     .field<&TextInstance::slant>("slant")
                                     .field<&TextInstance::offset_x>("offset_x")
                                     .field<&TextInstance::offset_y>("offset_y")
                                     .field<&TextInstance::offset_z>("offset_z")
                                     .field<&TextInstance::pivot_x>("pivot_x")
                                     .field<&TextInstance::pivot_y>("pivot_y")
                                     .runtime_only<&TextInstance::handle>("handle")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<UiWidget>::info() {
    // No member is marked runtime-only, in contrast to TextInstance, which keeps a handle apart.
    // If the struct gains live state, that state should be added with the runtime-only call, in
    // line with the handles above.
    static const TypeInfo info = StructBuilder<UiWidget>(RENDERING_PATH "UiWidget")
                                     .field<&UiWidget::mode>("mode")
                                     .field<&UiWidget::layer>("layer")
                                     .field<&UiWidget::visible>("visible")
                                     .field<&UiWidget::source>("source")
                                     .field<&UiWidget::offset_x>("offset_x")
                                     .field<&UiWidget::offset_y>("offset_y")
                                     .field<&UiWidget::offset_z>("offset_z")
                                     .field<&UiWidget::max_distance>("max_distance")
                                     .field<&UiWidget::font_size>("font_size")
                                     .field<&UiWidget::text_color>("text_color")
                                     .field<&UiWidget::background>("background")
                                     .field<&UiWidget::billboard_scale>("billboard_scale")
                                     .field<&UiWidget::theme>("theme")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<Tessellation>::info() {
    // The two mesh members and the parameter hash are runtime-only, while status stays an ordinary
    // field next to level, displacement_scale and mode. Generic code that walks the ordinary
    // fields therefore meets status together with the settings.
    static const TypeInfo info =
        StructBuilder<Tessellation>(RENDERING_PATH "Tessellation")
            .field<&Tessellation::level>("level")
            .field<&Tessellation::displacement_scale>("displacement_scale")
            .field<&Tessellation::mode>("mode")
            .field<&Tessellation::status>("status")
            .runtime_only<&Tessellation::source_mesh>("source_mesh")
            .runtime_only<&Tessellation::tessellated_mesh>("tessellated_mesh")
            .runtime_only<&Tessellation::params_hash>("params_hash")
            .build();
    return info;
}

// Each type described above has one line here. A new description needs its own line too: defining
// info() makes the type usable by code that names it, but doesn't put it forward for automatic
// registration.
VORN_REFLECT_AUTO_REGISTER(MaterialRef, MaterialRef)
VORN_REFLECT_AUTO_REGISTER(MaterialOverride, MaterialOverride)
VORN_REFLECT_AUTO_REGISTER(TextureRef, TextureRef)
VORN_REFLECT_AUTO_REGISTER(BaseColor, BaseColor)
VORN_REFLECT_AUTO_REGISTER(Visible, Visible)
VORN_REFLECT_AUTO_REGISTER(RenderLayer, RenderLayer)
VORN_REFLECT_AUTO_REGISTER(VisibilityRange, VisibilityRange)
VORN_REFLECT_AUTO_REGISTER(EntityVisuals, EntityVisuals)
VORN_REFLECT_AUTO_REGISTER(Highlight, Highlight)
VORN_REFLECT_AUTO_REGISTER(MeshInstance, MeshInstance)
VORN_REFLECT_AUTO_REGISTER(MeshTransformSlot, MeshTransformSlot)
VORN_REFLECT_AUTO_REGISTER(Light, Light)
VORN_REFLECT_AUTO_REGISTER(Sky, Sky)
VORN_REFLECT_AUTO_REGISTER(TextInstance, TextInstance)
VORN_REFLECT_AUTO_REGISTER(UiWidget, UiWidget)
VORN_REFLECT_AUTO_REGISTER(Tessellation, Tessellation)

#pragma once
// Screen shaders drawn as live textures that widgets use as their fill: each background is
// compiled once under its name and redrawn into its own target on every built UI frame.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::ui {

struct BackgroundRequest {
    std::string name;
    std::string source;               // the complete WGSL
    std::vector<std::byte> uniforms;  // the material block's first contents (group 1, binding 0)
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::string> texture_slots;  // one per texture the material declares
};

struct CompiledBackground {
    std::optional<std::uint64_t> ui_texture_id;  // set once the UI knows the target
    gpu::Texture target;
    gpu::TextureView target_view;
    gpu::RenderPipeline pipeline;
    gpu::BindGroup engine_group;
    gpu::Buffer engine_uniforms;  // 32 bytes
    gpu::BindGroupLayout material_layout;
    gpu::BindGroup material_group;
    gpu::Buffer material_uniforms;
    std::uint32_t width = 0, height = 0;
    float scroll = 0.0f, velocity = 0.0f;
    std::string vertex_entry, fragment_entry;  // as chosen from the source
};

class UiBackground {
  public:
    // The engine uniform block's layout and the built-in full-target vertex stage.
    Result<void> initialize(const gpu::Device& device);
    // In queue order; a name already compiled is never compiled again.
    void compile_pending(const gpu::Device& device, const gpu::Queue& queue,
                         std::vector<BackgroundRequest> requests);
    // Every compiled background into its target; elapsed seconds and the mouse in window
    // pixels go to the shader's engine block.
    Result<void> render_all(const gpu::Device& device, const gpu::Queue& queue, float time,
                            std::array<float, 2> mouse);

    const std::unordered_map<std::string, CompiledBackground>& compiled() const {
        return compiled_;
    }
    CompiledBackground* find(const std::string& name);

  private:
    Result<void> compile(const gpu::Device& device, const gpu::Queue& queue,
                         const BackgroundRequest& request);

    std::unordered_map<std::string, CompiledBackground> compiled_;
    gpu::BindGroupLayout engine_layout_;
    gpu::ShaderModule vertex_module_;
    gpu::Texture white_;
    gpu::TextureView white_view_;
};

}  // namespace vorn::ui

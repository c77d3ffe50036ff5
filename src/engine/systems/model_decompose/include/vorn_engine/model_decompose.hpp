#pragma once
// An imported model prepared for the world: one mesh asset per node (or one for the whole
// file), material definitions ready for the material registry, texture assets, and one entity
// description per node with its components. Every name is derived from the asset id of the
// model's path, so preparing one file twice gives the same names in every process.
//
// Preparation only reads the import, which it shares; it touches no engine state and may run
// on a worker thread, which hands its result to the frame through the prepared-model queue.

#include "vorn_engine/material_registry.hpp"

#include <vorn_assimp/imported_model.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::engine {

struct Model;

using SharedImport = std::shared_ptr<const assimp::ImportedModel>;

// One mesh asset to write: a copy of the import reduced to what that mesh needs.
struct SubModel {
    std::string mesh_path;
    assimp::ImportedModel model;
};

struct PreparedTexture {
    std::string path;
    assimp::ImportedTexture texture;
    bool srgb = false;  // colour textures (albedo, emissive)
};

struct ComponentSpec {
    std::string type;
    std::optional<std::string> text;  // never set by model preparation
    std::string data = "{}";          // a JSON object, compact
};

struct ModelEntity {
    std::string name;
    std::string id;
    std::vector<ComponentSpec> components;
    std::optional<std::string> parent;                      // the parent's id
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
    std::array<float, 3> translation{};
    std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
    bool hidden = false;
};

struct PreparedModel {
    std::string origin;  // the path as given
    std::string stem;
    std::vector<SubModel> sub_models;
    std::vector<PreparedTexture> textures;
    std::vector<std::pair<std::size_t, MaterialDefinition>> materials;  // by material index
    std::vector<ModelEntity> entities;                                  // one per node
    std::vector<std::string> animation_names;
    std::vector<assimp::ImportedLight> lights;
    SharedImport import_result;
    std::map<std::size_t, std::string> material_paths;
    // A data-requested model also goes whole into the model store under `store_key`; it is
    // converted beside the preparation so the frame that commits it only moves it.
    std::string store_key;
    std::shared_ptr<Model> store_model;
};

// The last path component less trailing ".glb" (repeatedly), then ".gltf", then ".fbx"; the
// suffixes match case-sensitively.
std::string model_stem(std::string_view path);

// Never fails: missing names fall back to "Material_<i>" and "node_<j>".
PreparedModel prepare_model(const std::string& origin, SharedImport import_result);

// ---- The material operations the script mutation pipeline shares ----

// Shader "pbr", everything else empty or default.
MaterialDefinition material_definition_new(const std::string& path);
// Each stores the value and marks the definition changed unless the stored one is equal
// (same kind, same value; colours and references never equal each other).
void material_set_property(MaterialDefinition& definition, const std::string& name,
                           PropertyValue value);
void material_set_texture(MaterialDefinition& definition, const std::string& slot,
                          TextureSource texture);

// ---- The prepared-model queue: filled by background preparations, drained by the frame ----

void push_prepared_model(PreparedModel model);
// Takes at most `limit` models, oldest first.
std::vector<PreparedModel> take_prepared_models(std::size_t limit);
std::size_t prepared_models_waiting();
// Prepares on a thread of its own and pushes the result; prepares on the calling thread when
// no thread can be started, so the model is never lost.
void prepare_model_in_background(std::string origin, SharedImport import_result);
// The same for a model a data request delivered: the prepared model also carries the whole
// model for the store, under the request's cache key (which is also the origin).
void prepare_requested_model_in_background(std::string store_key, SharedImport import_result);

}  // namespace vorn::engine

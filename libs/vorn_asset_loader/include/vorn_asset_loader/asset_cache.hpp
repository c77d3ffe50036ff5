#pragma once
// Decoded models by normalised URL, within a byte budget. Requesters never wait: a missing
// model is recorded in flight and its bytes asked of the fetch scheduler under
// "glb:<url>"; the per-frame stage moves it along (bytes arrived, decoded on a thread of its
// own, stored) or records why it failed, and a later frame finds the model or the failure.

#include <vorn_asset_loader/background_loader.hpp>
#include <vorn_assimp/imported_model.hpp>

#include <nlohmann/json_fwd.hpp>
#include <result/result.hpp>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::asset_loader {

using SharedModel = std::shared_ptr<const assimp::ImportedModel>;
using SharedJson = std::shared_ptr<const nlohmann::json>;
using ModelDecoder =
    std::function<Result<assimp::ImportedModel>(const std::vector<std::uint8_t>& bytes)>;

// Trimmed; a URL with a scheme stays as it is; otherwise leading "./" and "/" go and "//"
// collapses to "/".
std::string normalize_asset_url(std::string_view url);

// Model files through the importer: GLB recognised by its magic, glTF text by its opening
// brace, every other format by the import library from the bytes themselves.
Result<assimp::ImportedModel> import_model_bytes(const std::vector<std::uint8_t>& bytes);
// Moves the model's roots so that the box of its placed vertices is centred on the origin.
void center_model_on_origin(assimp::ImportedModel& model);
// The decoder of the centred cache: the import, centred.
Result<assimp::ImportedModel> import_model_bytes_centered(const std::vector<std::uint8_t>& bytes);
// The estimate the budget counts: vertices, indices and texture pixels.
std::uint64_t estimated_model_size(const assimp::ImportedModel& model);

class AssetCache {
  public:
    // Two caches that share one scheduler need distinct prefixes for their model fetches, or
    // one would take the other's results.
    explicit AssetCache(ModelDecoder decoder = import_model_bytes, std::string glb_prefix = "glb:");

    std::uint64_t model_budget_bytes = 104'857'600;

    std::optional<SharedModel> get_model(std::string_view url);
    std::optional<std::string> model_failure(std::string_view url);
    // The cached model, or nothing while it is fetched (or cannot be: see model_failure).
    std::optional<SharedModel> request_glb(std::string_view url, FetchScheduler* scheduler);
    SharedModel store_model(const std::string& key, assimp::ImportedModel model);

    // Once per frame on the frame thread.
    void process_glb_stage(FetchScheduler& scheduler);

    std::uint64_t json_budget_bytes = 10'485'760;
    std::optional<SharedJson> get_json(std::string_view url);
    std::optional<std::string> json_failure(std::string_view url);
    bool json_in_flight(std::string_view url);
    // Asks for the document under "json:<url>"; without a scheduler the failure is remembered.
    void request_json(std::string_view url, FetchScheduler* scheduler);
    // Parses at most `per_frame` arrived documents, on the frame thread.
    void process_json_stage(FetchScheduler& scheduler, std::size_t per_frame = 2);

  private:
    struct Entry {
        SharedModel model;
        std::uint64_t size_bytes = 0;
        std::uint64_t last_used = 0;
    };
    struct Decoded {
        std::string key;
        Result<assimp::ImportedModel> result;
    };
    struct DecodedList {
        std::mutex mutex;
        std::vector<Decoded> list;
    };

    ModelDecoder decoder_;
    std::string glb_prefix_;
    std::mutex mutex_;  // every map below
    std::map<std::string, Entry> models_;
    std::uint64_t model_bytes_ = 0;
    std::uint64_t clock_ = 0;
    std::map<std::string, std::string> glb_in_flight_;
    std::map<std::string, SharedBytes> glb_ready_bytes_;
    std::deque<std::string> glb_ready_queue_;
    std::map<std::string, std::string> glb_failed_;
    std::shared_ptr<DecodedList> decoded_ = std::make_shared<DecodedList>();

    struct JsonEntry {
        SharedJson document;
        std::uint64_t size_bytes = 0;
        std::uint64_t last_used = 0;
    };
    std::map<std::string, JsonEntry> json_;
    std::uint64_t json_bytes_ = 0;
    std::map<std::string, std::string> json_in_flight_;
    std::map<std::string, SharedBytes> json_ready_bytes_;
    std::deque<std::string> json_ready_queue_;
    std::map<std::string, std::string> json_failed_;
};

}  // namespace vorn::asset_loader

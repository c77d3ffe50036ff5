/*
 * Checks that the ranges a glTF document declares stay inside the data behind them. It works from
 * the bottom up, buffers, then buffer views, then accessors with their sparse parts, because each
 * level is measured against sizes the level before has confirmed. The first problem ends the check
 * and comes back as a message naming the entry.
 */
#include "gltf_document.hpp"

namespace vorn::assimp {
namespace {

using Wide = unsigned __int128;

}  // namespace

// An empty result means that no bad range was found. It is also returned for input that open_gltf
// does not accept or whose root is not an object, so it is no proof that the input is glTF.
std::optional<std::string> check_gltf_ranges(const Bytes& data, std::string_view hint,
                                             const ResourceResolver& resolver) {
    std::optional<GltfFile> file = open_gltf(data, hint);
    if (!file || !file->doc.is_object()) return std::nullopt;
    const Json& doc = file->doc;
    // Stands in for a list that is missing or not an array, so the loops simply do not run. It has
    // to live as long as the references bound below.
    const Json empty = Json::array();
    const Json& buffers =
        doc.contains("buffers") && doc["buffers"].is_array() ? doc["buffers"] : empty;
    const Json& views =
        doc.contains("bufferViews") && doc["bufferViews"].is_array() ? doc["bufferViews"] : empty;
    const Json& accessors =
        doc.contains("accessors") && doc["accessors"].is_array() ? doc["accessors"] : empty;

    // The usable length of each buffer: what it declares, cut to what loaded.
    std::vector<std::optional<std::uint64_t>> sizes;
    const std::vector<std::optional<Bytes>> loaded = load_buffers_plain(*file, resolver);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const Json& buffer = buffers[i];
        const std::string where = "buffer " + std::to_string(i);
        auto declared = json_uint(buffer, "byteLength");
        if (!declared) return where + " has no byteLength";
        // A broken data URI is reported here because load_buffers_plain would pass its text on to
        // the resolver and then just leave the buffer unloaded.
        if (buffer.contains("uri") && buffer["uri"].is_string()) {
            const std::string& uri = buffer["uri"].get_ref<const std::string&>();
            if (uri.rfind("data:", 0) == 0 && !decode_data_uri(uri))
                return where + ": its data URI does not decode";
        }
        // A buffer that did not load is no error, and its declared length serves for the later
        // checks. One that loaded with 96 bytes but declares 100 is refused; extra bytes do no
        // harm.
        if (i < loaded.size() && loaded[i]) {
            if (loaded[i]->size() < *declared)
                return where + " holds " + std::to_string(loaded[i]->size()) +
                       " bytes, fewer than its byteLength " + std::to_string(*declared);
        }
        // One entry is pushed for each buffer and it holds a value, since a missing byteLength has
        // returned already. The view loop dereferences it on that ground.
        sizes.push_back(declared);
    }

    for (std::size_t i = 0; i < views.size(); ++i) {
        const Json& view = views[i];
        const std::string where = "buffer view " + std::to_string(i);
        auto buffer = json_uint(view, "buffer");
        auto length = json_uint(view, "byteLength");
        if (!buffer || *buffer >= sizes.size()) return where + " names no buffer";
        if (!length) return where + " has no byteLength";
        const std::uint64_t offset = json_uint(view, "byteOffset").value_or(0);
        // Once this holds for each view, accessors can be measured against the view's length
        // alone.
        if (!range_inside(offset, *length, *sizes[*buffer]))
            return where + " lies outside buffer " + std::to_string(*buffer);
    }

    // An element run inside a view: `count` elements of `element` bytes every `stride` bytes.
    auto run_inside = [&](std::uint64_t view, std::uint64_t offset, std::uint64_t count,
                          std::uint64_t element, std::optional<std::uint64_t> stride) {
        if (view >= views.size()) return false;
        const std::uint64_t length = json_uint(views[view], "byteLength").value_or(0);
        // With no elements only the offset has to fit; going on would make count - 1 wrap around.
        if (count == 0) return offset <= length;
        // The last element needs its own bytes but not a full stride. Offset 4, count 3, stride 16
        // and element 12 end at 4 + 32 + 12 = 48. The sum is done in 128 bits, where even the
        // largest 64-bit inputs cannot overflow.
        const Wide end =
            Wide{offset} + Wide{count - 1} * Wide{stride.value_or(element)} + Wide{element};
        return end <= Wide{length};
    };

    for (std::size_t i = 0; i < accessors.size(); ++i) {
        const Json& accessor = accessors[i];
        if (!accessor.is_object()) continue;
        const std::string where = "accessor " + std::to_string(i);
        auto count = json_uint(accessor, "count");
        // A missing componentType becomes 0, which has no size, and so ends as malformed below.
        const std::uint64_t size =
            component_type_bytes(json_uint(accessor, "componentType").value_or(0));
        const std::uint64_t components =
            accessor_type_components(accessor.contains("type") ? accessor["type"] : Json(), true);
        if (!count || size == 0 || components == 0) return where + " is malformed";
        // At most 4 bytes times 16 components, so the product is small: a VEC3 of floats takes 12
        // bytes.
        const std::uint64_t element = size * components;
        if (accessor.contains("bufferView")) {
            auto view = json_uint(accessor, "bufferView");
            if (!view || *view >= views.size()) return where + " names no buffer view";
            // A stride that is absent or 0 means tightly packed elements, and run_inside then
            // steps by the element size.
            const std::optional<std::uint64_t> stride = json_uint(views[*view], "byteStride");
            if (stride && *stride != 0 && *stride < element)
                return where + " has elements wider than its view's stride";
            if (!run_inside(*view, json_uint(accessor, "byteOffset").value_or(0), *count, element,
                            stride && *stride != 0 ? stride : std::nullopt))
                return where + " reaches past the end of buffer view " + std::to_string(*view);
        }
        // Sparse data is checked whether or not the accessor has a view of its own. Both runs are
        // tightly packed: the indices have their own component type, while the values have the
        // accessor's element size.
        if (accessor.contains("sparse")) {
            const Json& sparse = accessor["sparse"];
            auto sparse_count = json_uint(sparse, "count");
            if (!sparse_count || !sparse.contains("indices") || !sparse.contains("values"))
                return where + " has a malformed sparse part";
            const Json& indices = sparse["indices"];
            const Json& values = sparse["values"];
            auto index_view = json_uint(indices, "bufferView");
            auto value_view = json_uint(values, "bufferView");
            const std::uint64_t index_size =
                component_type_bytes(json_uint(indices, "componentType").value_or(0));
            if (!index_view || !value_view || index_size == 0)
                return where + " has a malformed sparse part";
            // View numbers have not been compared with the list here; run_inside does that and
            // answers false for one out of range.
            if (!run_inside(*index_view, json_uint(indices, "byteOffset").value_or(0),
                            *sparse_count, index_size, std::nullopt) ||
                !run_inside(*value_view, json_uint(values, "byteOffset").value_or(0), *sparse_count,
                            element, std::nullopt))
                return where + "'s sparse part reaches past its buffer view";
        }
    }
    return std::nullopt;
}

}  // namespace vorn::assimp

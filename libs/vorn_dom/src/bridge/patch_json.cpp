#include "vorn_dom/differ.hpp"

#include <nlohmann/json.hpp>

namespace vorn::dom {
namespace {

using Json = nlohmann::ordered_json;

Json pairs(const AttrPairs& attrs) {
    Json out = Json::array();
    for (const auto& [key, value] : attrs)
        out.push_back(Json::array({key, value}));
    return out;
}

Json op_json(const DomDiffOp& op) {
    return std::visit(
        [](const auto& o) -> Json {
            using O = std::decay_t<decltype(o)>;
            Json j = Json::object();
            if constexpr (std::is_same_v<O, CreateScreen>) {
                j["op"] = "CreateScreen";
                j["screen"] = o.screen;
                j["layer"] = o.layer;
            } else if constexpr (std::is_same_v<O, RemoveScreen>) {
                j["op"] = "RemoveScreen";
                j["screen"] = o.screen;
            } else if constexpr (std::is_same_v<O, SetScreenLayer>) {
                j["op"] = "SetScreenLayer";
                j["screen"] = o.screen;
                j["layer"] = o.layer;
            } else if constexpr (std::is_same_v<O, CreateElement>) {
                j["op"] = "CreateElement";
                j["id"] = o.id;
                j["parent"] = o.parent;
                j["tag"] = o.tag;
                j["index"] = o.index;
                j["attrs"] = pairs(o.attrs);
                if (o.text) j["text"] = *o.text;
                j["interactive"] = o.interactive;
            } else if constexpr (std::is_same_v<O, RemoveElement>) {
                j["op"] = "RemoveElement";
                j["id"] = o.id;
            } else if constexpr (std::is_same_v<O, SetAttrs>) {
                j["op"] = "SetAttrs";
                j["id"] = o.id;
                j["attrs"] = pairs(o.attrs);
            } else if constexpr (std::is_same_v<O, RemoveAttrs>) {
                j["op"] = "RemoveAttrs";
                j["id"] = o.id;
                j["keys"] = o.keys;
            } else if constexpr (std::is_same_v<O, SetText>) {
                j["op"] = "SetText";
                j["id"] = o.id;
                j["text"] = o.text;
            } else {
                j["op"] = "MoveChild";
                j["id"] = o.id;
                j["parent"] = o.parent;
                j["index"] = o.index;
            }
            return j;
        },
        op);
}

thread_local std::string t_patch_slot;

}  // namespace

std::string dom_patch_json(const std::vector<DomDiffOp>& ops) {
    Json out = Json::array();
    for (const auto& op : ops)
        out.push_back(op_json(op));
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const std::string& dom_patch_slot() {
    return t_patch_slot;
}

bool publish_dom_patch(const DomDocument& previous, const DomDocument& current) {
    std::vector<DomDiffOp> ops;
    diff_dom_documents(previous, current, ops);
    if (ops.empty()) return false;
    t_patch_slot = dom_patch_json(ops);
    return true;
}

}  // namespace vorn::dom

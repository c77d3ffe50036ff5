/*
 * Writes reference tables as JSON and reads them back under two policies. RefsFile::from_json is
 * strict: the first bad member rejects the whole table and is reported. refs_from_synced_table is
 * lenient: it fails only when the text is not JSON and otherwise skips or defaults what it cannot
 * use. Both rely on Reader for checking members, the strict path with one Reader for the whole
 * table and the lenient path with a new one wherever it needs the checks, so that one failure
 * stays local.
 */
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/synced_refs.hpp"

#include <limits>

#include "json_reader.hpp"
#include "text_util.hpp"

namespace vorn::vfs {

using detail::Json;

namespace {

// Object members of "details" are written sorted by key, at every depth.
Json sorted_copy(const nlohmann::json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        // nlohmann::json iterates object members in key order, so inserting them one after another
        // carries that order over to the output object.
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = sorted_copy(it.value());
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(sorted_copy(item));
        return out;
    }
    // Scalars move between the two JSON types through their text form.
    return Json::parse(value.dump());
}

// An unknown line is written as an explicit null, so the member is present in every dependency and
// unresolved entry.
Json line_value(const std::optional<std::uint32_t>& line) {
    return line ? Json(*line) : Json(nullptr);
}

// The world guid and commit id are written for foreign origins only, which matches what
// Reader::origin demands for that kind.
Json origin_json(const DepOrigin& origin) {
    Json out = Json::object();
    switch (origin.kind) {
        case DepOrigin::Kind::Engine:
            out["kind"] = "engine";
            break;
        case DepOrigin::Kind::Local:
            out["kind"] = "local";
            break;
        case DepOrigin::Kind::Foreign:
            out["kind"] = "foreign";
            out["world_guid"] = origin.world_guid;
            out["commit_id"] = origin.commit_id;
            break;
    }
    return out;
}

// ---- reading ----

struct Reader {
    std::string error;

    // Keeps the first message, since later ones may only follow from it. Returns false so that a
    // check can fail and report in one return statement.
    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }

    // An absent optional member succeeds and leaves out unchanged. A null is an error here even
    // when the member is optional, unlike in optional_string.
    bool string_member(const Json& obj, const char* key, std::string& out, bool required) {
        auto it = obj.find(key);
        if (it == obj.end())
            return required ? fail(std::string("missing member `") + key + "`") : true;
        if (!it->is_string()) return fail(std::string("member `") + key + "` must be a string");
        out = it->get<std::string>();
        return true;
    }

    // Absent and null mean the same: success, with out left as it was.
    bool optional_string(const Json& obj, const char* key, std::optional<std::string>& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return true;
        if (!it->is_string()) return fail(std::string("member `") + key + "` must be a string");
        out = it->get<std::string>();
        return true;
    }

    bool optional_u32(const Json& obj, const char* key, std::optional<std::uint32_t>& out) {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return true;
        // Negative numbers, fractions and strings fail the first test. The range is checked on the
        // 64-bit value before narrowing: 4294967295 is accepted, 4294967296 is rejected.
        if (!it->is_number_unsigned() ||
            it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return fail(std::string("member `") + key +
                        "` must be an unsigned 32-bit integer or null");
        }
        out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
        return true;
    }

    // Sets out.kind before the foreign members are read, so after a failure out may be half filled
    // and must be discarded or reset.
    bool origin(const Json& value, DepOrigin& out) {
        if (!value.is_object()) return fail("member `origin` must be an object");
        std::string kind;
        if (!string_member(value, "kind", kind, true)) return false;
        if (kind == "engine") {
            out.kind = DepOrigin::Kind::Engine;
        } else if (kind == "local") {
            out.kind = DepOrigin::Kind::Local;
        } else if (kind == "foreign") {
            out.kind = DepOrigin::Kind::Foreign;
            if (!string_member(value, "world_guid", out.world_guid, true)) return false;
            if (!string_member(value, "commit_id", out.commit_id, true)) return false;
        } else {
            return fail("member `kind` of `origin` has the unknown value \"" + kind + "\"");
        }
        return true;
    }

    // asset_guid, origin, literal and via are required; version id, checksum and line may be
    // absent or null. The chain stops at the first failure.
    bool dep(const Json& value, Dep& out) {
        if (!value.is_object()) return fail("an entry of `deps` must be an object");
        if (!string_member(value, "asset_guid", out.asset_guid, true)) return false;
        auto origin_it = value.find("origin");
        if (origin_it == value.end()) return fail("missing member `origin`");
        if (!origin(*origin_it, out.origin)) return false;
        return optional_string(value, "asset_version_id", out.asset_version_id) &&
               optional_string(value, "checksum", out.checksum) &&
               string_member(value, "literal", out.literal, true) &&
               optional_u32(value, "line", out.line) && string_member(value, "via", out.via, true);
    }

    bool unresolved(const Json& value, UnresolvedDep& out) {
        if (!value.is_object()) return fail("an entry of `unresolved_deps` must be an object");
        return string_member(value, "literal", out.literal, true) &&
               optional_u32(value, "line", out.line) && string_member(value, "via", out.via, true);
    }

    // Severity, category and message are required; line and column are optional.
    bool problem(const Json& value, AssetProblem& out) {
        if (!value.is_object()) return fail("an entry of `problems` must be an object");
        if (!string_member(value, "severity", out.severity, true) ||
            !string_member(value, "category", out.category, true) ||
            !string_member(value, "message", out.message, true) ||
            !optional_u32(value, "line", out.line) || !optional_u32(value, "column", out.column)) {
            return false;
        }
        if (auto it = value.find("details"); it != value.end() && !it->is_null()) {
            // Details may have any JSON shape, so they are kept as text and parsed again when the
            // table is written.
            out.details_json = it->dump();
        }
        return true;
    }

    // Reads each item through the given Reader member function. A missing list counts as empty,
    // but null or another type is an error. The first bad item ends the read, with the items
    // before it already in out.
    template <class T, class F>
    bool list(const Json& obj, const char* key, std::vector<T>& out, F read_one) {
        auto it = obj.find(key);
        if (it == obj.end()) return true;
        if (!it->is_array()) return fail(std::string("member `") + key + "` must be a list");
        for (const auto& item : *it) {
            T record;
            if (!(this->*read_one)(item, record)) return false;
            out.push_back(std::move(record));
        }
        return true;
    }
};

}  // namespace

// Members appear in the order they are set here. Version id, checksum, problems and dynamic are
// left out when unset, empty or false, while deps and unresolved_deps are written even when empty.
std::string RefsFile::to_json() const {
    Json doc = Json::object();
    doc["$schema"] = schema;
    Json deps_json = Json::array();
    for (const Dep& d : deps) {
        Json entry = Json::object();
        entry["asset_guid"] = d.asset_guid;
        entry["origin"] = origin_json(d.origin);
        if (d.asset_version_id) entry["asset_version_id"] = *d.asset_version_id;
        if (d.checksum) entry["checksum"] = *d.checksum;
        entry["literal"] = d.literal;
        entry["line"] = line_value(d.line);
        entry["via"] = d.via;
        deps_json.push_back(std::move(entry));
    }
    doc["deps"] = std::move(deps_json);
    Json unresolved_json = Json::array();
    for (const UnresolvedDep& u : unresolved_deps) {
        Json entry = Json::object();
        entry["literal"] = u.literal;
        entry["line"] = line_value(u.line);
        entry["via"] = u.via;
        unresolved_json.push_back(std::move(entry));
    }
    doc["unresolved_deps"] = std::move(unresolved_json);
    if (!problems.empty()) {
        Json problems_json = Json::array();
        for (const AssetProblem& p : problems) {
            Json entry = Json::object();
            entry["severity"] = p.severity;
            entry["category"] = p.category;
            entry["message"] = p.message;
            // Unlike in the dependency entries, an unknown line or column of a problem is omitted
            // instead of written as null.
            if (p.line) entry["line"] = *p.line;
            if (p.column) entry["column"] = *p.column;
            if (p.details_json) {
                // Parsed without exceptions: details text that is not valid JSON is dropped and
                // the rest of the problem is still written.
                auto details = nlohmann::json::parse(*p.details_json, nullptr, false);
                if (!details.is_discarded()) entry["details"] = sorted_copy(details);
            }
            problems_json.push_back(std::move(entry));
        }
        doc["problems"] = std::move(problems_json);
    }
    if (dynamic) doc["dynamic"] = true;
    // Invalid UTF-8 in a string is written as the replacement character; the default error handler
    // would throw and no table would be produced.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Returns a table only when every known member passes. On failure error receives the first
// message, if the caller gave a pointer; on success it is not touched.
std::optional<RefsFile> RefsFile::from_json(std::string_view text, std::string* error) {
    std::string parse_error;
    auto doc = detail::parse_json_strict(text, &parse_error);
    Reader reader;
    if (!doc) {
        reader.fail(parse_error);
    } else if (!doc->is_object()) {
        reader.fail("a reference table must be a JSON object");
    } else {
        RefsFile out;
        out.schema.clear();
        // The order matters for the message only: the first member that fails stops the chain and
        // is the one reported.
        bool ok = reader.string_member(*doc, "$schema", out.schema, true) &&
                  reader.list(*doc, "deps", out.deps, &Reader::dep) &&
                  reader.list(*doc, "unresolved_deps", out.unresolved_deps, &Reader::unresolved) &&
                  reader.list(*doc, "problems", out.problems, &Reader::problem);
        if (ok) {
            if (auto it = doc->find("dynamic"); it != doc->end()) {
                // May be absent, but a present null is rejected like any other non-boolean.
                if (!it->is_boolean()) {
                    ok = reader.fail("member `dynamic` must be a boolean");
                } else {
                    out.dynamic = it->get<bool>();
                }
            }
        }
        if (ok) return out;
    }
    if (error != nullptr) *error = reader.error;
    return std::nullopt;
}

// "a::b", "a.b" and "a/b" are path-like; a bare name such as "button" is not.
bool literal_is_path_like(std::string_view literal) {
    return contains(literal, "::") || contains(literal, ".") || contains(literal, "/");
}

// Turns a source's dependencies around into records that name the source as the dependent. Engine
// and foreign targets are skipped.
std::vector<DependentRecord> local_dependent_records(const std::vector<Dep>& deps,
                                                     std::string_view source_path) {
    std::vector<DependentRecord> out;
    for (const Dep& dep : deps)
        if (dep.origin.kind == DepOrigin::Kind::Local)
            out.push_back(
                {dep.asset_guid, std::string(source_path), dep.via, dep.literal, dep.line});
    return out;
}

std::optional<RefsFile> refs_from_synced_table(std::string_view text, std::string* error) {
    std::string parse_error;
    auto doc = detail::parse_json_strict(text, &parse_error);
    if (!doc) {
        if (error != nullptr) *error = parse_error;
        return std::nullopt;
    }
    RefsFile out;
    // Valid JSON that is not an object, such as a list, gives an empty table and no error.
    if (!doc->is_object()) return out;
    // A missing list and a member of another type both give null, so that section is skipped.
    auto list_of = [&](const char* key) -> const Json* {
        auto it = doc->find(key);
        return it != doc->end() && it->is_array() ? &*it : nullptr;
    };
    if (auto it = doc->find("dynamic"); it != doc->end() && it->is_boolean())
        out.dynamic = it->get<bool>();
    auto text_member = [](const Json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (const Json* deps = list_of("deps")) {
        for (const Json& item : *deps) {
            if (!item.is_object()) continue;
            auto guid = text_member(item, "asset_guid");
            // The guid is the only member a dependency cannot do without; all others fall back to
            // a default.
            if (!guid) continue;
            Dep dep;
            dep.asset_guid = std::move(*guid);
            if (auto origin = item.find("origin"); origin != item.end()) {
                // The origin may be a plain string or an object. Of the strings only "engine" has
                // an effect; others leave the default origin.
                if (origin->is_string()) {
                    if (*origin == "engine") dep.origin.kind = DepOrigin::Kind::Engine;
                } else if (origin->is_object()) {
                    Reader reader;
                    // Reset because a foreign origin that lacks its commit id has already changed
                    // the kind and world guid.
                    if (!reader.origin(*origin, dep.origin)) dep.origin = DepOrigin{};
                }
            }
            // Engine dependencies carry no version id or checksum, as in build_dependency, so
            // values in the text are ignored.
            if (dep.origin.kind != DepOrigin::Kind::Engine) {
                dep.asset_version_id = text_member(item, "asset_version_id");
                dep.checksum = text_member(item, "checksum");
            }
            dep.literal = text_member(item, "literal").value_or("");
            if (auto line = item.find("line");
                line != item.end() && line->is_number_integer() &&
                (line->is_number_unsigned() || line->get<std::int64_t>() >= 0))
                dep.line = static_cast<std::uint32_t>(line->get<std::uint64_t>() & 0xffffffffu);
            // A dependency without a via is treated as an "asset_ref".
            dep.via = text_member(item, "via").value_or("asset_ref");
            out.deps.push_back(std::move(dep));
        }
    }
    if (const Json* unresolved = list_of("unresolved_deps")) {
        for (const Json& item : *unresolved) {
            // The strict entry checks apply here too, but a failure drops just this entry and its
            // message is not passed on.
            Reader reader;
            UnresolvedDep entry;
            if (reader.unresolved(item, entry)) out.unresolved_deps.push_back(std::move(entry));
        }
    }
    if (const Json* problems = list_of("problems")) {
        for (const Json& item : *problems) {
            Reader reader;
            AssetProblem entry;
            if (reader.problem(item, entry)) out.problems.push_back(std::move(entry));
        }
    }
    return out;
}

}  // namespace vorn::vfs

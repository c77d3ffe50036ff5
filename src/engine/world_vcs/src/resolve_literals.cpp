/*
 * Turns the JSON text of a resolve-literals request into its struct, and the response struct back
 * into JSON text. Reading parses first, refusing a key repeated within one object, and then takes
 * each object through a Reader, which holds the first fault it meets until the caller asks for it.
 * Faults in the input come back as the text of a failed Result, not as a parser exception. Writing
 * builds records in a fixed member order and prints them compactly.
 */
#include "vorn_engine/resolve_literals.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace vorn::engine {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The record's member, read by its rules; the fault's text when it breaks them.
struct Reader {
    const Json& object;
    std::string what;
    std::optional<std::string> fault;

    // A member set to null counts as missing, so an optional one may be null or absent alike. A
    // fault already held is kept, so the first one is what the caller reports.
    const Json* member(const char* name, bool required) {
        auto it = object.find(name);
        if (it == object.end() || it->is_null()) {
            if (required && !fault) fault = fmt::format("{}: missing field `{}`", what, name);
            return nullptr;
        }
        return &*it;
    }
    // After a fault the empty string is only a placeholder; callers test `fault` before they let
    // the value out.
    std::string text(const char* name) {
        const Json* v = member(name, true);
        if (!v) return {};
        if (!v->is_string()) {
            if (!fault) fault = fmt::format("{}: `{}` must be a string", what, name);
            return {};
        }
        return v->get<std::string>();
    }
    std::optional<std::uint32_t> line() {
        const Json* v = member("line", false);
        if (!v) return std::nullopt;
        // `-1` and `3.0` are not unsigned integers to the parser and fault here. 4294967295 still
        // passes; 4294967296 faults before the cast below could wrap it to 0.
        if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFF'FFFFu) {
            if (!fault) fault = fmt::format("{}: `line` must be a u32", what);
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    }
};

// An absent line leaves the member out altogether instead of writing null.
void put_line(Ordered& record, const std::optional<std::uint32_t>& line) {
    if (line) record["line"] = *line;
}

}  // namespace

vorn::Result<ResolveLiteralsRequest> read_resolve_literals_request(std::string_view json) {
    // A member given twice is refused, which the parser alone would let the last one win.
    std::vector<std::set<std::string>> keys;
    std::optional<std::string> duplicate;
    // `keys` is a stack with one set per open object, innermost last, so a name may recur at
    // another depth: `{"a":{"a":1}}` passes and `{"a":1,"a":2}` does not.
    auto check = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == Json::parse_event_t::key && !keys.empty() &&
            !keys.back().insert(parsed.get<std::string>()).second && !duplicate)
            duplicate = parsed.get<std::string>();
        // True keeps the parsed value; the callback only observes, and the duplicate is reported
        // once parsing has ended.
        return true;
    };
    Json doc;
    try {
        doc = Json::parse(json, check);
    } catch (const Json::exception& e) {
        return vorn::err(std::string(e.what()));
    }
    // A syntax error anywhere wins over a duplicate, since the parse has thrown by then.
    if (duplicate) return vorn::err(fmt::format("duplicate field `{}`", *duplicate));
    if (!doc.is_object()) return vorn::err(std::string("the request must be a JSON object"));
    ResolveLiteralsRequest out;
    Reader top{doc, "request"};
    out.merged_state_digest = top.text("merged_state_digest");
    const Json* pending = top.member("pending", true);
    if (pending && !pending->is_array() && !top.fault)
        top.fault = std::string("request: `pending` must be an array");
    if (top.fault) return vorn::err(*top.fault);
    // `pending` cannot be null here: a missing one set the fault that was just returned.
    for (std::size_t i = 0; i < pending->size(); ++i) {
        const Json& item = (*pending)[i];
        if (!item.is_object()) return vorn::err(fmt::format("pending[{}] must be an object", i));
        Reader r{item, fmt::format("pending[{}]", i)};
        PendingLiteral literal;
        literal.source_path = r.text("source_path");
        literal.literal = r.text("literal");
        literal.line = r.line();
        literal.via = r.text("via");
        if (const Json* prior = r.member("prior_resolution", false)) {
            if (!prior->is_object())
                return vorn::err(r.what + ": `prior_resolution` must be an object");
            Reader p{*prior, r.what + ".prior_resolution"};
            // Braces evaluate left to right, so when several members are missing `asset_guid` is
            // the one reported.
            PriorResolution resolution{p.text("asset_guid"), p.text("checksum"), p.text("origin")};
            // Checked before `r.fault`, so a fault in here is reported ahead of one that the outer
            // item already holds.
            if (p.fault) return vorn::err(*p.fault);
            literal.prior_resolution = std::move(resolution);
        }
        if (r.fault) return vorn::err(*r.fault);
        out.pending.push_back(std::move(literal));
    }
    return out;
}

std::string write_resolve_literals_response(const ResolveLiteralsResponse& response) {
    // Made an array explicitly, so that an empty list prints as `[]` and not as null.
    Ordered overrides = Ordered::array();
    for (const auto& o : response.overrides) {
        Ordered record;
        record["source_path"] = o.source_path;
        record["literal"] = o.literal;
        record["via"] = o.via;
        record["asset_guid"] = o.asset_guid;
        record["checksum"] = o.checksum;
        record["origin"] = o.origin;
        put_line(record, o.line);
        overrides.push_back(std::move(record));
    }
    Ordered broken = Ordered::array();
    for (const auto& b : response.still_broken) {
        Ordered record;
        record["source_path"] = b.source_path;
        record["literal"] = b.literal;
        record["via"] = b.via;
        put_line(record, b.line);
        record["reason"] = b.reason;
        broken.push_back(std::move(record));
    }
    Ordered out;
    out["merged_state_digest"] = response.merged_state_digest;
    out["overrides"] = std::move(overrides);
    out["still_broken"] = std::move(broken);
    // Invalid UTF-8 is replaced with U+FFFD; the default handler would throw on it.
    return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace vorn::engine

/*
 * Turns a launch link among the program's arguments into ordinary options. `plan_launch` finds the
 * link, has `parse_launch_url` split and decode it, trades a hand-off token for a session token
 * through the given redeemer, and describes the outcome as a `LaunchPlan` without printing,
 * setting variables or exiting. `rewrite_args_for_launch_url` then carries out those effects.
 * Keeping the two apart lets the decisions run with a made-up environment and redeemer.
 */
#include "vorn_installer/launch_url.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace vorn::installer {
namespace {

// The first invalid UTF-8 sequence's description, or nothing when the text is valid.
std::optional<std::string> utf8_problem(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits tell how many continuation bytes follow: 0x41 needs none, 0xC3
        // one, 0xE2 two, 0xF0 three. A stray continuation byte such as 0x80 fits no pattern and
        // gives -1.
        int extra = byte < 0x80             ? 0
                    : (byte & 0xE0) == 0xC0 ? 1
                    : (byte & 0xF0) == 0xE0 ? 2
                    : (byte & 0xF8) == 0xF0 ? 3
                                            : -1;
        // Lead bytes 0xC0 and 0xC1 could only spell ASCII in a longer form, and anything past 0xF4
        // 0x8F lies above U+10FFFF, the last code point.
        if (extra < 0 || (extra == 1 && byte < 0xC2) ||
            (byte == 0xF4 && i + 1 < text.size() &&
             static_cast<unsigned char>(text[i + 1]) > 0x8F) ||
            byte > 0xF4)
            return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        for (int k = 1; k <= extra; ++k) {
            // The bytes 0xE2 0x82 at the end of the text stop here at k = 2, and the index
            // reported is that of the lead byte.
            if (i + k >= text.size())
                return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        }
        // After 0xE0 a second byte below 0xA0 is an overlong form; after 0xED one above 0x9F would
        // encode a UTF-16 surrogate. The loop above has already made sure that the second byte
        // exists.
        if (extra == 2) {
            auto second = static_cast<unsigned char>(text[i + 1]);
            if ((byte == 0xE0 && second < 0xA0) || (byte == 0xED && second > 0x9F))
                return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        }
        if (extra == 3 && byte == 0xF0 && static_cast<unsigned char>(text[i + 1]) < 0x90)
            return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return std::nullopt;
}

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The `issuer` string of the user's session cache, if any.
std::optional<std::string> cached_session_issuer(const EnvLookup& env) {
    std::optional<std::string> config_home = env("XDG_CONFIG_HOME");
    std::filesystem::path folder;
    if (config_home && !config_home->empty()) {
        folder = *config_home;
    } else {
        auto home = env("HOME");
        if (!home || home->empty()) return std::nullopt;
        folder = std::filesystem::path(*home) / ".config";
    }
    std::ifstream in(folder / "vorn" / "session.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, broken JSON comes back as a discarded value, so a damaged cache
    // file counts the same as a missing one.
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto issuer = json.find("issuer");
    if (issuer == json.end() || !issuer->is_string()) return std::nullopt;
    return issuer->get<std::string>();
}

// Leaves `args` and `env` unset, so a failed plan carries nothing but its message and status.
LaunchPlan fail(int status, std::string line) {
    LaunchPlan plan;
    plan.exit_status = status;
    plan.message = std::move(line) + "\n";
    return plan;
}

}  // namespace

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits have to lie inside the text: "%41" has size 3 and passes at i = 0, giving 4
        // * 16 + 1 = 65, "A", while "%4" has size 2 and is refused. A "+" is kept as it is, not
        // turned into a space.
        if (i + 2 >= text.size())
            return make_error("malformed URL: truncated percent escape near byte " +
                              std::to_string(i) + " in " + std::string(text));
        int high = hex_digit_value(text[i + 1]), low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0)
            return make_error("malformed URL: non-hex digit after % in " + std::string(text));
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked on the whole result because one character may span several escapes: "%C3%A9" is
    // valid only once both bytes are joined.
    if (auto problem = utf8_problem(out))
        return make_error("malformed URL: non-UTF-8 after decoding: " + *problem);
    return out;
}

Result<LaunchUrl> parse_launch_url(std::string_view text) {
    std::string_view rest;
    if (text.substr(0, 7) == "vorn://")
        rest = text.substr(7);
    else if (text.substr(0, 5) == "vorn:")
        rest = text.substr(5);
    else
        return make_error("not a vorn:// URL: " + std::string(text));
    auto question = rest.find('?');
    std::string_view path = rest.substr(0, question);
    std::string_view query =
        question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);
    std::string_view trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    if (trimmed != "launch")
        return make_error("expected vorn://launch?\u2026, got vorn://" + std::string(path));

    std::map<std::string, std::string> params;
    while (!query.empty()) {
        auto amp = query.find('&');
        // The query is split before anything is decoded, so an escaped "%26" or "%3D" inside a
        // value cannot act as a separator. A piece without "=" becomes a key with an empty value,
        // and only the first "=" splits, so "a=b=c" gives "b=c".
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        auto key = percent_decode(piece.substr(0, eq));
        if (!key) return make_error(key.error());
        auto value = percent_decode(eq == std::string_view::npos ? std::string_view{}
                                                                 : piece.substr(eq + 1));
        if (!value) return make_error(value.error());
        // A repeated key overwrites the earlier one, so the last value wins.
        params[key.value()] = value.value();
    }
    auto param = [&](const char* name) -> std::optional<std::string> {
        auto it = params.find(name);
        if (it == params.end()) return std::nullopt;
        return it->second;
    };
    LaunchUrl url;
    auto world = param("world");
    if (!world) return make_error("missing required query parameter: world");
    if (world->empty()) return make_error("invalid value for world: ");
    url.world = *world;
    auto mode = param("mode");
    if (!mode || mode->empty() || *mode == "ref")
        url.mode = LaunchMode::Ref;
    else if (*mode == "editor")
        url.mode = LaunchMode::Editor;
    else
        return make_error("invalid value for mode: " + *mode);
    // An empty optional parameter counts as absent, so "handoff=" starts no redemption.
    url.commit = non_empty(param("commit"));
    url.handoff = non_empty(param("handoff"));
    url.issuer = non_empty(param("issuer"));
    return url;
}

std::string RedeemError::text() const {
    switch (kind) {
        case Kind::EmptyIssuer:
            return "issuer URL is empty \u2014 pass an `issuer` query param in the launch URL or "
                   "configure a default issuer";
        case Kind::Network:
            return "network error talking to " + issuer + ": " + detail;
        case Kind::Rejected:
            return "launch token rejected by " + issuer + ": HTTP " + std::to_string(status) +
                   " \u2014 token was already used or has expired (single-use, 60s lifetime)";
        case Kind::Unexpected:
            return "launch token issuer " + issuer + " returned an unexpected response: HTTP " +
                   std::to_string(status) + ": " + detail;
        case Kind::MalformedJson:
            return "launch token issuer returned malformed JSON: " + detail;
    }
    // Reached only when `kind` holds a value outside the enumerators; the cases above all return.
    return detail;
}

Result<RedeemResponse> decode_redeem_response(std::string_view body) {
    // A member given twice makes the answer malformed, so duplicates are caught while parsing.
    std::vector<std::vector<std::string>> keys_per_depth;
    std::optional<std::string> duplicate;
    // The parser would otherwise quietly keep one of two equal members. It reports an object's
    // start at the depth outside it and its keys one deeper, hence the -1: the root starts at 0
    // and its keys arrive at 1, both using slot 0. Clearing the slot at each start keeps siblings
    // apart, so {"a":{"x":1},"b":{"x":2}} passes. Returning true keeps every parsed value.
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            keys_per_depth.resize(static_cast<std::size_t>(depth) + 1);
            keys_per_depth[static_cast<std::size_t>(depth)].clear();
        } else if (event == Event::key && depth >= 1) {
            auto& keys = keys_per_depth[static_cast<std::size_t>(depth) - 1];
            std::string key = parsed.get<std::string>();
            if (std::find(keys.begin(), keys.end(), key) != keys.end() && !duplicate)
                duplicate = key;
            keys.push_back(key);
        }
        return true;
    };
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(body.begin(), body.end(), watch);
    } catch (const nlohmann::json::exception& error) {
        return make_error(error.what());
    }
    // Comes before the field checks, so a repeated member at any depth refuses the answer, even
    // one that is not read below.
    if (duplicate) return make_error("duplicate field `" + *duplicate + "`");
    if (!json.is_object()) return make_error("expected an object");
    RedeemResponse response;
    for (const char* name : {"session_token", "user_id"}) {
        auto it = json.find(name);
        if (it == json.end()) return make_error(std::string("missing field `") + name + "`");
        if (!it->is_string())
            return make_error(std::string("invalid type for `") + name + "`, expected a string");
    }
    response.session_token = json["session_token"].get<std::string>();
    response.user_id = json["user_id"].get<std::string>();
    auto scopes = json.find("scopes");
    // Missing or null scopes leave the list empty; a single entry that is not a string refuses the
    // whole answer.
    if (scopes != json.end() && !scopes->is_null()) {
        if (!scopes->is_array())
            return make_error("invalid type for `scopes`, expected a sequence");
        for (const auto& scope : *scopes) {
            if (!scope.is_string())
                return make_error("invalid type for a scope, expected a string");
            response.scopes.push_back(scope.get<std::string>());
        }
    }
    return response;
}

LaunchPlan plan_launch(const std::vector<std::string>& argv, const EnvLookup& env,
                       const Redeemer& redeem) {
    LaunchPlan plan;
    // The scan starts after the program name, so index 0 can stand for "no link". In that case the
    // plan stays empty and the caller keeps its own arguments. Only the first link is used; a
    // later one is passed on like any other argument.
    std::size_t link_index = 0;
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (argv[i].rfind("vorn://", 0) == 0 || argv[i].rfind("vorn:", 0) == 0) {
            link_index = i;
            break;
        }
    if (link_index == 0) return plan;

    auto url = parse_launch_url(argv[link_index]);
    if (!url) return fail(2, "vorn: malformed launch URL: " + url.error());

    std::optional<std::string> session_token;
    if (url.value().handoff) {
        // The link's own issuer comes first, then the session cache, then the environment; each is
        // asked only when the one before gave nothing.
        std::optional<std::string> issuer = url.value().issuer;
        if (!issuer) issuer = cached_session_issuer(env);
        if (!issuer) issuer = env("PONDRAKE_ISSUER");
        std::string resolved = issuer.value_or("");
        // Trailing slashes go so that the path appended to the issuer does not start with a double
        // one. An issuer made only of slashes ends up empty and is reported without calling the
        // redeemer.
        while (!resolved.empty() && resolved.back() == '/')
            resolved.pop_back();
        RedeemResult result =
            resolved.empty() ? RedeemResult{RedeemError{RedeemError::Kind::EmptyIssuer, "", 0, ""}}
                             : redeem(resolved, *url.value().handoff);
        if (auto* error = std::get_if<RedeemError>(&result)) {
            // A used or expired token ends with status 2, like a malformed link, and tells the
            // user how to get a new one. Other redemption failures end with 3.
            if (error->kind == RedeemError::Kind::Rejected)
                return fail(2, "vorn: launch token rejected by " + error->issuer + " (HTTP " +
                                   std::to_string(error->status) +
                                   "). The token was already used or has expired. Refresh the "
                                   "world page and try "
                                   "\"Open in desktop engine\" again.");
            return fail(3, "vorn: launch token redemption failed: " + error->text());
        }
        const auto& response = std::get<RedeemResponse>(result);
        plan.message = "vorn: redeemed launch token for user=" + response.user_id + " (" +
                       std::to_string(response.scopes.size()) + " scopes)\n";
        session_token = response.session_token;
    }

    std::vector<std::string> args = {argv[0]};
    bool has_profile = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (i == link_index) continue;
        if (argv[i] == "--profile" || argv[i].rfind("--profile=", 0) == 0) has_profile = true;
        args.push_back(argv[i]);
    }
    args.push_back("--world-guid");
    args.push_back(url.value().world);
    if (session_token) {
        args.push_back("--user-token");
        args.push_back(*session_token);
    }
    bool editor = url.value().mode == LaunchMode::Editor;
    // A profile given by the user wins over the link's mode, but VORN_LAUNCH_MODE is still set
    // below for an editor link.
    if (!has_profile) {
        args.push_back("--profile");
        args.push_back(editor ? "editor" : "runtime");
    }
    if (editor) plan.env.emplace_back("VORN_LAUNCH_MODE", "editor");
    if (url.value().commit) plan.env.emplace_back("VORN_LAUNCH_COMMIT", *url.value().commit);
    plan.args = std::move(args);
    return plan;
}

std::optional<std::vector<std::string>> rewrite_args_for_launch_url(
    const std::vector<std::string>& argv) {
    LaunchPlan plan = plan_launch(argv);
    if (!plan.message.empty()) {
        std::fwrite(plan.message.data(), 1, plan.message.size(), stderr);
        std::fflush(stderr);
    }
    // The message is written first because `exit` does not return. The variables are set only for
    // a plan that goes ahead, replacing existing values. As `setenv` can race with `getenv` in
    // other threads, this function belongs before any are started.
    if (plan.exit_status) std::exit(*plan.exit_status);
    for (const auto& [name, value] : plan.env)
        setenv(name.c_str(), value.c_str(), 1);
    return plan.args;
}

}  // namespace vorn::installer

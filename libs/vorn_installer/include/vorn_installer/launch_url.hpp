#pragma once
// The launch link (vorn://launch?world=...&mode=...&commit=...&handoff=...&issuer=...) by
// which a world page opens a world in the engine, and its hand-off into ordinary options.

#include "vorn_installer/data_root.hpp"

#include "result/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::installer {

enum class LaunchMode { Ref, Editor };

struct LaunchUrl {
    std::string world;
    LaunchMode mode = LaunchMode::Ref;
    std::optional<std::string> commit;
    std::optional<std::string> handoff;
    std::optional<std::string> issuer;
};

// Errors carry their message text ("not a vorn:// URL: ...", "missing required query
// parameter: world", ...).
Result<LaunchUrl> parse_launch_url(std::string_view text);
Result<std::string> percent_decode(std::string_view text);
int hex_digit_value(char c);  // -1 when not a hexadecimal digit

struct RedeemResponse {
    std::string session_token;
    std::string user_id;
    std::vector<std::string> scopes;
};

struct RedeemError {
    enum class Kind { EmptyIssuer, Network, Rejected, Unexpected, MalformedJson };
    Kind kind = Kind::Network;
    std::string issuer;
    int status = 0;
    std::string detail;  // transport error, body text or decode error
    std::string text() const;
};

using RedeemResult = std::variant<RedeemResponse, RedeemError>;
// One blocking POST <issuer>/v1/auth/redeem-launch-token with a 20-second timeout.
RedeemResult redeem_launch_token(const std::string& issuer, const std::string& token);
// The answer's body decoded; an error text when malformed.
Result<RedeemResponse> decode_redeem_response(std::string_view body);

// What the hand-off decided: nothing to do, a new argument list with environment variables
// to set, or a line to print and a status to end with.
struct LaunchPlan {
    std::optional<std::vector<std::string>> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<int> exit_status;
    std::string message;  // stderr text (the success note or the failure line), with its newline
};

using Redeemer = std::function<RedeemResult(const std::string& issuer, const std::string& token)>;
LaunchPlan plan_launch(const std::vector<std::string>& argv, const EnvLookup& env = process_env(),
                       const Redeemer& redeem = redeem_launch_token);

// Runs the plan: prints, sets the variables, ends the process on failure; the new list or
// nothing when no argument is a launch link.
std::optional<std::vector<std::string>> rewrite_args_for_launch_url(
    const std::vector<std::string>& argv);

}  // namespace vorn::installer

#pragma once
// What kind of failure a connection error text describes, by the keywords in it, and the
// upper-case label that leads every connection failure the trusted scripts see.

#include <string_view>

namespace vorn::live_session {

enum class ConnectFailureKind {
    BackendUnreachable,
    AuthRejected,
    ModuleNotPublished,
    Unrecognized
};

ConnectFailureKind connection_error_class(std::string_view error_text);
std::string_view label(ConnectFailureKind kind);

}  // namespace vorn::live_session

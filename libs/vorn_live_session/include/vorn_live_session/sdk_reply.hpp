#pragma once
// Waiting for the one reply of a reducer or procedure call: the reply, or a failure when the
// client's message pump is found stopped or the limit passes. No call waits for ever, and a
// lost reply fails only its own call.

#include <chrono>
#include <future>
#include <string>

#include "result/result.hpp"
#include "vorn_live_session/client_error.hpp"
#include "vorn_live_session/spacetime_client.hpp"

namespace vorn::live_session {

struct ReplyLimits {
    std::chrono::milliseconds limit{120'000};
    std::chrono::milliseconds poll{100};
};

// The limit as the failure text shows it: whole seconds, else milliseconds.
std::string limit_text(std::chrono::milliseconds limit);

// The outcome the call's completion sent, or the wait's own failure.
template <class T>
vorn::Result<T, SpacetimeClientError> await_sdk_reply(
    const std::string& label, std::future<vorn::Result<T, SpacetimeClientError>>& reply,
    const SpacetimeClient& client, ReplyLimits limits = {}) {
    if (auto exit = client.pump_exit())
        return vorn::err(SpacetimeClientError::sdk(
            label + ": SDK pump dead before callback could fire: " + *exit));
    std::chrono::milliseconds waited{0};
    for (;;) {
        const auto step = std::min(limits.poll, limits.limit - waited);
        if (reply.wait_for(step) == std::future_status::ready) {
            try {
                return reply.get();
            } catch (const std::future_error&) {
                return vorn::err(SpacetimeClientError::sdk(
                    label + ": oneshot canceled (SDK never fired callback)"));
            }
        }
        waited += step;
        if (auto exit = client.pump_exit())
            return vorn::err(SpacetimeClientError::sdk(
                label + ": SDK pump died before callback fired: " + *exit));
        if (waited >= limits.limit)
            return vorn::err(SpacetimeClientError::sdk(
                label + ": timed out after " + limit_text(limits.limit) +
                " waiting for the SDK reply (pump still alive — likely a lost reply or a stuck "
                "reducer/procedure)"));
    }
}

// A procedure called by name whose return value is a result of text or text: the text, the
// module's message as a procedure error, or the client's or the wait's failure as an SDK error.
vorn::Result<std::string, SpacetimeClientError> call_text_procedure(const SpacetimeClient& client,
                                                                    const std::string& name,
                                                                    dbclient::Bytes args,
                                                                    ReplyLimits limits = {});
// A reducer call awaited under its name: committed, the module's message as a procedure error,
// or any other failure of the client as an SDK error.
vorn::Result<void, SpacetimeClientError> call_reducer_awaited(const SpacetimeClient& client,
                                                              const std::string& name,
                                                              dbclient::Bytes args,
                                                              ReplyLimits limits = {});

}  // namespace vorn::live_session

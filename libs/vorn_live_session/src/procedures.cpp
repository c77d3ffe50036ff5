#include "vorn_live_session/procedures.hpp"

#include <future>
#include <memory>
#include <variant>

#include "vorn_world_module/tables.hpp"

namespace vorn::live_session {

namespace {

SpacetimeClientError client_error(const world_module::ProcedureFailure& failure) {
    if (failure.kind == world_module::ProcedureFailure::Kind::Module)
        return SpacetimeClientError::procedure(failure.text);
    return SpacetimeClientError::sdk(failure.text);
}

using Outcome = vorn::Result<dbclient::Bytes, SpacetimeClientError>;

// The result of T or text the procedure returned: T's bytes, or the module's message.
Outcome split_result(const vorn::Result<dbclient::ProcedureResult>& reply) {
    auto bytes = world_module::procedure_return(reply);
    if (!bytes) return vorn::err(client_error(bytes.error()));
    dbclient::Reader r(*bytes);
    const std::uint8_t tag = dbclient::read_tag(r, 2, "result");
    if (!r.ok()) return vorn::err(undecodable_return_value());
    if (tag == 1) {
        std::string message = dbclient::read_string(r);
        dbclient::read_end(r, "result");
        if (!r.ok()) return vorn::err(undecodable_return_value());
        return vorn::err(SpacetimeClientError::procedure(std::move(message)));
    }
    return dbclient::Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(r.offset()), bytes->end());
}

}  // namespace

vorn::Result<dbclient::Bytes, SpacetimeClientError> call_procedure_by_name(
    const SpacetimeClient& client, const std::string& name, CallArgs args, ReplyLimits limits) {
    auto bytes = std::move(args).finish();
    if (!bytes) return vorn::err(bytes.error());
    auto channel = std::make_shared<std::promise<Outcome>>();
    auto reply = channel->get_future();
    client.connection().call_procedure(name, std::move(*bytes),
                                       [channel](vorn::Result<dbclient::ProcedureResult> r) {
                                           channel->set_value(split_result(r));
                                       });
    return await_sdk_reply<dbclient::Bytes>(name, reply, client, limits);
}

vorn::Result<void, SpacetimeClientError> call_reducer_by_name(const SpacetimeClient& client,
                                                              const std::string& name,
                                                              CallArgs args, ReplyLimits limits) {
    auto bytes = std::move(args).finish();
    if (!bytes) return vorn::err(bytes.error());
    return call_reducer_awaited(client, name, std::move(*bytes), limits);
}

vorn::Result<std::optional<std::string>, SpacetimeClientError> call_get_text_blob(
    const SpacetimeClient& client, const std::string& sha_256, ReplyLimits limits) {
    return call_record_procedure<std::optional<std::string>>(client, "get_text_blob",
                                                             std::move(CallArgs().text(sha_256)),
                                                             &decode_optional_text_return, limits);
}

}  // namespace vorn::live_session

#include "vorn_live_session/world_access.hpp"

#include <limits>
#include <mutex>
#include <variant>

#include "vorn_log/log.hpp"
#include "vorn_world_module/tables.hpp"

namespace vorn::live_session {

namespace {

using world_module::FieldCursor;

SpacetimeClientError undecodable(const world_module::ParseError& e) {
    return SpacetimeClientError::sdk("Failed to BSATN deserialize procedure return value: " +
                                     e.full_text());
}

// Calls the procedure and waits for its completion's outcome.
template <class T, class Decode>
vorn::Result<T, SpacetimeClientError> call_and_wait(const SpacetimeClient& client,
                                                    const std::string& procedure,
                                                    dbclient::Bytes args, Decode decode,
                                                    ReplyLimits limits) {
    auto channel = std::make_shared<std::promise<vorn::Result<T, SpacetimeClientError>>>();
    auto reply = channel->get_future();
    client.connection().call_procedure(
        procedure, std::move(args), [channel, decode](vorn::Result<dbclient::ProcedureResult> r) {
            channel->set_value(decode(r));
        });
    return await_sdk_reply<T>(procedure, reply, client, limits);
}

SpacetimeClientError world_access_client_error(const world_module::ProcedureFailure& failure) {
    if (failure.kind == world_module::ProcedureFailure::Kind::Module)
        return SpacetimeClientError::procedure(failure.text);
    return SpacetimeClientError::sdk(failure.text);
}

vorn::Result<void, SpacetimeClientError> unit_outcome(
    const vorn::Result<dbclient::ProcedureResult>& reply) {
    auto bytes = world_module::procedure_return(reply);
    if (!bytes) return world_access_client_error(bytes.error());
    auto unit = world_module::decode_unit_reply(*bytes);
    if (!unit) return world_access_client_error(unit.error());
    return {};
}

std::mutex& record_mutex() {
    static std::mutex m;
    return m;
}
WorldAuthorizationRecord& record() {
    static WorldAuthorizationRecord r;
    return r;
}

}  // namespace

std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
    return std::to_string(limit.count()) + "ms";
}

vorn::Result<WorldCreateResult, SpacetimeClientError> decode_world_create_reply(
    const vorn::Result<dbclient::ProcedureResult>& reply) {
    auto bytes = world_module::procedure_return(reply);
    if (!bytes) return world_access_client_error(bytes.error());
    FieldCursor c(*bytes);
    auto tag = world_module::decode_u8_field(c);
    if (!tag) return undecodable(tag.error());
    if (*tag == 1) {
        auto text = world_module::decode_string_field(c);
        if (!text) return undecodable(text.error());
        return SpacetimeClientError::procedure(*text);
    }
    if (*tag != 0)
        return undecodable(
            {"unknown tag 0x" + std::to_string(*tag) + " for sum type result", nullptr});
    WorldCreateResult out;
    for (std::string* field : {&out.world_guid, &out.owner, &out.detail, &out.visibility}) {
        auto text = world_module::decode_string_field(c);
        if (!text) return undecodable(text.error());
        *field = std::move(*text);
    }
    return out;
}

vorn::Result<std::string, SpacetimeClientError> call_text_procedure(const SpacetimeClient& client,
                                                                    const std::string& name,
                                                                    dbclient::Bytes args,
                                                                    ReplyLimits limits) {
    return call_and_wait<std::string>(
        client, name, std::move(args),
        [](const vorn::Result<dbclient::ProcedureResult>& r)
            -> vorn::Result<std::string, SpacetimeClientError> {
            auto bytes = world_module::procedure_return(r);
            if (!bytes) return world_access_client_error(bytes.error());
            FieldCursor c(*bytes);
            auto tag = world_module::decode_u8_field(c);
            if (!tag) return undecodable(tag.error());
            if (*tag > 1)
                return undecodable(
                    {"unknown tag 0x" + std::to_string(*tag) + " for sum type result", nullptr});
            auto text = world_module::decode_string_field(c);
            if (!text) return undecodable(text.error());
            if (*tag == 1) return SpacetimeClientError::procedure(*text);
            return std::move(*text);
        },
        limits);
}

vorn::Result<void, SpacetimeClientError> call_reducer_awaited(const SpacetimeClient& client,
                                                              const std::string& name,
                                                              dbclient::Bytes args,
                                                              ReplyLimits limits) {
    using Outcome = vorn::Result<std::monostate, SpacetimeClientError>;
    auto channel = std::make_shared<std::promise<Outcome>>();
    auto reply = channel->get_future();
    client.connection().call_reducer(
        name, std::move(args), [channel](vorn::Result<dbclient::ReducerResult> r) {
            if (!r) {
                channel->set_value(SpacetimeClientError::sdk(r.error()));
                return;
            }
            channel->set_value(std::visit(
                [](const auto& outcome) -> Outcome {
                    using O = std::decay_t<decltype(outcome)>;
                    if constexpr (std::is_same_v<O, dbclient::ReducerErr>) {
                        FieldCursor c(outcome.error);
                        auto text = world_module::decode_string_field(c);
                        if (!text) return undecodable(text.error());
                        return SpacetimeClientError::procedure(*text);
                    } else if constexpr (std::is_same_v<O, dbclient::ReducerInternalError>) {
                        return SpacetimeClientError::sdk(outcome.message);
                    } else {
                        return std::monostate{};
                    }
                },
                r->result));
        });
    auto done = await_sdk_reply<std::monostate>(name, reply, client, limits);
    if (!done) return done.error();
    return {};
}

vorn::Result<void, SpacetimeClientError> populate_world_acl_for_caller(
    const SpacetimeClient& client, const std::string& world_guid, const std::string& jwt,
    ReplyLimits limits) {
    dbclient::Writer w;
    dbclient::write_string(w, world_guid);
    dbclient::write_string(w, jwt);
    auto done = call_and_wait<std::monostate>(
        client, "populate_world_acl_for_caller", std::move(w.bytes),
        [](const vorn::Result<dbclient::ProcedureResult>& r)
            -> vorn::Result<std::monostate, SpacetimeClientError> {
            auto unit = unit_outcome(r);
            if (!unit) return unit.error();
            return std::monostate{};
        },
        limits);
    if (!done) return std::move(done.error());
    return {};
}

std::string world_create_answer(const SpacetimeClient& client, const WorldCreateRequest& request,
                                ReplyLimits limits) {
    dbclient::Writer w;
    for (const std::string* s :
         {&request.jwt, &request.name, &request.title, &request.visibility, &request.org})
        dbclient::write_string(w, *s);
    auto created = call_and_wait<WorldCreateResult>(
        client, "request_create_world", std::move(w.bytes), decode_world_create_reply, limits);
    if (!created) {
        const std::string e = created.error().display();
        VORN_ERROR("world.create({}): {}", request.name, e);
        return "ERR:" + e;
    }
    auto acl = populate_world_acl_for_caller(client, created->world_guid, request.jwt, limits);
    if (!acl) {
        const std::string e = acl.error().display();
        VORN_WARN(
            "world.create({}): PD acked the create but populate_world_acl_for_caller failed: "
            "{}. Subsequent pd.add/commit on this world may fail until the webhook lands.",
            request.name, e);
        return "ERR:world " + created->world_guid + " created in PD but ACL populate failed: " + e;
    }
    VORN_INFO("world.create({}): success — guid={} owner={} visibility={}", request.name,
              created->world_guid, created->owner, created->visibility);
    return created->world_guid;
}

std::string establish_write_access_answer(const SpacetimeClient& client,
                                          const std::string& world_guid, const std::string& jwt,
                                          ReplyLimits limits) {
    auto acl = populate_world_acl_for_caller(client, world_guid, jwt, limits);
    if (!acl) {
        const std::string e = acl.error().display();
        VORN_WARN("[world.establishWriteAccess] populate_world_acl_for_caller({}) failed: {}",
                  world_guid, e);
        record_world_authorization_failure(world_guid, AuthorizeStage::PopulateAcl, e);
        return "ERR:" + e;
    }
    VORN_INFO("[world.establishWriteAccess] populate_world_acl_for_caller({}) ok", world_guid);
    clear_world_authorization(world_guid);
    return "ok";
}

const char* authorize_stage_name(AuthorizeStage stage) {
    switch (stage) {
        case AuthorizeStage::NoClient:
            return "no spacetime client";
        case AuthorizeStage::NotConnected:
            return "not connected";
        case AuthorizeStage::TaskNotStarted:
            return "authorize task could not start";
        case AuthorizeStage::PopulateAcl:
            return "populate_world_acl_for_caller";
    }
    return "unknown";
}

WorldAuthorizationRecord world_authorization_record() {
    std::lock_guard lock(record_mutex());
    return record();
}

void begin_world_authorization(const std::string& world_guid) {
    std::lock_guard lock(record_mutex());
    WorldAuthorizationRecord& r = record();
    if (r.world_guid == world_guid) {
        if (r.attempts < std::numeric_limits<std::uint32_t>::max()) ++r.attempts;
    } else {
        r.world_guid = world_guid;
        r.attempts = 1;
    }
    r.message.reset();
}

void record_world_authorization_failure(const std::string& world_guid, AuthorizeStage stage,
                                        std::string message) {
    std::lock_guard lock(record_mutex());
    WorldAuthorizationRecord& r = record();
    r.attempts = r.world_guid == world_guid ? std::max<std::uint32_t>(r.attempts, 1) : 1;
    r.world_guid = world_guid;
    r.stage = stage;
    r.message = std::move(message);
}

void clear_world_authorization(const std::string& world_guid) {
    std::lock_guard lock(record_mutex());
    if (record().world_guid == world_guid) record() = WorldAuthorizationRecord{};
}

}  // namespace vorn::live_session

// The module's session procedures: world creation and write access, checked against the
// online service's tokens.
#include "service.hpp"

namespace dbclient::standin {

namespace {

// A refusal is still a successful procedure return: the error text travels inside the encoded
// result value. A handler that returned a failed `vorn::Result` would report an internal error
// instead.
Bytes session_refused(const std::string& error) {
    Writer w;
    write_result_tag(w, false);
    write_string(w, error);
    return std::move(w.bytes);
}

// Reads on without checking each string, so the list holds `count` entries even after a decoding
// failure. Callers must therefore test `error` before using any entry; it is left untouched on
// success.
std::vector<std::string> string_args(ByteView args, std::size_t count, std::string& error) {
    Reader r(args);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(read_string(r));
    read_end(r, "arguments");
    if (!r.ok()) error = "malformed arguments: " + to_string(*r.error());
    return out;
}

}  // namespace

// Both handlers capture `service` by reference to check tokens, so it must outlive every call to
// them.
void add_session_calls(Service& service) {
    service.add_procedure(
        "request_create_world", [&service](CallContext& ctx) -> vorn::Result<Bytes> {
            std::string error;
            auto a = string_args(ctx.args, 5, error);  // jwt, name, title, visibility, org
            if (!error.empty()) return session_refused(error);
            // Checked before the database is touched, so a refused token uses up no row id.
            auto user = service.jwt_subject(a[0]);
            if (!user) return session_refused("unauthorized: " + user.error());
            const std::uint64_t n = ctx.db.next_id("world_meta_mirror");
            // Zero-pads the counter to the 12 digits of the last group: 7 gives
            // 00000000-0000-4000-8000-000000000007.
            const std::string guid = "00000000-0000-4000-8000-" +
                                     std::string(12 - std::to_string(n).size(), '0') +
                                     std::to_string(n);
            auto added =
                ctx.db.insert("world_meta_mirror", {guid, *user, a[3], ctx.now_micros, true});
            if (!added) return session_refused(added.error());
            Writer w;
            write_result_tag(w, true);
            // The record's fields are written back to back without names, so this order must match
            // what the client decodes: guid, owner, name, visibility.
            for (const std::string& s : {guid, *user, a[1], a[3]})
                write_string(w, s);
            return std::move(w.bytes);
        });
    service.add_procedure(
        "populate_world_acl_for_caller", [&service](CallContext& ctx) -> vorn::Result<Bytes> {
            std::string error;
            auto a = string_args(ctx.args, 2, error);  // world_guid, jwt
            if (!error.empty()) return session_refused(error);
            auto user = service.jwt_subject(a[1]);
            if (!user) return session_refused("unauthorized: " + user.error());
            auto meta = ctx.db.find("world_meta_mirror", "world_guid", a[0]);
            if (!meta) return session_refused("unknown world " + a[0]);
            // Column 1 is the user stored by request_create_world. If u1 created the world, u1
            // becomes "owner" and u2 "writer".
            const std::string role =
                std::get<std::string>((*meta)[1]) == *user ? "owner" : "writer";
            auto added = ctx.db.insert("world_acl_mirror", {ctx.db.next_id("world_acl_mirror"),
                                                            a[0], *user, role, ctx.now_micros});
            if (!added) return session_refused(added.error());
            Writer w;
            // The unit value takes no bytes, so the tag is the whole reply.
            write_result_tag(w, true);
            return std::move(w.bytes);
        });
}

}  // namespace dbclient::standin

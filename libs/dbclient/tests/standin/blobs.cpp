// The module's blob procedures, over the stand-in's blob storage.
#include "service.hpp"

namespace dbclient::standin {

namespace {

// Written into the result beside each URL, for uploads and downloads alike.
constexpr std::uint64_t url_lifetime_seconds = 3600;

// The argument record that request_blob_upload_url and finalize_blob share; the fields are decoded
// in this order.
struct BlobArgs {
    std::string world_guid;
    std::string sha_256;
    std::uint64_t size_bytes = 0;
    std::string content_type;
};

// The reads run without a check between them. The single r.ok() after read_end covers them all, so
// no field may be used before it.
vorn::Result<BlobArgs> blob_args(ByteView args) {
    Reader r(args);
    BlobArgs out;
    out.world_guid = read_string(r);
    out.sha_256 = read_string(r);
    out.size_bytes = read_u64(r);
    out.content_type = read_string(r);
    read_end(r, "arguments");
    if (!r.ok()) return vorn::make_error("malformed arguments: " + to_string(*r.error()));
    return out;
}

// A refusal is a normal result of the procedure: bytes with a false tag and the message. The
// callers therefore return it as a value, not as an error of their Result.
Bytes refused(const std::string& error) {
    Writer w;
    write_result_tag(w, false);
    write_string(w, error);
    // The move is needed because bytes is a member of the local and would otherwise be copied.
    return std::move(w.bytes);
}

// The digest is appended directly, so blob_base has to end with its own separator. Uploads and
// downloads get the same URL.
Bytes blob_url_result(const CallContext& ctx, const std::string& digest) {
    Writer w;
    write_result_tag(w, true);
    write_string(w, ctx.blob_base + digest);
    write_u64(w, url_lifetime_seconds);
    return std::move(w.bytes);
}

}  // namespace

void add_blob_calls(Service& service) {
    service.add_procedure("request_blob_upload_url", [](CallContext& ctx) -> vorn::Result<Bytes> {
        auto args = blob_args(ctx.args);
        if (!args) return refused(args.error());
        if (!is_digest(args->sha_256)) return refused("sha_256 must be 64 lower-case hex digits");
        return blob_url_result(ctx, args->sha_256);
    });
    service.add_procedure("finalize_blob", [](CallContext& ctx) -> vorn::Result<Bytes> {
        auto args = blob_args(ctx.args);
        if (!args) return refused(args.error());
        // The form of the digest needs no check here: a malformed one either has no stored bytes
        // or fails the comparison of hashes.
        auto stored = ctx.bucket->find(args->sha_256);
        if (stored == ctx.bucket->end())
            return refused("blob " + args->sha_256 + " was not uploaded");
        // The key a blob is stored under says nothing about its content, so the bytes are hashed
        // again before a row vouches for them.
        std::string hashed = sha256_hex(stored->second);
        if (hashed != args->sha_256) {
            return refused("checksum mismatch on " + args->sha_256 + ": bytes hashed to " + hashed);
        }
        if (stored->second.size() != args->size_bytes) {
            return refused("size mismatch on " + args->sha_256 + ": " +
                           std::to_string(stored->second.size()) + " bytes stored, " +
                           std::to_string(args->size_bytes) + " declared");
        }
        // An upsert, so that finalizing the same blob again replaces its row instead of failing as
        // a duplicate.
        auto recorded =
            ctx.db.upsert("blob_records", Row{args->sha_256, args->size_bytes, args->content_type,
                                              false, std::uint64_t{1}, ctx.now_micros});
        if (!recorded) return refused(recorded.error());
        Writer w;
        write_result_tag(w, true);
        return std::move(w.bytes);
    });
    service.add_procedure("get_blob_url", [](CallContext& ctx) -> vorn::Result<Bytes> {
        Reader r(ctx.args);
        read_string(r);  // the scope: every blob of the stand-in is in one
        std::string digest = read_string(r);
        read_end(r, "arguments");
        if (!r.ok()) return refused("malformed arguments: " + to_string(*r.error()));
        // Looks in the table and not in the bucket: a blob that was uploaded but not finalized has
        // no URL yet.
        if (!ctx.db.find("blob_records", "sha_256", digest)) return refused("no blob " + digest);
        return blob_url_result(ctx, digest);
    });
}

}  // namespace dbclient::standin

#pragma once
// The IDE server's socket-free parts: reading and routing its one request per connection, the
// event-stream framing, the table of attached sessions and their outgoing queues, the JSON-RPC
// methods an attached coding agent calls, and the push of analyzer findings. The engine's
// connection tasks only move bytes between these and the sockets.

#include "vorn_mcp/jsonrpc_endpoint.hpp"
#include "vorn_mcp/tool_registry.hpp"

#include <vorn_analyzer/diagnostic.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::mcp {

// ---- One request ------------------------------------------------------------------------------

struct IdeHttpRequest {
    std::string method;  // empty when the request line lacks it
    std::string path;    // the target before its first "?", not decoded
    std::string query;   // after the first "?", not decoded
    std::uint64_t content_length = 0;
    std::optional<std::string> auth_token;  // as the client presented it
};

// Never fails: a request line of fewer than two words leaves method or path empty.
IdeHttpRequest parse_ide_request_head(std::string_view head);

enum class IdeRoute { EventStream, PostedMessage, Preflight, NotFound };
IdeRoute route_ide_request(const IdeHttpRequest& request);

// The stream and message routes admit only the lockfile's token, compared in constant time.
bool ide_request_authorized(const IdeHttpRequest& request, std::string_view token);

inline constexpr std::string_view kIdeNoContentReply =
    "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kIdeNotFoundReply =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kIdeUnauthorizedReply =
    "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kIdePayloadTooLargeReply =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kIdeAcceptedReply =
    "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kIdeStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
    "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n";
inline constexpr std::string_view kIdeStreamEnd = "0\r\n\r\n";

// A stream with nothing to say sends a keep-alive this long after its last event.
inline constexpr std::chrono::seconds kSseKeepAlive{15};

// ---- Event-stream framing ---------------------------------------------------------------------

// One chunk of the chunked encoding; nothing for an empty payload, which would end the stream.
std::string sse_chunk(std::string_view payload);
std::string ide_endpoint_event(std::string_view session_id);
std::string ide_message_event(std::string_view text);
inline constexpr std::string_view kIdeKeepAliveEvent = ": keep-alive\n\n";

// The value of the first "sessionId=" part of the query (not decoded); empty when none.
std::string ide_session_id_from_query(std::string_view query);

// ---- Sessions ----------------------------------------------------------------------------------

// The texts waiting for one session's stream. Putting one in never waits; once the stream has
// ended the queue is closed and takes nothing more.
class IdeSessionQueue {
  public:
    bool push(std::string text);
    // The next text, or none when `timeout` passed first or the queue was closed.
    std::optional<std::string> pop_for(std::chrono::milliseconds timeout);
    void close();
    bool closed() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> texts_;
    bool closed_ = false;
};

// Attached sessions by id. The lock is held for one insert, look-up, removal or visit, never
// while a text is written to a connection.
class IdeSessionTable {
  public:
    // An entry under the same id is replaced, and its queue closed.
    void insert(const std::string& id, std::shared_ptr<IdeSessionQueue> queue);
    std::shared_ptr<IdeSessionQueue> find(const std::string& id) const;
    // Removes the entry only while it is still this queue's.
    void remove(const std::string& id, const std::shared_ptr<IdeSessionQueue>& queue);
    std::size_t size() const;
    // A copy of the text into every session's queue, in the table's order; closed ones skipped.
    void broadcast(const std::string& text) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<IdeSessionQueue>> sessions_;
};

// The process's table, set once when the IDE server starts; later tables are not taken.
void set_ide_session_table(std::shared_ptr<IdeSessionTable> table);
std::shared_ptr<IdeSessionTable> ide_session_table();
// Hands the text to every attached session; nothing when the IDE server never started.
void broadcast_to_ide_sessions(const std::string& text);

// ---- Methods of an attached agent -------------------------------------------------------------

// What the methods read of the world: bytes already in memory, directory listings, and the
// analyzer's findings for one source (none while the analyzer cannot answer).
struct IdeWorldAccess {
    std::function<std::optional<std::string>(const std::string& path)> try_read;
    std::function<std::optional<std::vector<McpDirectoryEntry>>(const std::string& path)> list;
    std::function<std::optional<std::vector<analyzer::Diagnostic>>(const std::string& path,
                                                                   const std::string& text)>
        diagnose;
};

inline constexpr char kIdeProtocolVersion[] = "2025-11-25";
inline constexpr std::size_t kMaxDiagnosticFiles = 200;
inline constexpr int kMaxSourceWalkDepth = 24;

// The response to one posted JSON-RPC message, or none when no answer is due. A tool call runs
// through the registry and waits for it; without a registry executeCode says so.
std::optional<std::string> handle_ide_rpc(std::string_view body, const IdeWorldAccess& world,
                                          const ToolRegistry* registry);

// The world's Luau sources under "/vorn/source" in walk order, the mounted libraries left out;
// at most 200 (with a WARN record naming how many there were).
std::vector<std::string> collect_source_files(const IdeWorldAccess& world);

// The findings as the JSON array of LSP diagnostics, in order.
std::string diagnostics_to_lsp(const std::vector<analyzer::Diagnostic>& diagnostics);

// ---- The push of findings ---------------------------------------------------------------------

// Remembers what was sent per file, so a scan sends only files whose text changed and
// withdraws files that vanished or fell out of the list.
class IdeDiagnosticsPublisher {
  public:
    void scan(const IdeWorldAccess& world, const std::function<void(const std::string&)>& send);

  private:
    std::unordered_map<std::string, std::uint64_t> published_;
};

}  // namespace vorn::mcp

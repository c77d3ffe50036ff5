// The host interfaces of the plugin world: logging, tools, storage, completions, the world's
// files and audio output. Every function checks what the plugin passed before using it and
// answers a failing service with text; none traps the plugin for a service's failure.

#include "host_types.hpp"
#include "vorn_plugin/host.hpp"
#include "watchdog.hpp"

#include <vorn_log/log.hpp>
#include <vorn_mcp/tool_registry.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

namespace vorn::plugin {
namespace detail {

using wasm::CKind;
using wasm::CType;
using wasm::CTypeRef;
using wasm::Val;

// The set is built on the first call and kept for the whole run, so the references that the define
// functions take from it never go stale. Initialising a function-local static is guarded by the
// language, so two threads linking plugins at once still get one finished set.
const WorldTypes& world_types() {
    static const WorldTypes types = [] {
        WorldTypes t;
        t.string = CType::prim(CKind::String);
        t.boolean = CType::prim(CKind::Bool);
        t.u8 = CType::prim(CKind::U8);
        t.u32 = CType::prim(CKind::U32);
        t.u64 = CType::prim(CKind::U64);
        t.f32 = CType::prim(CKind::F32);
        // Compound types copy the refs they are given. A member therefore has to be assigned
        // before the type that uses it: t.u8 before t.bytes here, t.return_decl before
        // t.method_decl further down. Put the other way round, the compound type would hold a null
        // ref.
        t.bytes = CType::list(t.u8);
        t.strings = CType::list(t.string);
        // The order carries meaning: define_log casts the position of the case straight to a
        // log::RecordLevel, from trace at 0 to error at 4.
        t.log_level = CType::enum_({"trace", "debug", "info", "warn", "error"});
        t.output_config = CType::record({{"sample-rate", t.u32}, {"channels", t.u8}});
        // The position is the value the host sees: define_audio takes 1, stereo, as the sign for
        // two-channel input.
        t.channel_layout = CType::enum_({"mono", "stereo"});
        // open-stream reads these fields by position and not by name: items[0] is the rate,
        // items[1] the layout, items[2] the optional capacity. Moving a field here means changing
        // those indexes as well.
        t.stream_config = CType::record({{"sample-rate", t.u32},
                                         {"channel-layout", t.channel_layout},
                                         {"ring-capacity-frames", CType::option(t.u32)}});
        t.arg_decl = CType::record({{"name", t.string},
                                    {"arg-type", t.string},
                                    {"description", t.string},
                                    {"optional", t.boolean}});
        t.return_decl = CType::record({{"return-type", t.string}, {"description", t.string}});
        t.method_decl = CType::record({{"name", t.string},
                                       {"signature", t.string},
                                       {"description", t.string},
                                       {"args", CType::list(t.arg_decl)},
                                       {"returns", CType::option(t.return_decl)}});
        t.namespace_decl =
            CType::record({{"name", t.string}, {"methods", CType::list(t.method_decl)}});
        t.manifest = CType::record({{"name", t.string},
                                    {"version", t.string},
                                    {"description", t.string},
                                    {"namespaces", CType::list(t.namespace_decl)}});
        t.call_request =
            CType::record({{"namespace", t.string}, {"method", t.string}, {"args-json", t.string}});
        t.call_response =
            CType::record({{"value-json", t.string}, {"error", CType::option(t.string)}});
        t.plugin_event = CType::record(
            {{"namespace", t.string}, {"event-type", t.string}, {"payload-json", t.string}});
        t.tick_result = CType::record({{"events", CType::list(t.plugin_event)}});
        // A stream type names its element in elem, so it is filled in as a plain value first and
        // then copied into a shared const object like the other types.
        CType stream{CKind::Stream};
        stream.elem = t.f32;
        t.f32_stream = std::make_shared<const CType>(stream);
        return t;
    }();
    return types;
}

}  // namespace detail

namespace {

using detail::world_types;
using wasm::CType;
using wasm::CTypeRef;
using wasm::HostStarted;
using wasm::Val;
using Vals = std::vector<Val>;

// These strings are the full instance names the functions are defined under, version included. A
// plugin's import has to match them, so changing one cuts off plugins built against the old name.
constexpr const char* kTypes = "vorn:plugin/types@0.1.0";
constexpr const char* kLog = "vorn:plugin/vorn-log@0.1.0";
constexpr const char* kTools = "vorn:plugin/vorn-tools@0.1.0";
constexpr const char* kStorage = "vorn:plugin/vorn-storage@0.1.0";
constexpr const char* kLlm = "vorn:plugin/vorn-llm@0.1.0";
constexpr const char* kVfs = "vorn:plugin/vorn-vfs@0.1.0";

// A plugin's log message is kept to one line of bounded length: it cannot forge records.
constexpr size_t kMaxLogMessage = 16 * 1024;

// Control characters become visible escapes, except tab, which stays: a line feed turns into the
// two characters \n and an escape byte into \x1b. Bytes from 0x80 up pass through unchanged, which
// keeps UTF-8 text readable.
std::string one_line(const std::string& message) {
    std::string out;
    out.reserve(std::min(message.size(), kMaxLogMessage));
    // The loop variable has to be unsigned: as a signed char, a byte from 0x80 up would be
    // negative, count as less than 0x20 and be escaped.
    for (unsigned char c : message) {
        // The check measures the output and not the input, since escapes grow the text. It runs
        // before each character, so a message of exactly 16384 plain characters gets no dots, and
        // a four-character escape begun at 16383 can carry the text to 16387 before they are
        // added.
        if (out.size() >= kMaxLogMessage) {
            out += "...";
            break;
        }
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 && c != '\t')
            out += fmt::format("\\x{:02x}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

Val ok_text(std::string s) {
    return Val::ok(Val::string(std::move(s)));
}
Val err_text(std::string s) {
    return Val::error(Val::string(std::move(s)));
}
// Answers a call on the spot: the results are set and there is no poll. off_thread returns the
// opposite shape, a poll and no results yet. A function without a result type passes an empty
// list.
Result<HostStarted> host_functions_now(Vals results) {
    return HostStarted{std::move(results), {}, {}};
}

// Runs blocking work (a tool, a completion) on a thread of its own while the plugin's event
// loop goes on; the plugin's call waits for it like for any host call, its deadline standing
// still meanwhile. A call that the deadline's cap ends leaves the thread to finish alone.
template <class F>
Result<HostStarted> off_thread(F work) {
    // The meeting point of the worker thread and the poll. An empty results means the work is
    // still running; an engaged but empty list means it has ended with nothing to hand over.
    struct Slot {
        std::mutex mutex;
        std::optional<Vals> results;
    };
    // The thread and the poll each hold a share, so whichever ends last frees the slot. A call
    // that is given up while the work runs leaves the thread a valid place to write to.
    auto slot = std::make_shared<Slot>();
    // The guard is fetched on the calling thread and handed to the worker. The pause comes before
    // the thread starts: otherwise very quick work could resume the deadline before it was paused
    // and leave it standing still.
    auto deadline = detail::DeadlineGuard::current();
    if (deadline) deadline->pause();
    // The thread is detached and may outlive the call, so work must own what it uses. The callers
    // capture strings and service handles by value, never the argument list or the plugin state.
    std::thread([slot, deadline, work = std::move(work)]() mutable {
        Vals results = work();
        {
            std::lock_guard lock(slot->mutex);
            slot->results = std::move(results);
        }
        // The resume comes after the results are stored, so once the deadline runs again the next
        // poll already finds the answer.
        if (deadline) deadline->resume();
    }).detach();
    // No value means not finished yet. The results are moved out by the poll that finds them, so a
    // poll that has answered must not be called again for the same call.
    wasm::HostPoll poll = [slot]() -> std::optional<Result<Vals>> {
        std::lock_guard lock(slot->mutex);
        if (!slot->results) return std::nullopt;
        return Result<Vals>(std::move(*slot->results));
    };
    return HostStarted{std::nullopt, std::move(poll), {}};
}

// The first byte where the text stops being UTF-8, if it does.
std::optional<size_t> invalid_utf8_at(const std::vector<uint8_t>& bytes) {
    // Walks the text one sequence at a time, with i on a lead byte at the top of the loop. Each
    // failure returns i, so the position reported is the start of the bad sequence even when a
    // later byte of it is at fault. Empty input is valid.
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t c = bytes[i];
        // The high bits of the lead byte give the length: 0xxxxxxx is 1, 110 is 2, 1110 is 3,
        // 11110 is 4. A stray continuation byte such as 0x80, or 0xff, gives 0 and is refused.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is checked against the end before the bytes are read, so a sequence cut off
        // by the end of the file is refused without reading past it.
        if (n == 0 || i + n > bytes.size()) return i;
        // The mask strips the length bits from the lead byte, and each further byte adds six bits.
        // For e2 82 ac, n is 3 and the mask 0x0f: 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 =
        // 8364, which is U+20AC.
        uint32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (size_t k = 1; k < n; k++) {
            if ((bytes[i + k] & 0xc0) != 0x80) return i;
            cp = (cp << 6) | (bytes[i + k] & 0x3f);
        }
        // The smallest code point that needs n bytes, indexed by n. It refuses overlong forms: c0
        // 80 decodes to 0, which is below 0x80.
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // Surrogates and values above U+10FFFF fit the bit pattern but are not characters: f4 90
        // 80 80 decodes to 0x110000 and is refused here.
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return i;
        i += n;
    }
    return std::nullopt;
}

// Carries the linker, the state and the first failure through the define functions, so that these
// can list their functions without checking each one.
struct Definer {
    wasm::Linker& linker;
    PluginHostState& state;
    std::string failure;

    void async(const char* instance, const char* name,
               std::vector<std::pair<std::string, CTypeRef>> params, CTypeRef result,
               wasm::HostAsyncFunc func) {
        // Once a definition has failed, the later ones are skipped, so the error reported is the
        // first and is not overwritten.
        if (!failure.empty()) return;
        auto r = linker.define_async_func(instance, name,
                                          CType::func(std::move(params), std::move(result), true),
                                          std::move(func));
        if (!r) failure = r.error();
    }
};

// The one function here defined with define_func: it returns its values directly, with no
// HostStarted and no poll, so it does not go through Definer.
void define_log(wasm::Linker& linker, PluginHostState& state, std::string& failure) {
    const auto& t = world_types();
    auto r = linker.define_func(
        kLog, "log", CType::func({{"level", t.log_level}, {"message", t.string}}, nullptr),
        [&state](Vals& a) -> Result<Vals> {
            // The clamp keeps a number beyond the last case inside the enum; it would count as
            // error.
            auto level = static_cast<log::RecordLevel>(std::min<uint64_t>(a[0].num, 4));
            // The level is tested first, so a message that is filtered out costs no escaping or
            // formatting.
            if (log::record_passes(level, "UNKNOWN"))
                log::write_record(level, "UNKNOWN",
                                  fmt::format("[plugin:{}] {}", state.name, one_line(a[1].str)));
            return Vals{};
        });
    if (!r) failure = r.error();
}

void define_tools(Definer& d) {
    const auto& t = world_types();
    // The lambdas capture the PluginHostState this refers to and not the Definer, which is gone
    // once link_plugin_imports returns. The state must therefore outlive every call made through
    // the linker.
    auto& state = d.state;
    auto result = CType::result(t.string, t.string);
    d.async(kTools, "list-tools", {}, result, [&state](Vals&) -> Result<HostStarted> {
        // The service is looked up on each call, so one set or removed after linking takes effect
        // at the next call.
        auto tools = state.services.tools;
        if (!tools) return host_functions_now({err_text("MCP server not available")});
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& info : tools->list()) {
            nlohmann::ordered_json schema = nlohmann::ordered_json::parse(
                info.input_schema, nullptr, /*allow_exceptions=*/false);
            // A tool whose schema is not valid JSON stays in the list with a null schema, so one
            // bad entry does not cost the plugin the others.
            if (schema.is_discarded()) schema = nullptr;
            list.push_back(
                {{"name", info.name}, {"description", info.description}, {"inputSchema", schema}});
        }
        // dump throws when a name or description is not valid UTF-8. The text then keeps this
        // value and the plugin gets an empty list, not an error.
        std::string text = "[]";
        try {
            text = list.dump();
        } catch (const nlohmann::json::exception&) {
        }
        return host_functions_now({ok_text(std::move(text))});
    });
    d.async(
        kTools, "call-tool", {{"name", t.string}, {"args-json", t.string}}, result,
        [&state](Vals& a) -> Result<HostStarted> {
            auto tools = state.services.tools;
            if (!tools) return host_functions_now({err_text("MCP server not available")});
            // Parsed before the thread is started, so malformed arguments are answered at once and
            // never reach a tool.
            nlohmann::json args;
            try {
                args = nlohmann::json::parse(a[1].str);
            } catch (const nlohmann::json::exception& e) {
                return host_functions_now(
                    {err_text(fmt::format("Invalid tool arguments JSON: {}", e.what()))});
            }
            return off_thread([tools, name = a[0].str, args = std::move(args)] {
                mcp::ToolResult r = tools->call(name, args);
                // Content that parses as JSON is embedded as JSON, anything else as a string:
                // {"a":1} arrives as an object, 42 as a number and the bare word done as "done".
                nlohmann::json content =
                    nlohmann::json::parse(r.content, nullptr, /*allow_exceptions=*/false);
                if (content.is_discarded()) content = r.content;
                try {
                    // A tool that reports failure still answers ok, with isError true inside the
                    // text. The error case of the result is kept for a missing service, bad
                    // arguments and output that cannot be serialised.
                    nlohmann::json out = {{"content", content}, {"isError", r.is_error}};
                    return Vals{ok_text(out.dump())};
                } catch (const nlohmann::json::exception& e) {
                    return Vals{err_text(fmt::format("Serialization: {}", e.what()))};
                }
            });
        });
}

void define_storage(Definer& d) {
    const auto& t = world_types();
    auto& state = d.state;
    d.async(kStorage, "get", {{"key", t.string}}, CType::option(t.string),
            [&state](Vals& a) -> Result<HostStarted> {
                // An absent key gives none while a stored empty string gives some, so the plugin
                // can tell the two apart.
                auto found = state.storage.find(a[0].str);
                return host_functions_now({found == state.storage.end()
                                               ? Val::none()
                                               : Val::some(Val::string(found->second))});
            });
    d.async(kStorage, "set", {{"key", t.string}, {"value", t.string}}, nullptr,
            [&state](Vals& a) -> Result<HostStarted> {
                state.storage[a[0].str] = std::move(a[1].str);
                return host_functions_now({});
            });
    d.async(kStorage, "delete", {{"key", t.string}}, nullptr,
            [&state](Vals& a) -> Result<HostStarted> {
                state.storage.erase(a[0].str);
                return host_functions_now({});
            });
    d.async(kStorage, "list-keys", {{"prefix", CType::option(t.string)}}, t.strings,
            [&state](Vals& a) -> Result<HostStarted> {
                std::optional<std::string> prefix;
                // num tells whether the option is present, and items[0] may be read only then. No
                // prefix and an empty prefix both list all the keys.
                if (a[0].num) prefix = a[0].items[0].str;
                Vals keys;
                for (const auto& [key, value] : state.storage)
                    if (!prefix || key.starts_with(*prefix)) keys.push_back(Val::string(key));
                return host_functions_now({Val::list(std::move(keys))});
            });
}

// An open stream lives in state.llm_streams under its handle, except while a poll waits for its
// next event: the poll takes the entry out and puts it back. cancel-stream relies on this to tell
// an idle stream from a busy one.
void define_llm(Definer& d) {
    const auto& t = world_types();
    auto& state = d.state;
    auto params = std::vector<std::pair<std::string, CTypeRef>>{
        {"messages-json", t.string}, {"tools-json", CType::option(t.string)}};
    auto tools_of = [](const Val& v) {
        return v.num ? std::optional<std::string>(v.items[0].str) : std::nullopt;
    };
    d.async(kLlm, "complete", params, CType::result(t.string, t.string),
            [&state, tools_of](Vals& a) -> Result<HostStarted> {
                auto llm = state.services.llm;
                if (!llm) return host_functions_now({err_text("LLM provider not configured")});
                return off_thread([llm, messages = a[0].str, tools = tools_of(a[1])] {
                    auto r = llm->complete(messages, tools);
                    return Vals{r ? ok_text(*r) : err_text(r.error())};
                });
            });
    d.async(kLlm, "complete-stream", params, CType::result(t.u64, t.string),
            [&state, tools_of](Vals& a) -> Result<HostStarted> {
                auto llm = state.services.llm;
                if (!llm) return host_functions_now({err_text("LLM provider not configured")});
                // A cell shared by the worker, which fills it, and the poll, which empties it. The
                // worker writes it before off_thread stores the results under its mutex, so a poll
                // that sees the work done also sees the stream.
                auto opened = std::make_shared<std::shared_ptr<LlmProvider::Stream>>();
                auto work = off_thread([llm, opened, messages = a[0].str, tools = tools_of(a[1])] {
                    auto r = llm->complete_stream(messages, tools);
                    if (!r) return Vals{err_text(r.error())};
                    *opened = std::move(*r);
                    // Only marks the work as finished; the poll below replaces the empty list with
                    // the handle.
                    return Vals{};
                });
                if (!work) return work;
                // the handle is taken once the stream is open, on the plugin's own thread
                auto poll = std::move(work->poll);
                work->poll = [poll, opened, &state]() -> std::optional<Result<Vals>> {
                    auto done = poll();
                    // Passes on both "not yet" and a failed opening: in the second case the cell
                    // is still empty and done already holds the error text.
                    if (!done || !*opened) return done;
                    // Handles only count up and are not given out twice, which lets cancel-stream
                    // recognise one that was given out by comparing it with next_llm_stream.
                    const uint64_t handle = state.next_llm_stream++;
                    state.llm_streams[handle] = {std::move(*opened), false};
                    return Result<Vals>(Vals{Val::ok(Val::u64(handle))});
                };
                return work;
            });
    d.async(kLlm, "poll-stream", {{"handle", t.u64}},
            CType::result(CType::option(t.string), t.string),
            [&state](Vals& a) -> Result<HostStarted> {
                const uint64_t handle = a[0].num;
                auto found = state.llm_streams.find(handle);
                if (found == state.llm_streams.end())
                    return host_functions_now(
                        {err_text(fmt::format("No active stream with handle {}", handle))});
                // The entry leaves the map while its event is awaited. A second poll of the same
                // handle in that time gets the error above, so two threads never call next on one
                // stream.
                auto entry = std::move(found->second);
                state.llm_streams.erase(found);
                // The end is told once and then forgotten. After a last event, the next poll
                // answers none and drops the entry, and the one after that gets the "No active
                // stream" error.
                if (entry.finished) return host_functions_now({Val::ok(Val::none())});
                auto event = std::make_shared<std::optional<llm::AgentStreamEvent>>();
                auto work = off_thread([stream = entry.stream, event] {
                    *event = stream->next();
                    return Vals{};
                });
                if (!work) return work;
                // The plain poll is moved out first because the new one takes its place in work
                // and calls it.
                auto poll = std::move(work->poll);
                work->poll = [poll, event, entry, handle,
                              &state]() mutable -> std::optional<Result<Vals>> {
                    auto done = poll();
                    if (!done) return done;
                    // cancelled while it waited: the stream goes, its event with it
                    if (state.llm_cancelled.erase(handle) > 0) {
                        // The mark was used up by the erase in the condition, and the entry is not
                        // put back, so later polls of this handle find no stream.
                        entry.stream.reset();
                        return Result<Vals>(Vals{Val::ok(Val::none())});
                    }
                    Val result = Val::none();
                    // No event at all means the stream has run dry: the plugin gets none and the
                    // entry counts as finished, just as after an event that ends the stream.
                    if (*event) {
                        result = Val::some(Val::string(llm::event_json(**event)));
                        entry.finished = (*event)->ends_stream();
                    } else {
                        entry.finished = true;
                    }
                    // Put back under the same handle even when finished, so that the next poll can
                    // answer none and not an error.
                    state.llm_streams[handle] = std::move(entry);
                    return Result<Vals>(Vals{Val::ok(std::move(result))});
                };
                return work;
            });
    d.async(kLlm, "cancel-stream", {{"handle", t.u64}}, nullptr,
            [&state](Vals& a) -> Result<HostStarted> {
                // An idle stream is in the map and is dropped at once. One with a poll waiting is
                // not, so its handle is marked and the poll discards the stream when next returns;
                // the wait itself is not cut short.
                const uint64_t handle = a[0].num;
                // a handle never given out is not remembered: the set stays as small as the
                // streams the plugin opened
                if (state.llm_streams.erase(handle) == 0 && handle > 0 &&
                    handle < state.next_llm_stream)
                    state.llm_cancelled.insert(handle);
                return host_functions_now({});
            });
}

// These functions do their file work within the call and answer at once, without off_thread, so
// the plugin's event loop stands still until the file system returns.
void define_vfs(Definer& d) {
    const auto& t = world_types();
    auto& state = d.state;
    auto text_result = CType::result(t.string, t.string);
    auto unit_result = CType::result(nullptr, t.string);
    auto path = std::vector<std::pair<std::string, CTypeRef>>{{"path", t.string}};
    // Shared by both read functions, which hold copies of it. Its errors already carry their
    // prefix, so the callers pass the text on unchanged.
    auto read = [&state](const std::string& p) -> Result<std::vector<uint8_t>> {
        auto vfs = state.services.vfs;
        if (!vfs) return make_error("VFS not available");
        auto r = vfs->read(p);
        if (!r) return make_error("VFS read: " + r.error().message);
        return std::move(*r);
    };
    // Turns a status into a result without a value: a bare ok, or the prefix followed by the
    // service's message.
    auto unit = [](const vfs::VfsStatus& s, const char* prefix) {
        return s ? Val::ok() : err_text(prefix + s.error().message);
    };
    d.async(kVfs, "read-file", path, text_result, [read](Vals& a) -> Result<HostStarted> {
        auto bytes = read(a[0].str);
        if (!bytes) return host_functions_now({err_text(bytes.error())});
        // The result is a string and must be UTF-8, so other files are refused with the position:
        // the bytes 61 ff give byte 1 of 2. read-file-bytes returns such files as they are.
        if (auto at = invalid_utf8_at(*bytes))
            return host_functions_now({err_text(fmt::format(
                "UTF-8 decode: invalid utf-8 sequence at byte {} of {}", *at, bytes->size()))});
        return host_functions_now({ok_text(std::string(bytes->begin(), bytes->end()))});
    });
    d.async(kVfs, "read-file-bytes", path, CType::result(t.bytes, t.string),
            [read](Vals& a) -> Result<HostStarted> {
                auto bytes = read(a[0].str);
                if (!bytes) return host_functions_now({err_text(bytes.error())});
                // Each byte becomes a Val of its own, so a large file takes many times its size in
                // memory here.
                Vals items;
                items.reserve(bytes->size());
                for (uint8_t b : *bytes)
                    items.push_back(Val{wasm::CKind::U8, b});
                return host_functions_now({Val::ok(Val::list(std::move(items)))});
            });
    d.async(kVfs, "write-file", {{"path", t.string}, {"content", t.string}}, unit_result,
            [&state, unit](Vals& a) -> Result<HostStarted> {
                auto vfs = state.services.vfs;
                if (!vfs) return host_functions_now({err_text("VFS not available")});
                std::vector<uint8_t> bytes(a[1].str.begin(), a[1].str.end());
                return host_functions_now({unit(vfs->write(a[0].str, bytes), "VFS write: ")});
            });
    d.async(kVfs, "write-file-bytes", {{"path", t.string}, {"content", t.bytes}}, unit_result,
            [&state, unit](Vals& a) -> Result<HostStarted> {
                auto vfs = state.services.vfs;
                if (!vfs) return host_functions_now({err_text("VFS not available")});
                std::vector<uint8_t> bytes;
                // The element type is u8, so each num fits in a byte and the cast below loses
                // nothing.
                bytes.reserve(a[1].items.size());
                for (const Val& b : a[1].items)
                    bytes.push_back(static_cast<uint8_t>(b.num));
                return host_functions_now({unit(vfs->write(a[0].str, bytes), "VFS write: ")});
            });
    d.async(kVfs, "list-dir", path, CType::result(t.strings, t.string),
            [&state](Vals& a) -> Result<HostStarted> {
                auto vfs = state.services.vfs;
                if (!vfs) return host_functions_now({err_text("VFS not available")});
                auto names = vfs->list_dir(a[0].str);
                if (!names)
                    return host_functions_now({err_text("VFS list: " + names.error().message)});
                Vals items;
                for (auto& n : *names)
                    items.push_back(Val::string(std::move(n)));
                return host_functions_now({Val::ok(Val::list(std::move(items)))});
            });
    d.async(kVfs, "exists", path, t.boolean, [&state](Vals& a) -> Result<HostStarted> {
        auto vfs = state.services.vfs;
        // The result type has no error case, so a missing file system answers false like a missing
        // file.
        return host_functions_now({Val::boolean(vfs && vfs->exists(a[0].str))});
    });
    d.async(kVfs, "delete-file", path, unit_result, [&state, unit](Vals& a) -> Result<HostStarted> {
        auto vfs = state.services.vfs;
        if (!vfs) return host_functions_now({err_text("VFS not available")});
        // Tested before the removal, so that this call deletes files only and a directory is left
        // alone with an error.
        if (vfs->is_dir(a[0].str))
            return host_functions_now({err_text("VFS delete: " + a[0].str + " is a directory")});
        return host_functions_now({unit(vfs->remove(a[0].str), "VFS delete: ")});
    });
}

}  // namespace

// Fills the linker with all that a plugin may import. It stops at the first failure, but
// definitions made before that are not taken out of the linker again.
Result<void> link_plugin_imports(wasm::Linker& linker, PluginHostState& state,
                                 std::atomic<bool>* interrupt) {
    // The plugin shares the host's standard streams, so what it prints there does not pass through
    // one_line or the log.
    wasm::WasiConfig config = wasm::WasiConfig::inherit_stdio();
    config.interrupt = interrupt;
    auto wasi = wasm::add_wasi(linker, std::move(config));
    if (!wasi) return make_error("Failed to add WASI to linker: " + wasi.error());
    state.wasi = *wasi;

    std::string failure;
    // The types instance gets no functions here; it is defined so that the name exists for a
    // plugin that imports it.
    if (auto r = linker.define_instance(kTypes); !r) failure = r.error();
    if (failure.empty()) define_log(linker, state, failure);
    // Definer takes a copy of failure, so an error from the steps above makes its definitions skip
    // as well. From here on only d.failure is up to date.
    Definer d{linker, state, failure};
    define_tools(d);
    define_storage(d);
    define_llm(d);
    define_vfs(d);
    if (d.failure.empty()) detail::define_audio(linker, state, d.failure);
    if (!d.failure.empty())
        return make_error("Failed to add plugin bindings to linker: " + d.failure);
    return {};
}

}  // namespace vorn::plugin

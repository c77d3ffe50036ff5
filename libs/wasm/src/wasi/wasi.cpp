// WASI 0.2: the host side of the interfaces a component built with the WASI adapter imports.
// Every resource the guest holds (streams, pollables, descriptors, errors) is an entry of one
// table; the guest's handle stands for the entry's number. Nothing of the host is reachable
// unless the config grants it: files only below a preopened directory, resolved by the kernel
// so that neither `..` nor a symbolic link leads out of it.

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <variant>

#include "wasm/wasm.hpp"

namespace wasm {

namespace {

// ---- the resource table ----

struct File {
    int fd = -1;
    explicit File(int f) : fd(f) {}
    File(const File&) = delete;
    ~File() {
        if (fd >= 0) ::close(fd);
    }
};
using FileRef = std::shared_ptr<File>;

// without a file: standard input
struct InputStream {
    FileRef file;
    uint64_t offset = 0;
};
// without a file: standard output or error
enum class Std : uint8_t { Out, Err };
struct OutputStream {
    Std which = Std::Out;
    FileRef file;
    uint64_t offset = 0;
    bool append = false;
};

struct Pollable {
    std::optional<uint64_t> deadline;  // monotonic nanoseconds; none: ready at once
};
struct Descriptor {
    FileRef file;
    bool directory = false;
    uint32_t flags = 0;  // descriptor-flags bits
};
struct DirEntries {
    std::vector<std::pair<uint32_t, std::string>> entries;  // (descriptor-type, name)
    size_t next = 0;
};
struct IoError {
    std::string message;
    std::optional<uint32_t> code;  // filesystem error-code
};
struct Network {};

using Entry =
    std::variant<InputStream, OutputStream, Pollable, Descriptor, DirEntries, IoError, Network>;

}  // namespace

struct WasiContext {
    WasiConfig config;
    std::map<uint32_t, Entry> table;
    uint32_t next = 1;
    size_t stdin_pos = 0;
    std::vector<std::pair<FileRef, std::string>> preopens;

    uint32_t add(Entry e) {
        while (table.count(next) || next == 0)
            next++;
        table.emplace(next, std::move(e));
        return next++;
    }
    template <class T>
    Result<T*> get(uint64_t rep) {
        auto it = table.find(static_cast<uint32_t>(rep));
        if (it == table.end() || !std::holds_alternative<T>(it->second))
            return vorn::make_error("unknown WASI resource " + std::to_string(rep));
        return &std::get<T>(it->second);
    }
    void write_std(Std which, std::string_view bytes) const {
        const auto& sink = which == Std::Out ? config.stdout_write : config.stderr_write;
        if (sink) sink(bytes);
    }
};

WasiConfig WasiConfig::inherit_stdio() {
    WasiConfig c;
    auto to_fd = [](int fd) {
        return [fd](std::string_view bytes) {
            while (!bytes.empty()) {
                ssize_t n = ::write(fd, bytes.data(), bytes.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                bytes.remove_prefix(static_cast<size_t>(n));
            }
        };
    };
    c.stdout_write = to_fd(1);
    c.stderr_write = to_fd(2);
    return c;
}

size_t wasi_resource_count(const WasiContext& wasi) {
    return wasi.table.size();
}

namespace {

// ---- types ----

CTypeRef prim(CKind k) {
    return CType::prim(k);
}
CTypeRef handle(CKind kind, CTypeRef resource) {
    CType t{kind};
    t.elem = std::move(resource);
    return std::make_shared<const CType>(std::move(t));
}
CTypeRef own(CTypeRef r) {
    return handle(CKind::Own, std::move(r));
}
CTypeRef borrow(CTypeRef r) {
    return handle(CKind::Borrow, std::move(r));
}
using Params = std::vector<std::pair<std::string, CTypeRef>>;

// Values
Val own_val(uint32_t rep) {
    return Val{CKind::Own, rep};
}
Val tuple_val(std::vector<Val> items) {
    return Val{CKind::Tuple, 0, 0, {}, std::move(items)};
}
Val u8_list(std::string_view bytes) {
    Val v{CKind::List};
    v.items.reserve(bytes.size());
    for (unsigned char b : bytes)
        v.items.push_back(Val{CKind::U8, b});
    return v;
}
std::string bytes_of(const Val& list) {
    std::string out;
    out.reserve(list.items.size());
    for (const auto& b : list.items)
        out.push_back(static_cast<char>(b.num));
    return out;
}
using Results = Result<std::vector<Val>>;
Results one(Val v) {
    return std::vector<Val>{std::move(v)};
}
Results none() {
    return std::vector<Val>{};
}

uint64_t monotonic_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// filesystem error-code cases, in their order
enum Code : uint32_t {
    kAccess,
    kWouldBlock,
    kAlready,
    kBadDescriptor,
    kBusy,
    kDeadlock,
    kQuota,
    kExist,
    kFileTooLarge,
    kIllegalByteSequence,
    kInProgress,
    kInterrupted,
    kInvalid,
    kIo,
    kIsDirectory,
    kLoop,
    kTooManyLinks,
    kMessageSize,
    kNameTooLong,
    kNoDevice,
    kNoEntry,
    kNoLock,
    kInsufficientMemory,
    kInsufficientSpace,
    kNotDirectory,
    kNotEmpty,
    kNotRecoverable,
    kUnsupported,
    kNoTty,
    kNoSuchDevice,
    kOverflow,
    kNotPermitted,
    kPipe,
    kReadOnly,
    kInvalidSeek,
    kTextFileBusy,
    kCrossDevice,
};
const std::vector<std::string> kErrorCodes = {"access",
                                              "would-block",
                                              "already",
                                              "bad-descriptor",
                                              "busy",
                                              "deadlock",
                                              "quota",
                                              "exist",
                                              "file-too-large",
                                              "illegal-byte-sequence",
                                              "in-progress",
                                              "interrupted",
                                              "invalid",
                                              "io",
                                              "is-directory",
                                              "loop",
                                              "too-many-links",
                                              "message-size",
                                              "name-too-long",
                                              "no-device",
                                              "no-entry",
                                              "no-lock",
                                              "insufficient-memory",
                                              "insufficient-space",
                                              "not-directory",
                                              "not-empty",
                                              "not-recoverable",
                                              "unsupported",
                                              "no-tty",
                                              "no-such-device",
                                              "overflow",
                                              "not-permitted",
                                              "pipe",
                                              "read-only",
                                              "invalid-seek",
                                              "text-file-busy",
                                              "cross-device"};

uint32_t code_of(int e) {
    switch (e) {
        case EACCES:
            return kAccess;
        case EAGAIN:
            return kWouldBlock;
        case EALREADY:
            return kAlready;
        case EBADF:
            return kBadDescriptor;
        case EBUSY:
            return kBusy;
        case EDQUOT:
            return kQuota;
        case EEXIST:
            return kExist;
        case EFBIG:
            return kFileTooLarge;
        case EILSEQ:
            return kIllegalByteSequence;
        case EINTR:
            return kInterrupted;
        case EINVAL:
            return kInvalid;
        case EISDIR:
            return kIsDirectory;
        case ELOOP:
            return kLoop;
        case EMLINK:
            return kTooManyLinks;
        case ENAMETOOLONG:
            return kNameTooLong;
        case ENOENT:
            return kNoEntry;
        case ENOMEM:
            return kInsufficientMemory;
        case ENOSPC:
            return kInsufficientSpace;
        case ENOTDIR:
            return kNotDirectory;
        case ENOTEMPTY:
            return kNotEmpty;
        case EOPNOTSUPP:
            return kUnsupported;
        case ENOTTY:
            return kNoTty;
        case ENXIO:
            return kNoSuchDevice;
        case EOVERFLOW:
            return kOverflow;
        case EPERM:
            return kNotPermitted;
        case EPIPE:
            return kPipe;
        case EROFS:
            return kReadOnly;
        case ESPIPE:
            return kInvalidSeek;
        case ETXTBSY:
            return kTextFileBusy;
        case EXDEV:
            return kCrossDevice;
        default:
            return kIo;
    }
}
Val fs_error(uint32_t code) {
    return Val::error(Val::enum_(code));
}
Val errno_error() {
    return fs_error(code_of(errno));
}

uint32_t type_of_mode(mode_t m) {
    if (S_ISBLK(m)) return 1;
    if (S_ISCHR(m)) return 2;
    if (S_ISDIR(m)) return 3;
    if (S_ISFIFO(m)) return 4;
    if (S_ISLNK(m)) return 5;
    if (S_ISREG(m)) return 6;
    if (S_ISSOCK(m)) return 7;
    return 0;
}

// Opens `path` below the directory `dir`: the kernel refuses absolute paths, `..` above the
// directory and symbolic links that point out of it.
int open_beneath(int dir, const std::string& path, uint64_t flags, uint64_t mode) {
    if (path.find('\0') != std::string::npos) {
        errno = EILSEQ;
        return -1;
    }
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0 && errno == EXDEV) errno = EPERM;  // a path that leads out
        return static_cast<int>(fd);
    }
}

// The directory holding the last component of `path` (opened beneath `dir`) and that
// component, which names an entry of it (never `.` or `..`).
struct Parent {
    int fd = -1;
    std::string name;
    ~Parent() {
        if (fd >= 0) ::close(fd);
    }
};
std::optional<uint32_t> open_parent(int dir, std::string path, Parent& out) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    out.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (out.name.empty() || out.name == "." || out.name == "..") return kInvalid;
    if (path[0] == '/') return kNotPermitted;
    out.fd = open_beneath(dir, parent, O_PATH | O_DIRECTORY, 0);
    if (out.fd < 0) return code_of(errno);
    return std::nullopt;
}

Val stat_val(const struct stat& st) {
    auto ts = [](const timespec& t) {
        return Val::some(Val::record({Val::u64(static_cast<uint64_t>(t.tv_sec)),
                                      Val::u32(static_cast<uint32_t>(t.tv_nsec))}));
    };
    return Val::record({Val::enum_(type_of_mode(st.st_mode)), Val::u64(st.st_nlink),
                        Val::u64(static_cast<uint64_t>(st.st_size)), ts(st.st_atim), ts(st.st_mtim),
                        ts(st.st_ctim)});
}
Val hash_val(const struct stat& st) {
    return Val::record({Val::u64(st.st_ino), Val::u64(st.st_dev)});
}

// The largest single read or write the host takes at once; larger asks are shortened.
constexpr uint64_t kMaxChunk = 1u << 20;

// ---- the linker's definitions ----

class Definer {
  public:
    Definer(Linker& l, std::shared_ptr<WasiContext> w, std::string v)
        : linker_(l), wasi_(std::move(w)), version_(std::move(v)) {}

    std::string name(const std::string& iface) const { return "wasi:" + iface + "@" + version_; }

    Result<CTypeRef> resource(const std::string& iface, const std::string& res) {
        return linker_.define_resource(name(iface), res,
                                       [w = wasi_](uint32_t rep) { w->table.erase(rep); });
    }
    Result<void> type(const std::string& iface, const std::string& n, CTypeRef t) {
        return linker_.define_type(name(iface), n, std::move(t));
    }
    Result<void> func(const std::string& iface, const std::string& n, Params params,
                      CTypeRef result,
                      std::function<Results(WasiContext&, std::vector<Val>&)> body) {
        // the functions keep the context alive: it outlives the linker with the store
        return linker_.define_func(
            name(iface), n, CType::func(std::move(params), std::move(result)),
            [w = wasi_, body = std::move(body)](std::vector<Val>& args) { return body(*w, args); });
    }

  private:
    Linker& linker_;
    std::shared_ptr<WasiContext> wasi_;
    std::string version_;
};

#define TRY(expr)                                                       \
    do {                                                                \
        if (auto r_ = (expr); !r_) return vorn::make_error(r_.error()); \
    } while (0)

// Reads at most `len` bytes of an input stream; an empty read at the end is `closed`.
Results read_input(WasiContext& w, InputStream& in, uint64_t len, bool skip) {
    len = std::min(len, kMaxChunk);
    auto closed = [] { return one(Val::error(Val{CKind::Variant, 1})); };
    std::string got;
    if (!in.file) {
        const std::string& data = w.config.stdin_data;
        if (w.stdin_pos >= data.size()) {
            if (len == 0) return one(Val::ok(skip ? Val::u64(0) : u8_list({})));
            return closed();
        }
        got = data.substr(w.stdin_pos, len);
        w.stdin_pos += got.size();
    } else {
        auto& f = in;
        got.resize(len);
        ssize_t n;
        do
            n = ::pread(f.file->fd, got.data(), len, static_cast<off_t>(f.offset));
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            uint32_t id = w.add(IoError{std::strerror(errno), code_of(errno)});
            return one(Val::error(Val{CKind::Variant, 0, 0, {}, {own_val(id)}}));
        }
        if (n == 0 && len > 0) return closed();
        got.resize(static_cast<size_t>(n));
        f.offset += static_cast<uint64_t>(n);
    }
    return one(Val::ok(skip ? Val::u64(got.size()) : u8_list(got)));
}

Results write_output(WasiContext& w, OutputStream& out, std::string_view bytes) {
    if (!out.file) {
        w.write_std(out.which, bytes);
        return one(Val::ok());
    }
    auto& f = out;
    while (!bytes.empty()) {
        ssize_t n = f.append ? ::write(f.file->fd, bytes.data(), bytes.size())
                             : ::pwrite(f.file->fd, bytes.data(), bytes.size(),
                                        static_cast<off_t>(f.offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            uint32_t id = w.add(IoError{std::strerror(errno), code_of(errno)});
            return one(Val::error(Val{CKind::Variant, 0, 0, {}, {own_val(id)}}));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        f.offset += static_cast<uint64_t>(n);
    }
    return one(Val::ok());
}

// Waits until one of the pollables is ready; the indices of the ready ones.
Result<std::vector<uint32_t>> poll_list(WasiContext& w, const std::vector<uint64_t>& reps) {
    if (reps.empty()) return vorn::make_error("poll: an empty list of pollables");
    std::vector<std::optional<uint64_t>> deadlines;
    for (uint64_t rep : reps) {
        auto p = w.get<Pollable>(rep);
        if (!p) return vorn::make_error(p.error());
        deadlines.push_back((*p)->deadline);
    }
    for (;;) {
        uint64_t now = monotonic_ns();
        std::vector<uint32_t> ready;
        uint64_t earliest = UINT64_MAX;
        for (size_t i = 0; i < deadlines.size(); i++) {
            if (!deadlines[i] || *deadlines[i] <= now)
                ready.push_back(static_cast<uint32_t>(i));
            else
                earliest = std::min(earliest, *deadlines[i]);
        }
        if (!ready.empty()) return ready;
        if (w.config.interrupt && w.config.interrupt->exchange(false))
            return vorn::make_error("interrupted");
        // short sleeps, so that the interrupt flag is seen soon
        uint64_t step = std::min<uint64_t>(earliest - now, 10'000'000);
        std::this_thread::sleep_for(std::chrono::nanoseconds(step));
    }
}

// Sockets are there with all their types, but no network permission is ever granted: creating
// a socket or resolving a name answers `access-denied`, so no socket handle can exist and
// their methods are never reached.
Result<void> define_sockets(Definer& d, const CTypeRef& pollable, const CTypeRef& error,
                            const CTypeRef& input, const CTypeRef& output) {
    auto u8 = prim(CKind::U8), u16 = prim(CKind::U16), u32 = prim(CKind::U32),
         u64 = prim(CKind::U64), boolean = prim(CKind::Bool), str = prim(CKind::String);
    using Types = std::vector<std::pair<std::string, CTypeRef>>;
    auto types = [&](const std::string& iface, const Types& list) -> Result<void> {
        for (const auto& [n, t] : list)
            TRY(d.type(iface, n, t));
        return {};
    };
    const std::string net = "sockets/network";
    auto network_r = d.resource(net, "network");
    if (!network_r) return vorn::make_error(network_r.error());
    CTypeRef network = *network_r;
    auto code = CType::enum_({"unknown",
                              "access-denied",
                              "not-supported",
                              "invalid-argument",
                              "out-of-memory",
                              "timeout",
                              "concurrency-conflict",
                              "not-in-progress",
                              "would-block",
                              "invalid-state",
                              "new-socket-limit",
                              "address-not-bindable",
                              "address-in-use",
                              "remote-unreachable",
                              "connection-refused",
                              "connection-reset",
                              "connection-aborted",
                              "datagram-too-large",
                              "name-unresolvable",
                              "temporary-resolver-failure",
                              "permanent-resolver-failure"});
    constexpr uint32_t kAccessDenied = 1;
    auto family = CType::enum_({"ipv4", "ipv6"});
    auto ipv4 = CType::tuple({u8, u8, u8, u8});
    auto ipv6 = CType::tuple({u16, u16, u16, u16, u16, u16, u16, u16});
    auto ip = CType::variant({{"ipv4", ipv4}, {"ipv6", ipv6}});
    auto v4_socket = CType::record({{"port", u16}, {"address", ipv4}});
    auto v6_socket =
        CType::record({{"port", u16}, {"flow-info", u32}, {"address", ipv6}, {"scope-id", u32}});
    auto socket_address = CType::variant({{"ipv4", v4_socket}, {"ipv6", v6_socket}});
    TRY(types(net, {{"error", error},
                    {"error-code", code},
                    {"ip-address-family", family},
                    {"ipv4-address", ipv4},
                    {"ipv6-address", ipv6},
                    {"ip-address", ip},
                    {"ipv4-socket-address", v4_socket},
                    {"ipv6-socket-address", v6_socket},
                    {"ip-socket-address", socket_address}}));
    TRY(d.func(net, "network-error-code", {{"err", borrow(error)}}, CType::option(code),
               [](WasiContext&, std::vector<Val>&) -> Results { return one(Val::none()); }));
    TRY(d.type("sockets/instance-network", "network", network));
    TRY(d.func("sockets/instance-network", "instance-network", {}, own(network),
               [](WasiContext& w, std::vector<Val>&) -> Results {
                   return one(own_val(w.add(Network{})));
               }));
    auto denied = [](WasiContext&, std::vector<Val>&) -> Results {
        return one(Val::error(Val::enum_(kAccessDenied)));
    };
    auto unreachable = [](WasiContext&, std::vector<Val>&) -> Results {
        return vorn::make_error("no socket exists");
    };
    auto res = [&](CTypeRef ok) { return CType::result(std::move(ok), code); };

    const std::string lookup = "sockets/ip-name-lookup";
    auto resolve_r = d.resource(lookup, "resolve-address-stream");
    if (!resolve_r) return vorn::make_error(resolve_r.error());
    TRY(types(
        lookup,
        {{"pollable", pollable}, {"network", network}, {"error-code", code}, {"ip-address", ip}}));
    TRY(d.func(lookup, "resolve-addresses", {{"network", borrow(network)}, {"name", str}},
               res(own(*resolve_r)), denied));

    // a resource's methods, (name, parameters after self, result); every property of
    // `props` has a getter and a setter
    struct Method {
        std::string name;
        Params params;
        CTypeRef result;
    };
    auto methods = [&](const std::string& iface, const std::string& res_name, const CTypeRef& self,
                       std::vector<Method> list, const Types& props = {}) -> Result<void> {
        for (const auto& [n, t] : props) {
            list.push_back({n, {}, res(t)});
            list.push_back({"set-" + n, {{"value", t}}, res(nullptr)});
        }
        for (auto& m : list) {
            m.params.insert(m.params.begin(), {"self", borrow(self)});
            TRY(d.func(iface, "[method]" + res_name + "." + m.name, std::move(m.params), m.result,
                       unreachable));
        }
        return {};
    };
    TRY(methods(
        lookup, "resolve-address-stream", *resolve_r,
        {{"resolve-next-address", {}, res(CType::option(ip))}, {"subscribe", {}, own(pollable)}}));

    const std::string tcp = "sockets/tcp";
    auto tcp_r = d.resource(tcp, "tcp-socket");
    if (!tcp_r) return vorn::make_error(tcp_r.error());
    CTypeRef tcp_socket = *tcp_r;
    auto shutdown_type = CType::enum_({"receive", "send", "both"});
    TRY(types(tcp, {{"input-stream", input},
                    {"output-stream", output},
                    {"pollable", pollable},
                    {"duration", u64},
                    {"network", network},
                    {"error-code", code},
                    {"ip-socket-address", socket_address},
                    {"ip-address-family", family},
                    {"shutdown-type", shutdown_type}}));
    TRY(methods(tcp, "tcp-socket", tcp_socket,
                {{"start-bind",
                  {{"network", borrow(network)}, {"local-address", socket_address}},
                  res(nullptr)},
                 {"finish-bind", {}, res(nullptr)},
                 {"start-connect",
                  {{"network", borrow(network)}, {"remote-address", socket_address}},
                  res(nullptr)},
                 {"finish-connect", {}, res(CType::tuple({own(input), own(output)}))},
                 {"start-listen", {}, res(nullptr)},
                 {"finish-listen", {}, res(nullptr)},
                 {"accept", {}, res(CType::tuple({own(tcp_socket), own(input), own(output)}))},
                 {"local-address", {}, res(socket_address)},
                 {"remote-address", {}, res(socket_address)},
                 {"is-listening", {}, boolean},
                 {"address-family", {}, family},
                 {"set-listen-backlog-size", {{"value", u64}}, res(nullptr)},
                 {"subscribe", {}, own(pollable)},
                 {"shutdown", {{"shutdown-type", shutdown_type}}, res(nullptr)}},
                {{"keep-alive-enabled", boolean},
                 {"keep-alive-idle-time", u64},
                 {"keep-alive-interval", u64},
                 {"keep-alive-count", u32},
                 {"hop-limit", u8},
                 {"receive-buffer-size", u64},
                 {"send-buffer-size", u64}}));
    const std::string tcp_create = "sockets/tcp-create-socket";
    TRY(types(tcp_create, {{"network", network},
                           {"error-code", code},
                           {"ip-address-family", family},
                           {"tcp-socket", tcp_socket}}));
    TRY(d.func(tcp_create, "create-tcp-socket", {{"address-family", family}}, res(own(tcp_socket)),
               denied));

    const std::string udp = "sockets/udp";
    auto udp_r = d.resource(udp, "udp-socket");
    auto incoming_r = d.resource(udp, "incoming-datagram-stream");
    auto outgoing_r = d.resource(udp, "outgoing-datagram-stream");
    if (!udp_r || !incoming_r || !outgoing_r)
        return vorn::make_error("cannot define the WASI udp types");
    auto incoming = CType::record({{"data", CType::list(u8)}, {"remote-address", socket_address}});
    auto outgoing = CType::record(
        {{"data", CType::list(u8)}, {"remote-address", CType::option(socket_address)}});
    TRY(types(udp, {{"pollable", pollable},
                    {"network", network},
                    {"error-code", code},
                    {"ip-socket-address", socket_address},
                    {"ip-address-family", family},
                    {"incoming-datagram", incoming},
                    {"outgoing-datagram", outgoing}}));
    TRY(methods(
        udp, "udp-socket", *udp_r,
        {{"start-bind",
          {{"network", borrow(network)}, {"local-address", socket_address}},
          res(nullptr)},
         {"finish-bind", {}, res(nullptr)},
         {"stream",
          {{"remote-address", CType::option(socket_address)}},
          res(CType::tuple({own(*incoming_r), own(*outgoing_r)}))},
         {"local-address", {}, res(socket_address)},
         {"remote-address", {}, res(socket_address)},
         {"address-family", {}, family},
         {"subscribe", {}, own(pollable)}},
        {{"unicast-hop-limit", u8}, {"receive-buffer-size", u64}, {"send-buffer-size", u64}}));
    TRY(methods(udp, "incoming-datagram-stream", *incoming_r,
                {{"receive", {{"max-results", u64}}, res(CType::list(incoming))},
                 {"subscribe", {}, own(pollable)}}));
    TRY(methods(udp, "outgoing-datagram-stream", *outgoing_r,
                {{"check-send", {}, res(u64)},
                 {"send", {{"datagrams", CType::list(outgoing)}}, res(u64)},
                 {"subscribe", {}, own(pollable)}}));
    const std::string udp_create = "sockets/udp-create-socket";
    TRY(types(udp_create, {{"network", network},
                           {"error-code", code},
                           {"ip-address-family", family},
                           {"udp-socket", *udp_r}}));
    TRY(d.func(udp_create, "create-udp-socket", {{"address-family", family}}, res(own(*udp_r)),
               denied));
    return {};
}

}  // namespace

Result<std::shared_ptr<WasiContext>> add_wasi(Linker& linker, WasiConfig config,
                                              const std::string& version) {
    auto wasi = std::make_shared<WasiContext>();
    wasi->config = std::move(config);
    for (const auto& [host, guest] : wasi->config.preopens) {
        int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return vorn::make_error("cannot open the preopened directory " + host + ": " +
                                    std::strerror(errno));
        wasi->preopens.emplace_back(std::make_shared<File>(fd), guest);
    }
    Definer d(linker, wasi, version);
    auto u8 = prim(CKind::U8), u32 = prim(CKind::U32), u64 = prim(CKind::U64),
         str = prim(CKind::String), boolean = prim(CKind::Bool);
    auto bytes = CType::list(u8);

    // wasi:io
    auto error_r = d.resource("io/error", "error");
    if (!error_r) return vorn::make_error(error_r.error());
    CTypeRef error = *error_r;
    TRY(d.func("io/error", "[method]error.to-debug-string", {{"self", borrow(error)}}, str,
               [](WasiContext& w, std::vector<Val>& a) -> Results {
                   auto e = w.get<IoError>(a[0].num);
                   if (!e) return vorn::make_error(e.error());
                   return one(Val::string((*e)->message));
               }));
    auto pollable_r = d.resource("io/poll", "pollable");
    if (!pollable_r) return vorn::make_error(pollable_r.error());
    CTypeRef pollable = *pollable_r;
    TRY(d.func("io/poll", "[method]pollable.ready", {{"self", borrow(pollable)}}, boolean,
               [](WasiContext& w, std::vector<Val>& a) -> Results {
                   auto p = w.get<Pollable>(a[0].num);
                   if (!p) return vorn::make_error(p.error());
                   return one(Val::boolean(!(*p)->deadline || *(*p)->deadline <= monotonic_ns()));
               }));
    TRY(d.func("io/poll", "[method]pollable.block", {{"self", borrow(pollable)}}, nullptr,
               [](WasiContext& w, std::vector<Val>& a) -> Results {
                   auto r = poll_list(w, {a[0].num});
                   if (!r) return vorn::make_error(r.error());
                   return none();
               }));
    TRY(d.func("io/poll", "poll", {{"in", CType::list(borrow(pollable))}}, CType::list(u32),
               [](WasiContext& w, std::vector<Val>& a) -> Results {
                   std::vector<uint64_t> reps;
                   for (const auto& p : a[0].items)
                       reps.push_back(p.num);
                   auto r = poll_list(w, reps);
                   if (!r) return vorn::make_error(r.error());
                   Val out{CKind::List};
                   for (uint32_t i : *r)
                       out.items.push_back(Val::u32(i));
                   return one(std::move(out));
               }));

    auto input_r = d.resource("io/streams", "input-stream");
    auto output_r = d.resource("io/streams", "output-stream");
    if (!input_r || !output_r) return vorn::make_error("cannot define the WASI stream types");
    CTypeRef input = *input_r, output = *output_r;
    TRY(d.type("io/streams", "error", error));
    TRY(d.type("io/streams", "pollable", pollable));
    auto stream_error = CType::variant({{"last-operation-failed", own(error)}, {"closed", {}}});
    TRY(d.type("io/streams", "stream-error", stream_error));
    const std::string streams = "io/streams";
    for (bool blocking : {false, true}) {
        std::string prefix = blocking ? "[method]input-stream.blocking-" : "[method]input-stream.";
        for (bool skip : {false, true}) {
            TRY(d.func(streams, prefix + (skip ? "skip" : "read"),
                       {{"self", borrow(input)}, {"len", u64}},
                       CType::result(skip ? u64 : bytes, stream_error),
                       [skip](WasiContext& w, std::vector<Val>& a) -> Results {
                           auto in = w.get<InputStream>(a[0].num);
                           if (!in) return vorn::make_error(in.error());
                           return read_input(w, **in, a[1].num, skip);
                       }));
        }
    }
    auto subscribe_ready = [](WasiContext& w, std::vector<Val>&) -> Results {
        return one(own_val(w.add(Pollable{})));
    };
    TRY(d.func(streams, "[method]input-stream.subscribe", {{"self", borrow(input)}}, own(pollable),
               subscribe_ready));
    TRY(d.func(streams, "[method]output-stream.subscribe", {{"self", borrow(output)}},
               own(pollable), subscribe_ready));
    auto unit_result = CType::result(nullptr, stream_error);
    TRY(d.func(streams, "[method]output-stream.check-write", {{"self", borrow(output)}},
               CType::result(u64, stream_error),
               [](WasiContext& w, std::vector<Val>& a) -> Results {
                   auto out = w.get<OutputStream>(a[0].num);
                   if (!out) return vorn::make_error(out.error());
                   return one(Val::ok(Val::u64(kMaxChunk)));
               }));
    for (const char* n : {"write", "blocking-write-and-flush"}) {
        TRY(d.func(streams, std::string("[method]output-stream.") + n,
                   {{"self", borrow(output)}, {"contents", bytes}}, unit_result,
                   [](WasiContext& w, std::vector<Val>& a) -> Results {
                       auto out = w.get<OutputStream>(a[0].num);
                       if (!out) return vorn::make_error(out.error());
                       if (a[1].items.size() > kMaxChunk)
                           return vorn::make_error("output-stream: a write beyond check-write");
                       return write_output(w, **out, bytes_of(a[1]));
                   }));
    }
    for (const char* n : {"write-zeroes", "blocking-write-zeroes-and-flush"}) {
        TRY(d.func(streams, std::string("[method]output-stream.") + n,
                   {{"self", borrow(output)}, {"len", u64}}, unit_result,
                   [](WasiContext& w, std::vector<Val>& a) -> Results {
                       auto out = w.get<OutputStream>(a[0].num);
                       if (!out) return vorn::make_error(out.error());
                       if (a[1].num > kMaxChunk)
                           return vorn::make_error("output-stream: a write beyond check-write");
                       return write_output(w, **out, std::string(a[1].num, '\0'));
                   }));
    }
    for (const char* n : {"flush", "blocking-flush"}) {
        TRY(d.func(streams, std::string("[method]output-stream.") + n, {{"self", borrow(output)}},
                   unit_result, [](WasiContext& w, std::vector<Val>& a) -> Results {
                       auto out = w.get<OutputStream>(a[0].num);
                       if (!out) return vorn::make_error(out.error());
                       return one(Val::ok());
                   }));
    }
    for (const char* n : {"splice", "blocking-splice"}) {
        TRY(d.func(streams, std::string("[method]output-stream.") + n,
                   {{"self", borrow(output)}, {"src", borrow(input)}, {"len", u64}},
                   CType::result(u64, stream_error),
                   [](WasiContext& w, std::vector<Val>& a) -> Results {
                       auto out = w.get<OutputStream>(a[0].num);
                       auto in = w.get<InputStream>(a[1].num);
                       if (!out || !in) return vorn::make_error("unknown WASI resource");
                       auto got = read_input(w, **in, a[2].num, false);
                       if (!got) return got;
                       Val& r = (*got)[0];
                       if (r.num != 0) return got;  // the read's error
                       std::string data = bytes_of(r.items[0]);
                       auto wrote = write_output(w, **out, data);
                       if (!wrote || (*wrote)[0].num != 0) return wrote;
                       return one(Val::ok(Val::u64(data.size())));
                   }));
    }

    // wasi:clocks
    auto datetime = CType::record({{"seconds", u64}, {"nanoseconds", u32}});
    TRY(d.type("clocks/wall-clock", "datetime", datetime));
    TRY(d.func("clocks/wall-clock", "now", {}, datetime,
               [](WasiContext&, std::vector<Val>&) -> Results {
                   auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
                   return one(Val::record({Val::u64(static_cast<uint64_t>(ns / 1'000'000'000)),
                                           Val::u32(static_cast<uint32_t>(ns % 1'000'000'000))}));
               }));
    TRY(d.func("clocks/wall-clock", "resolution", {}, datetime,
               [](WasiContext&, std::vector<Val>&) -> Results {
                   return one(Val::record({Val::u64(0), Val::u32(1)}));
               }));
    const std::string mono = "clocks/monotonic-clock";
    TRY(d.type(mono, "pollable", pollable));
    TRY(d.func(mono, "now", {}, u64, [](WasiContext&, std::vector<Val>&) -> Results {
        return one(Val::u64(monotonic_ns()));
    }));
    TRY(d.func(mono, "resolution", {}, u64,
               [](WasiContext&, std::vector<Val>&) -> Results { return one(Val::u64(1)); }));
    TRY(d.func(mono, "subscribe-instant", {{"when", u64}}, own(pollable),
               [](WasiContext& w, std::vector<Val>& a) -> Results {
                   return one(own_val(w.add(Pollable{a[0].num})));
               }));
    TRY(d.func(mono, "subscribe-duration", {{"when", u64}}, own(pollable),
               [](WasiContext& w, std::vector<Val>& a) -> Results {
                   uint64_t now = monotonic_ns();
                   uint64_t at = a[0].num > UINT64_MAX - now ? UINT64_MAX : now + a[0].num;
                   return one(own_val(w.add(Pollable{at})));
               }));

    // wasi:random
    auto random_bytes = [](uint64_t len) -> Result<std::string> {
        if (len > (64u << 20)) return vorn::make_error("random: more than 64 MiB asked at once");
        std::string out(len, '\0');
        size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return vorn::make_error(std::string("random: ") + std::strerror(errno));
            got += static_cast<size_t>(n);
        }
        return out;
    };
    auto random_u64 = [random_bytes]() -> Result<uint64_t> {
        auto b = random_bytes(8);
        if (!b) return vorn::make_error(b.error());
        uint64_t v;
        std::memcpy(&v, b->data(), 8);
        return v;
    };
    for (auto [iface, prefix] : {std::pair{"random/random", "get-random-"},
                                 std::pair{"random/insecure", "get-insecure-random-"}}) {
        TRY(d.func(iface, std::string(prefix) + "bytes", {{"len", u64}}, bytes,
                   [random_bytes](WasiContext&, std::vector<Val>& a) -> Results {
                       auto b = random_bytes(a[0].num);
                       if (!b) return vorn::make_error(b.error());
                       return one(u8_list(*b));
                   }));
        TRY(d.func(iface, std::string(prefix) + "u64", {}, u64,
                   [random_u64](WasiContext&, std::vector<Val>&) -> Results {
                       auto v = random_u64();
                       if (!v) return vorn::make_error(v.error());
                       return one(Val::u64(*v));
                   }));
    }
    TRY(d.func("random/insecure-seed", "insecure-seed", {}, CType::tuple({u64, u64}),
               [random_u64](WasiContext&, std::vector<Val>&) -> Results {
                   auto a = random_u64(), b = random_u64();
                   if (!a || !b) return vorn::make_error("random: no seed");
                   return one(tuple_val({Val::u64(*a), Val::u64(*b)}));
               }));

    // wasi:cli
    TRY(d.func("cli/environment", "get-environment", {}, CType::list(CType::tuple({str, str})),
               [](WasiContext& w, std::vector<Val>&) -> Results {
                   Val out{CKind::List};
                   for (const auto& [k, v] : w.config.env)
                       out.items.push_back(tuple_val({Val::string(k), Val::string(v)}));
                   return one(std::move(out));
               }));
    TRY(d.func("cli/environment", "get-arguments", {}, CType::list(str),
               [](WasiContext& w, std::vector<Val>&) -> Results {
                   Val out{CKind::List};
                   for (const auto& a : w.config.args)
                       out.items.push_back(Val::string(a));
                   return one(std::move(out));
               }));
    TRY(d.func("cli/environment", "initial-cwd", {}, CType::option(str),
               [](WasiContext&, std::vector<Val>&) -> Results { return one(Val::none()); }));
    // exit ends the guest's call: the status is the error's text
    TRY(d.func("cli/exit", "exit", {{"status", CType::result(nullptr, nullptr)}}, nullptr,
               [](WasiContext&, std::vector<Val>& a) -> Results {
                   return vorn::make_error(a[0].num == 0 ? "exit with status 0"
                                                         : "exit with status 1");
               }));
    TRY(d.type("cli/stdin", "input-stream", input));
    TRY(d.func("cli/stdin", "get-stdin", {}, own(input),
               [](WasiContext& w, std::vector<Val>&) -> Results {
                   return one(own_val(w.add(InputStream{})));
               }));
    for (Std which : {Std::Out, Std::Err}) {
        std::string iface = which == Std::Out ? "cli/stdout" : "cli/stderr";
        std::string fn = which == Std::Out ? "get-stdout" : "get-stderr";
        TRY(d.type(iface, "output-stream", output));
        TRY(d.func(iface, fn, {}, own(output),
                   [which](WasiContext& w, std::vector<Val>&) -> Results {
                       return one(own_val(w.add(OutputStream{which, nullptr})));
                   }));
    }
    // no standard stream is a terminal
    auto term_in = d.resource("cli/terminal-input", "terminal-input");
    auto term_out = d.resource("cli/terminal-output", "terminal-output");
    if (!term_in || !term_out) return vorn::make_error("cannot define the WASI terminal types");
    TRY(d.type("cli/terminal-stdin", "terminal-input", *term_in));
    TRY(d.func("cli/terminal-stdin", "get-terminal-stdin", {}, CType::option(own(*term_in)),
               [](WasiContext&, std::vector<Val>&) -> Results { return one(Val::none()); }));
    for (const char* s : {"stdout", "stderr"}) {
        std::string iface = std::string("cli/terminal-") + s;
        TRY(d.type(iface, "terminal-output", *term_out));
        TRY(d.func(iface, std::string("get-terminal-") + s, {}, CType::option(own(*term_out)),
                   [](WasiContext&, std::vector<Val>&) -> Results { return one(Val::none()); }));
    }

    // wasi:filesystem
    const std::string fs = "filesystem/types";
    auto descriptor_r = d.resource(fs, "descriptor");
    auto dir_stream_r = d.resource(fs, "directory-entry-stream");
    if (!descriptor_r || !dir_stream_r)
        return vorn::make_error("cannot define the WASI file types");
    CTypeRef descriptor = *descriptor_r, dir_stream = *dir_stream_r;
    TRY(d.type(fs, "input-stream", input));
    TRY(d.type(fs, "output-stream", output));
    TRY(d.type(fs, "error", error));
    TRY(d.type(fs, "datetime", datetime));
    auto error_code = CType::enum_(kErrorCodes);
    auto desc_type = CType::enum_({"unknown", "block-device", "character-device", "directory",
                                   "fifo", "symbolic-link", "regular-file", "socket"});
    auto desc_flags = CType::flags({"read", "write", "file-integrity-sync", "data-integrity-sync",
                                    "requested-write-sync", "mutate-directory"});
    auto path_flags = CType::flags({"symlink-follow"});
    auto open_flags = CType::flags({"create", "directory", "exclusive", "truncate"});
    auto opt_time = CType::option(datetime);
    auto desc_stat = CType::record({{"type", desc_type},
                                    {"link-count", u64},
                                    {"size", u64},
                                    {"data-access-timestamp", opt_time},
                                    {"data-modification-timestamp", opt_time},
                                    {"status-change-timestamp", opt_time}});
    auto new_timestamp = CType::variant({{"no-change", {}}, {"now", {}}, {"timestamp", datetime}});
    auto dir_entry = CType::record({{"type", desc_type}, {"name", str}});
    auto advice =
        CType::enum_({"normal", "sequential", "random", "will-need", "dont-need", "no-reuse"});
    auto hash_value = CType::record({{"lower", u64}, {"upper", u64}});
    for (auto [n, t] :
         std::vector<std::pair<const char*, CTypeRef>>{{"error-code", error_code},
                                                       {"descriptor-type", desc_type},
                                                       {"descriptor-flags", desc_flags},
                                                       {"path-flags", path_flags},
                                                       {"open-flags", open_flags},
                                                       {"descriptor-stat", desc_stat},
                                                       {"new-timestamp", new_timestamp},
                                                       {"directory-entry", dir_entry},
                                                       {"advice", advice},
                                                       {"metadata-hash-value", hash_value},
                                                       {"filesize", u64},
                                                       {"link-count", u64}})
        TRY(d.type(fs, n, t));
    auto res = [&](CTypeRef ok) { return CType::result(std::move(ok), error_code); };
    auto self = [&] { return std::pair<std::string, CTypeRef>{"self", borrow(descriptor)}; };
    using Body = std::function<Results(WasiContext&, Descriptor&, std::vector<Val>&)>;
    auto method = [&](const std::string& n, Params params, CTypeRef result, Body body) {
        params.insert(params.begin(), self());
        return d.func(fs, "[method]descriptor." + n, std::move(params), std::move(result),
                      [body = std::move(body)](WasiContext& w, std::vector<Val>& a) -> Results {
                          auto desc = w.get<Descriptor>(a[0].num);
                          if (!desc) return vorn::make_error(desc.error());
                          return body(w, **desc, a);
                      });
    };
    auto unsupported = [](WasiContext&, Descriptor&, std::vector<Val>&) -> Results {
        return one(fs_error(kUnsupported));
    };
    auto stream_at = [](bool write, bool append) {
        return [write, append](WasiContext& w, Descriptor& desc, std::vector<Val>& a) -> Results {
            if (desc.directory) return one(fs_error(kIsDirectory));
            uint64_t offset = append ? 0 : a[1].num;
            if (write)
                return one(
                    Val::ok(own_val(w.add(OutputStream{Std::Out, desc.file, offset, append}))));
            return one(Val::ok(own_val(w.add(InputStream{desc.file, offset}))));
        };
    };
    TRY(method("read-via-stream", {{"offset", u64}}, res(own(input)), stream_at(false, false)));
    TRY(method("write-via-stream", {{"offset", u64}}, res(own(output)), stream_at(true, false)));
    TRY(method("append-via-stream", {}, res(own(output)), stream_at(true, true)));
    TRY(method(
        "advise", {{"offset", u64}, {"length", u64}, {"advice", advice}}, res(nullptr),
        [](WasiContext&, Descriptor&, std::vector<Val>&) -> Results { return one(Val::ok()); }));
    for (const char* n : {"sync-data", "sync"}) {
        bool data = std::string(n) == "sync-data";
        TRY(method(n, {}, res(nullptr),
                   [data](WasiContext&, Descriptor& desc, std::vector<Val>&) -> Results {
                       int r = data ? ::fdatasync(desc.file->fd) : ::fsync(desc.file->fd);
                       return one(r == 0 ? Val::ok() : errno_error());
                   }));
    }
    TRY(method("get-flags", {}, res(desc_flags),
               [](WasiContext&, Descriptor& desc, std::vector<Val>&) -> Results {
                   return one(Val::ok(Val{CKind::Flags, desc.flags}));
               }));
    TRY(method("get-type", {}, res(desc_type),
               [](WasiContext&, Descriptor& desc, std::vector<Val>&) -> Results {
                   struct stat st;
                   if (::fstat(desc.file->fd, &st) != 0) return one(errno_error());
                   return one(Val::ok(Val::enum_(type_of_mode(st.st_mode))));
               }));
    TRY(method("set-size", {{"size", u64}}, res(nullptr),
               [](WasiContext&, Descriptor& desc, std::vector<Val>& a) -> Results {
                   if (desc.directory) return one(fs_error(kIsDirectory));
                   if (::ftruncate(desc.file->fd, static_cast<off_t>(a[1].num)) != 0)
                       return one(errno_error());
                   return one(Val::ok());
               }));
    TRY(method(
        "set-times",
        {{"data-access-timestamp", new_timestamp}, {"data-modification-timestamp", new_timestamp}},
        res(nullptr), unsupported));
    TRY(method("read", {{"length", u64}, {"offset", u64}}, res(CType::tuple({bytes, boolean})),
               [](WasiContext&, Descriptor& desc, std::vector<Val>& a) -> Results {
                   if (desc.directory) return one(fs_error(kIsDirectory));
                   uint64_t len = std::min(a[1].num, kMaxChunk);
                   std::string buf(len, '\0');
                   ssize_t n;
                   do
                       n = ::pread(desc.file->fd, buf.data(), len, static_cast<off_t>(a[2].num));
                   while (n < 0 && errno == EINTR);
                   if (n < 0) return one(errno_error());
                   buf.resize(static_cast<size_t>(n));
                   bool end = n == 0 && len > 0;
                   return one(Val::ok(tuple_val({u8_list(buf), Val::boolean(end)})));
               }));
    TRY(method("write", {{"buffer", bytes}, {"offset", u64}}, res(u64),
               [](WasiContext&, Descriptor& desc, std::vector<Val>& a) -> Results {
                   if (desc.directory) return one(fs_error(kIsDirectory));
                   std::string data = bytes_of(a[1]);
                   ssize_t n;
                   do
                       n = ::pwrite(desc.file->fd, data.data(), data.size(),
                                    static_cast<off_t>(a[2].num));
                   while (n < 0 && errno == EINTR);
                   if (n < 0) return one(errno_error());
                   return one(Val::ok(Val::u64(static_cast<uint64_t>(n))));
               }));
    TRY(method("read-directory", {}, res(own(dir_stream)),
               [](WasiContext& w, Descriptor& desc, std::vector<Val>&) -> Results {
                   if (!desc.directory) return one(fs_error(kNotDirectory));
                   int fd = ::openat(desc.file->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                   if (fd < 0) return one(errno_error());
                   DIR* dir = ::fdopendir(fd);
                   if (!dir) {
                       ::close(fd);
                       return one(errno_error());
                   }
                   DirEntries entries;
                   while (dirent* e = ::readdir(dir)) {
                       std::string name = e->d_name;
                       if (name == "." || name == "..") continue;
                       uint32_t type = 0;
                       switch (e->d_type) {
                           case DT_BLK:
                               type = 1;
                               break;
                           case DT_CHR:
                               type = 2;
                               break;
                           case DT_DIR:
                               type = 3;
                               break;
                           case DT_FIFO:
                               type = 4;
                               break;
                           case DT_LNK:
                               type = 5;
                               break;
                           case DT_REG:
                               type = 6;
                               break;
                           case DT_SOCK:
                               type = 7;
                               break;
                           default:
                               break;
                       }
                       entries.entries.emplace_back(type, std::move(name));
                   }
                   ::closedir(dir);
                   return one(Val::ok(own_val(w.add(std::move(entries)))));
               }));
    TRY(d.func(
        fs, "[method]directory-entry-stream.read-directory-entry", {{"self", borrow(dir_stream)}},
        res(CType::option(dir_entry)), [](WasiContext& w, std::vector<Val>& a) -> Results {
            auto s = w.get<DirEntries>(a[0].num);
            if (!s) return vorn::make_error(s.error());
            DirEntries& e = **s;
            if (e.next >= e.entries.size()) return one(Val::ok(Val::none()));
            auto& [type, name] = e.entries[e.next++];
            return one(Val::ok(Val::some(Val::record({Val::enum_(type), Val::string(name)}))));
        }));
    // the operations on a name below a directory descriptor
    using AtBody = std::function<Results(WasiContext&, Parent&, std::vector<Val>&)>;
    auto at = [&](const std::string& n, Params params, CTypeRef result, size_t path_arg,
                  AtBody body) {
        return method(n, std::move(params), std::move(result),
                      [path_arg, body = std::move(body)](WasiContext& w, Descriptor& desc,
                                                         std::vector<Val>& a) -> Results {
                          if (!desc.directory) return one(fs_error(kNotDirectory));
                          Parent parent;
                          if (auto code = open_parent(desc.file->fd, a[path_arg].str, parent))
                              return one(fs_error(*code));
                          return body(w, parent, a);
                      });
    };
    TRY(at("create-directory-at", {{"path", str}}, res(nullptr), 1,
           [](WasiContext&, Parent& p, std::vector<Val>&) -> Results {
               return one(::mkdirat(p.fd, p.name.c_str(), 0777) == 0 ? Val::ok() : errno_error());
           }));
    TRY(at("remove-directory-at", {{"path", str}}, res(nullptr), 1,
           [](WasiContext&, Parent& p, std::vector<Val>&) -> Results {
               return one(::unlinkat(p.fd, p.name.c_str(), AT_REMOVEDIR) == 0 ? Val::ok()
                                                                              : errno_error());
           }));
    TRY(at("unlink-file-at", {{"path", str}}, res(nullptr), 1,
           [](WasiContext&, Parent& p, std::vector<Val>&) -> Results {
               return one(::unlinkat(p.fd, p.name.c_str(), 0) == 0 ? Val::ok() : errno_error());
           }));
    TRY(at("readlink-at", {{"path", str}}, res(str), 1,
           [](WasiContext&, Parent& p, std::vector<Val>&) -> Results {
               std::string buf(4096, '\0');
               ssize_t n = ::readlinkat(p.fd, p.name.c_str(), buf.data(), buf.size());
               if (n < 0) return one(errno_error());
               buf.resize(static_cast<size_t>(n));
               return one(Val::ok(Val::string(buf)));
           }));
    // a stat of the path itself (or what it links to, with symlink-follow)
    auto stat_path = [](Descriptor& desc, uint64_t pflags, const std::string& path,
                        struct stat& st) -> std::optional<uint32_t> {
        if (!desc.directory) return kNotDirectory;
        if (!path.empty() && path[0] == '/') return kNotPermitted;
        int fd = open_beneath(desc.file->fd, path, O_PATH | ((pflags & 1) ? 0 : O_NOFOLLOW), 0);
        if (fd < 0) return code_of(errno);
        int r = ::fstat(fd, &st);
        int e = errno;
        ::close(fd);
        if (r != 0) return code_of(e);
        return std::nullopt;
    };
    TRY(method("stat", {}, res(desc_stat),
               [](WasiContext&, Descriptor& desc, std::vector<Val>&) -> Results {
                   struct stat st;
                   if (::fstat(desc.file->fd, &st) != 0) return one(errno_error());
                   return one(Val::ok(stat_val(st)));
               }));
    TRY(method("stat-at", {{"path-flags", path_flags}, {"path", str}}, res(desc_stat),
               [stat_path](WasiContext&, Descriptor& desc, std::vector<Val>& a) -> Results {
                   struct stat st;
                   if (auto code = stat_path(desc, a[1].num, a[2].str, st))
                       return one(fs_error(*code));
                   return one(Val::ok(stat_val(st)));
               }));
    TRY(method("metadata-hash", {}, res(hash_value),
               [](WasiContext&, Descriptor& desc, std::vector<Val>&) -> Results {
                   struct stat st;
                   if (::fstat(desc.file->fd, &st) != 0) return one(errno_error());
                   return one(Val::ok(hash_val(st)));
               }));
    TRY(method("metadata-hash-at", {{"path-flags", path_flags}, {"path", str}}, res(hash_value),
               [stat_path](WasiContext&, Descriptor& desc, std::vector<Val>& a) -> Results {
                   struct stat st;
                   if (auto code = stat_path(desc, a[1].num, a[2].str, st))
                       return one(fs_error(*code));
                   return one(Val::ok(hash_val(st)));
               }));
    TRY(method("is-same-object", {{"other", borrow(descriptor)}}, boolean,
               [](WasiContext& w, Descriptor& desc, std::vector<Val>& a) -> Results {
                   auto other = w.get<Descriptor>(a[1].num);
                   if (!other) return vorn::make_error(other.error());
                   struct stat x, y;
                   if (::fstat(desc.file->fd, &x) != 0 || ::fstat((*other)->file->fd, &y) != 0)
                       return one(Val::boolean(false));
                   return one(Val::boolean(x.st_dev == y.st_dev && x.st_ino == y.st_ino));
               }));
    TRY(method("open-at",
               {{"path-flags", path_flags},
                {"path", str},
                {"open-flags", open_flags},
                {"flags", desc_flags}},
               res(own(descriptor)),
               [](WasiContext& w, Descriptor& desc, std::vector<Val>& a) -> Results {
                   if (!desc.directory) return one(fs_error(kNotDirectory));
                   const std::string& path = a[2].str;
                   if (!path.empty() && path[0] == '/') return one(fs_error(kNotPermitted));
                   uint64_t pflags = a[1].num, oflags = a[3].num, dflags = a[4].num;
                   bool read = dflags & 1, write = dflags & 2;
                   // a descriptor opened from this one has at most its rights
                   if ((write || (oflags & 0b1001)) && !(desc.flags & (2 | 32)))
                       return one(fs_error(kReadOnly));
                   uint64_t flags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
                   if (oflags & 1) flags |= O_CREAT;
                   if (oflags & 2) flags |= O_DIRECTORY;
                   if (oflags & 4) flags |= O_EXCL;
                   if (oflags & 8) flags |= O_TRUNC;
                   if (!(pflags & 1)) flags |= O_NOFOLLOW;
                   int fd = open_beneath(desc.file->fd, path, flags, 0666);
                   if (fd < 0 && errno == EISDIR && !write) {
                       errno = 0;
                       fd = open_beneath(desc.file->fd, path, O_RDONLY | O_DIRECTORY, 0);
                   }
                   if (fd < 0) return one(errno_error());
                   struct stat st;
                   ::fstat(fd, &st);
                   Descriptor out{std::make_shared<File>(fd), S_ISDIR(st.st_mode),
                                  static_cast<uint32_t>(dflags) & desc.flags};
                   return one(Val::ok(own_val(w.add(std::move(out)))));
               }));
    TRY(method("set-times-at",
               {{"path-flags", path_flags},
                {"path", str},
                {"data-access-timestamp", new_timestamp},
                {"data-modification-timestamp", new_timestamp}},
               res(nullptr), unsupported));
    TRY(method("link-at",
               {{"old-path-flags", path_flags},
                {"old-path", str},
                {"new-descriptor", borrow(descriptor)},
                {"new-path", str}},
               res(nullptr), unsupported));
    TRY(method(
        "rename-at", {{"old-path", str}, {"new-descriptor", borrow(descriptor)}, {"new-path", str}},
        res(nullptr), [](WasiContext& w, Descriptor& desc, std::vector<Val>& a) -> Results {
            auto to = w.get<Descriptor>(a[2].num);
            if (!to) return vorn::make_error(to.error());
            if (!desc.directory || !(*to)->directory) return one(fs_error(kNotDirectory));
            Parent from, dest;
            if (auto code = open_parent(desc.file->fd, a[1].str, from)) return one(fs_error(*code));
            if (auto code = open_parent((*to)->file->fd, a[3].str, dest))
                return one(fs_error(*code));
            return one(::renameat(from.fd, from.name.c_str(), dest.fd, dest.name.c_str()) == 0
                           ? Val::ok()
                           : errno_error());
        }));
    TRY(method("symlink-at", {{"old-path", str}, {"new-path", str}}, res(nullptr), unsupported));
    TRY(d.func(fs, "filesystem-error-code", {{"err", borrow(error)}}, CType::option(error_code),
               [](WasiContext& w, std::vector<Val>& a) -> Results {
                   auto e = w.get<IoError>(a[0].num);
                   if (!e) return vorn::make_error(e.error());
                   if (!(*e)->code) return one(Val::none());
                   return one(Val::some(Val::enum_(*(*e)->code)));
               }));
    TRY(d.type("filesystem/preopens", "descriptor", descriptor));
    TRY(d.func("filesystem/preopens", "get-directories", {},
               CType::list(CType::tuple({own(descriptor), str})),
               [](WasiContext& w, std::vector<Val>&) -> Results {
                   Val out{CKind::List};
                   for (const auto& [file, name] : w.preopens) {
                       // read, write and mutate-directory
                       uint32_t rep = w.add(Descriptor{file, true, 1 | 2 | 32});
                       out.items.push_back(tuple_val({own_val(rep), Val::string(name)}));
                   }
                   return one(std::move(out));
               }));
    if (auto r = define_sockets(d, pollable, error, input, output); !r)
        return vorn::make_error(r.error());
    return wasi;
}

}  // namespace wasm

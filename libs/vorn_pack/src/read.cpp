#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vorn_pack/pack.hpp"
#include "zstd_util.hpp"

namespace vorn::pack {
namespace {

constexpr std::string_view kSourceRoot = "/vorn/source/";

// A pack row may only name a path inside the world's source tree: no "." or ".."
// segment that could walk out of it once the path is normalised, no NUL byte.
bool is_source_path(std::string_view path) {
    if (path.substr(0, kSourceRoot.size()) != kSourceRoot) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    std::string_view rest = path.substr(kSourceRoot.size());
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// a + b, or nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    if (b > UINT64_MAX - a) return std::nullopt;
    return a + b;
}

PackError short_read() {
    return PackError::io("short read");
}

}  // namespace

// --- PackFile -----------------------------------------------------------------------

Result<std::unique_ptr<PackFile>, PackError> PackFile::open(const std::string& path) {
    // The system would stop at the NUL and open some other file.
    if (path.find('\0') != std::string::npos) return err(PackError::io("path contains a NUL byte"));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(PackError::io(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return err(PackError::io(std::strerror(e)));
    }
    // A FIFO or device would block or never end; only regular files are packs.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return err(
            PackError::io(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
    }
    return std::unique_ptr<PackFile>(new PackFile(fd, static_cast<std::uint64_t>(st.st_size)));
}

PackFile::~PackFile() {
    ::close(fd_);
}

Result<Bytes, PackError> PackFile::read_at(std::uint64_t offset, std::uint64_t len) const {
    // Checked against the recorded length before allocating, so a length field of a
    // hostile pack can never make us reserve memory for bytes that are not there.
    auto end = checked_add(offset, len);
    if (!end || *end > len_) return err(short_read());
    Bytes buffer(static_cast<std::size_t>(len));
    std::uint64_t filled = 0;
    while (filled < len) {
        ssize_t n = ::pread(fd_, buffer.data() + filled, static_cast<std::size_t>(len - filled),
                            static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(PackError::io(std::strerror(errno)));
        }
        if (n == 0) return err(short_read());
        filled += static_cast<std::uint64_t>(n);
    }
    return buffer;
}

Result<std::uint32_t, PackError> read_u32_le_at(const PackByteSource& source,
                                                std::uint64_t offset) {
    auto bytes = source.read_at(offset, 4);
    if (!bytes) return err(std::move(bytes).error());
    const auto& b = *bytes;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// --- Header and open ----------------------------------------------------------------

Result<PackHeader, PackError> pack_read_header(const PackByteSource& source) {
    auto magic = source.read_at(0, 4);
    if (!magic) return err(std::move(magic).error());
    std::array<std::uint8_t, 4> found{(*magic)[0], (*magic)[1], (*magic)[2], (*magic)[3]};
    if (found != kPackMagic) return err(PackError::bad_magic(kPackMagic, found));
    auto h = read_u32_le_at(source, 4);
    if (!h) return err(h.error());
    // A real header is a few hundred bytes; a huge one would only cost memory as a
    // document. A length past the end of the file is still a short read.
    if (*h > kMaxHeaderBytes && 8 + std::uint64_t{*h} <= source.len()) {
        return err(PackError::malformed("header of " + std::to_string(*h) +
                                        " bytes exceeds the limit of " +
                                        std::to_string(kMaxHeaderBytes)));
    }
    auto json = source.read_at(8, *h);
    if (!json) return err(std::move(json).error());
    auto header = parse_pack_header(
        std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
    if (!header) return header;
    if (header->format_version != kPackFormatVersion) {
        return err(PackError::unsupported_version(header->format_version, kPackFormatVersion));
    }
    return header;
}

Result<OpenedPack, PackError> open_pack(std::unique_ptr<PackByteSource> source,
                                        const Key32& recipient_secret) {
    auto header = pack_read_header(*source);
    if (!header) return err(std::move(header).error());

    // The key id is compared before anything is decrypted.
    if (key_id_of(x25519_public_key(recipient_secret)) != header->key_id) {
        return err(PackError::unknown_key(header->key_id));
    }
    auto content_key =
        open_content_key(recipient_secret, header->ephemeral_pubkey, header->sealed_content_key);
    if (!content_key) return err(content_key.error());
    struct Wipe {
        Key32& k;
        ~Wipe() { wipe(k); }
    } wipe_content_key{*content_key};

    // All offsets are at most 16 + 3 * (2^32 - 1), far inside 64 bits.
    auto h32 = read_u32_le_at(*source, 4);
    if (!h32) return err(h32.error());
    const std::uint64_t h = *h32;
    auto i = read_u32_le_at(*source, 8 + h);
    if (!i) return err(i.error());
    auto sealed_index = source->read_at(12 + h, *i);
    if (!sealed_index) return err(std::move(sealed_index).error());
    auto compressed = open_payload(*content_key, *sealed_index);
    if (!compressed) return err(std::move(compressed).error());
    auto json = zstd_decode(*compressed, kMaxIndexBytes, kMaxIndexBytes);
    if (!json) return err(PackError::io(std::move(json).error()));
    if (json->total > kMaxIndexBytes) {
        return err(PackError::io("index decompresses to more than " +
                                 std::to_string(kMaxIndexBytes) + " bytes"));
    }
    auto index = parse_pack_index(
        std::string_view(reinterpret_cast<const char*>(json->bytes.data()), json->bytes.size()));
    if (!index) return err(std::move(index).error());
    for (const auto& entry : index->entries) {
        if (!is_source_path(entry.path)) {
            return err(PackError::malformed("entry path `" + entry.path + "` lies outside " +
                                            std::string(kSourceRoot)));
        }
    }
    auto r = read_u32_le_at(*source, 12 + h + *i);
    if (!r) return err(r.error());
    const std::uint64_t data_base = 16 + h + *i + *r;

    OpenedPack opened;
    opened.pack =
        std::make_shared<const MountedPack>(std::move(header).value(), std::move(index->blobs),
                                            std::move(source), *content_key, data_base);
    opened.entries = std::move(index->entries);
    return opened;
}

// --- MountedPack --------------------------------------------------------------------

MountedPack::MountedPack(PackHeader header, PackBlobMap blobs,
                         std::unique_ptr<PackByteSource> source, const Key32& content_key,
                         std::uint64_t data_base)
    : header_(std::move(header)),
      blobs_(std::move(blobs)),
      source_(std::move(source)),
      content_key_(content_key),
      data_base_(data_base) {}

MountedPack::~MountedPack() {
    wipe(content_key_);
}

Result<Bytes, PackError> MountedPack::read_blob(std::string_view sha) const {
    std::string key = lower_ascii(sha);
    auto it = blobs_.find(key);
    if (it == blobs_.end()) return err(PackError::blob_not_in_pack(std::move(key)));
    const PackBlobRef& ref = it->second;
    auto start = checked_add(data_base_, ref.offset);
    if (!start) return err(short_read());
    auto sealed = source_->read_at(*start, ref.sealed_len);
    if (!sealed) return err(std::move(sealed).error());
    auto compressed = open_payload(content_key_, *sealed);
    if (!compressed) return err(std::move(compressed).error());
    // Output is kept only up to plain_len; past it the decoder only counts (to one byte
    // beyond the largest length a pack can declare), so a bomb costs no memory.
    auto plain = zstd_decode(*compressed, ref.plain_len, std::uint64_t{UINT32_MAX} + 1);
    if (!plain) return err(PackError::io(std::move(plain).error()));
    if (plain->total != ref.plain_len)
        return err(PackError::length_mismatch(std::move(key), plain->total, ref.plain_len));
    std::string actual = persistence::sha256_hex(plain->bytes).str();
    if (actual != key) return err(PackError::hash_mismatch(std::move(key), std::move(actual)));
    return std::move(plain->bytes);
}

}  // namespace vorn::pack

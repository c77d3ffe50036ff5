/*
 * Turns multiplayer messages into byte frames and back. A frame is one tag byte followed by the
 * message's fields in a fixed order, with little-endian numbers and length-prefixed texts, byte
 * blocks and lists. Encoding visits the variant and picks the matching encode_fields overload;
 * decoding switches on the tag in decode_fields, while Reader keeps the first error for
 * wire_decode to report. Tagged values have their own pair of functions, which Writer and Reader
 * call for values nested in messages and which in turn use a fresh Writer or Reader on the same
 * bytes.
 */
#include "vorn_multiplayer/wire.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vorn::multiplayer {
namespace {

// Value tags on the wire; the variant keeps Instance and Bytes in the other order.
constexpr std::uint8_t kValueNil = 0, kValueBool = 1, kValueNumber = 2, kValueVec3 = 3,
                       kValueString = 4, kValueEntity = 5, kValueBytes = 6, kValueInstance = 7;

// Decodes each character to its code point and refuses stray or missing continuation bytes,
// overlong forms, surrogates and anything above U+10FFFF. Empty text is valid.
bool valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, code = c & 0x07;
        } else {
            return false;
        }
        // The lead byte itself counts in n - i, so a 3-byte character with only 2 bytes left gives
        // 2 <= 2 and is refused before the loop reads past the end.
        if (n - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // The lowest code point that needs 1, 2 or 3 extra bytes. C0 80 decodes to 0, which is
        // below 0x80, and so is refused as overlong.
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The longest prefix of `text` of at most `limit` bytes that does not split a character.
std::string_view cut_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Here text is longer than limit, so text[end] exists. For the bytes 61 C3 A9 and a limit of
    // 2, text[2] is a continuation byte, end moves back to 1, and only the 61 is kept.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Appends fields to a vector that it holds by reference, so the vector has to outlive it. Existing
// content is kept.
class Writer {
  public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    void u8(std::uint8_t v) { out_.push_back(v); }
    // Writes the lowest byte first on any host: 0x1234 in 2 bytes becomes 34 12. Bits above the
    // given width are dropped.
    void le(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u16(std::uint16_t v) { le(v, 2); }
    void u32(std::uint32_t v) { le(v, 4); }
    void u64(std::uint64_t v) { le(v, 8); }
    void f32(float v) {
        std::uint32_t bits;
        // Copies the bit pattern, so NaNs, infinities and negative zero reach the other side
        // unchanged.
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u64(bits);
    }
    void boolean(bool v) { u8(v ? 1 : 0); }
    // Fields longer than their prefix can count are cut (texts on a character boundary), so
    // the frame always stays decodable.
    void text(std::string_view v, int prefix_bytes) {
        // The cut comes before the prefix is written, so the prefix always matches the bytes that
        // follow. With a 1-byte prefix, 300 ASCII characters become a length of 255 and the first
        // 255 characters.
        v = cut_text(v, limit(prefix_bytes));
        le(v.size(), prefix_bytes);
        out_.insert(out_.end(), v.begin(), v.end());
    }
    void bytes(std::span<const std::uint8_t> v, int prefix_bytes) {
        std::size_t n = std::min<std::size_t>(v.size(), limit(prefix_bytes));
        le(n, prefix_bytes);
        out_.insert(out_.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Writes the count prefix of a list and returns how many entries to write.
    std::size_t count(std::size_t n, int prefix_bytes) {
        // Callers must loop up to the returned number, not the size of their container. Otherwise
        // a list longer than the prefix can count would put extra entries after it, and the reader
        // would take them for the next field.
        n = std::min<std::size_t>(n, limit(prefix_bytes));
        le(n, prefix_bytes);
        return n;
    }
    // Opens a second Writer on the same vector, so the tagged value lands right behind what is
    // already written.
    void value(const WireValue& v) { wire_value_encode(v, out_); }
    void property(const PropertyEntry& e) {
        u64(e.sync_id);
        u8(e.index);
        value(e.value);
    }
    void named(const NamedValue& e) {
        text(e.name, 1);
        value(e.value);
    }

  private:
    // The largest number a prefix can hold: 255 for 1 byte, 65535 for 2. Four bytes are handled
    // apart, because shifting a 32-bit size_t by 32 would be undefined.
    static std::size_t limit(int prefix_bytes) {
        return prefix_bytes >= 4 ? 0xFFFFFFFFu : (std::size_t{1} << (8 * prefix_bytes)) - 1;
    }
    std::vector<std::uint8_t>& out_;
};

// Reads fields off untrusted bytes. The first failure sticks: later reads give zero values
// and leave it in place, so a decode reports the error of the first field that failed.
class Reader {
  public:
    Reader(std::span<const std::uint8_t> bytes, std::size_t position)
        : bytes_(bytes), pos_(position) {}

    bool ok() const { return !error_; }
    // Valid only when ok() is false; otherwise the optional is empty.
    const WireError& error() const { return *error_; }
    std::size_t position() const { return pos_; }
    // A start position past the end counts as nothing left; wire_value_decode takes its position
    // from the caller, and a plain subtraction would wrap.
    std::size_t remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }
    void fail(WireError::Kind kind, std::uint8_t tag = 0) {
        if (!error_) error_ = WireError{kind, tag};
    }
    bool need(std::size_t n) {
        if (!ok()) return false;
        // Compares n with what remains instead of adding it to the position, so a huge length
        // prefix cannot overflow the test.
        if (remaining() < n) {
            fail(WireError::Kind::UnexpectedEnd);
            return false;
        }
        return true;
    }
    std::uint64_t le(int n) {
        // On failure nothing is consumed and the result is 0, which callers may go on using as a
        // length or count until the error is looked at.
        if (!need(static_cast<std::size_t>(n))) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(bytes_[pos_ + static_cast<std::size_t>(i)]) << (8 * i);
        pos_ += static_cast<std::size_t>(n);
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
    std::uint64_t u64() { return le(8); }
    float f32() {
        auto bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    double f64() {
        auto bits = u64();
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // Any nonzero byte reads as true. Fields that must be exactly 0 or 1 are read with u8 and
    // checked by decode_fields.
    bool boolean() { return u8() != 0; }
    std::string raw_text(std::size_t n) {
        if (!need(n)) return {};
        std::string v(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        // The bad text is still returned and skipped over, so the result means something only
        // while ok() holds.
        if (!valid_utf8(v)) fail(WireError::Kind::InvalidUtf8);
        return v;
    }
    std::string text(int prefix_bytes) {
        auto n = static_cast<std::size_t>(le(prefix_bytes));
        return ok() ? raw_text(n) : std::string();
    }
    std::vector<std::uint8_t> bytes(int prefix_bytes) {
        auto n = static_cast<std::size_t>(le(prefix_bytes));
        // Checked before the vector is built, so a prefix that claims gigabytes fails instead of
        // allocating them. It also returns early if reading the prefix failed.
        if (!need(n)) return {};
        std::vector<std::uint8_t> v(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                    bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return v;
    }
    WireValue value() {
        if (!ok()) return {};
        // Decodes with a separate Reader starting at pos_. On success pos_ moves on by the length
        // that was used; on failure the kind and tag are copied here and become this reader's
        // error.
        auto decoded = wire_value_decode(bytes_, pos_);
        if (!decoded) {
            fail(decoded.error().kind, decoded.error().tag);
            return {};
        }
        pos_ += decoded->length;
        return std::move(decoded->value);
    }
    PropertyEntry property() {
        PropertyEntry e;
        e.sync_id = u64();
        e.index = u8();
        e.value = value();
        return e;
    }
    NamedValue named() {
        NamedValue e;
        e.name = text(1);
        e.value = value();
        return e;
    }
    // Reads `count` entries, reserving no more than the remaining bytes could hold, and
    // stops at the first failure.
    template <class T, class ReadOne>
    std::vector<T> list(std::uint64_t count, std::size_t smallest_entry, ReadOne read_one) {
        std::vector<T> out;
        if (!ok()) return out;
        // Count comes off the wire and can be as large as 4294967295. With 50 bytes left and a
        // smallest entry of 10, at most 50 / 10 + 1 = 6 places are reserved. The smallest entry
        // must not be 0.
        out.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(count, remaining() / smallest_entry + 1)));
        // After a failure the last entry may be half filled; wire_decode then returns the error
        // and the list is discarded.
        for (std::uint64_t i = 0; i < count && ok(); ++i)
            out.push_back(read_one());
        return out;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
    std::optional<WireError> error_;
};

// Each overload writes its fields in the order in which the matching case of decode_fields reads
// them, with the same prefix widths. Nothing in a frame names its fields, so the two have to
// change together.
void encode_fields(Writer& w, const PropertyBatch& m) {
    w.u64(m.tick);
    std::size_t n = w.count(m.entries.size(), 2);
    for (std::size_t i = 0; i < n; ++i)
        w.property(m.entries[i]);
}
void encode_fields(Writer& w, const Rpc& m) {
    w.u64(m.sync_id);
    w.text(m.method, 1);
    // The count has one byte, so arguments after the first 255 are left out.
    std::size_t n = w.count(m.arguments.size(), 1);
    for (std::size_t i = 0; i < n; ++i)
        w.value(m.arguments[i]);
}
void encode_fields(Writer& w, const Ownership& m) {
    w.u8(m.kind);
    w.u64(m.sync_id);
    w.u64(m.peer);
}
void encode_fields(Writer& w, const Snapshot& m) {
    w.text(m.room, 2);
    w.u64(m.marker);
    // Counts take 4 bytes here, against 2 in a PropertyBatch, so a snapshot can carry more than
    // 65535 entries.
    std::size_t n = w.count(m.properties.size(), 4);
    for (std::size_t i = 0; i < n; ++i)
        w.property(m.properties[i]);
    n = w.count(m.owners.size(), 4);
    for (std::size_t i = 0; i < n; ++i) {
        w.u64(m.owners[i].sync_id);
        w.u64(m.owners[i].owner);
    }
}
void encode_fields(Writer& w, const PeerEvent& m) {
    // 0 means joined and 1 means not joined. The name follows only after a 0, so the decoder has
    // to read this byte before it knows the layout.
    w.u8(m.joined ? 0 : 1);
    w.u64(m.peer_id);
    if (m.joined) w.text(m.name, 2);
}
void encode_fields(Writer& w, const EntitySpawn& m) {
    w.u64(m.sync_id);
    w.u64(m.owner);
    w.u8(m.flags);
    w.text(m.entity_id, 2);
    w.text(m.name, 2);
    // From here on the decoder accepts that fields are missing. A further field belongs after the
    // last one, since an insertion would shift those that existing readers expect.
    w.text(m.room, 2);
    w.u64(m.parent);
    w.u32(m.render_layer);
}
void encode_fields(Writer& w, const EntityDespawn& m) {
    w.u64(m.sync_id);
}
void encode_fields(Writer& w, const ComponentAdd& m) {
    w.u64(m.entity_sync_id);
    w.text(m.type, 1);
    std::size_t n = w.count(m.properties.size(), 2);
    for (std::size_t i = 0; i < n; ++i)
        w.named(m.properties[i]);
}
void encode_fields(Writer& w, const ComponentRemove& m) {
    w.u64(m.entity_sync_id);
    w.text(m.type, 1);
}
void encode_fields(Writer& w, const ParentChange& m) {
    w.u64(m.sync_id);
    w.u64(m.parent);
}
void encode_fields(Writer& w, const VfsWrite& m) {
    w.text(m.path, 2);
    w.bytes(m.content, 4);
}
void encode_fields(Writer& w, const VfsDelete& m) {
    w.text(m.path, 2);
}
void encode_fields(Writer& w, const ModeSwitch& m) {
    w.text(m.mode, 1);
}
void encode_fields(Writer& w, const SourceInvalidated& m) {
    w.text(m.scene, 2);
}
void encode_fields(Writer& w, const JoinRoom& m) {
    w.text(m.room, 2);
}
void encode_fields(Writer& w, const LeaveRoom& m) {
    w.text(m.room, 2);
}
void encode_fields(Writer& w, const Hello& m) {
    w.text(m.world_guid, 2);
    w.text(m.version, 2);
    // The presence byte tells a missing extra from one that is present but empty.
    w.boolean(m.extra.has_value());
    if (m.extra) w.text(*m.extra, 2);
}
void encode_fields(Writer& w, const EntityLocksUpdate& m) {
    w.u64(m.sync_id);
    w.boolean(m.destroy);
    std::size_t n = w.count(m.components.size(), 2);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& lock = m.components[i];
        w.text(lock.component, 1);
        // Bit 0 holds remove_locked and bit 1 write_locked, so a component with both locks gets 3.
        w.u8(static_cast<std::uint8_t>((lock.remove_locked ? 1 : 0) | (lock.write_locked ? 2 : 0)));
    }
}
void encode_fields(Writer& w, const RoomRole& m) {
    w.text(m.room, 2);
    w.boolean(m.is_creator);
}
void encode_fields(Writer& w, const SnapshotComplete& m) {
    w.text(m.room, 2);
}
void encode_fields(Writer& w, const SetSessionScoped& m) {
    w.u64(m.sync_id);
    w.boolean(m.session_scoped);
}
void encode_fields(Writer& w, const CustomRpc& m) {
    w.text(m.channel, 2);
    w.u64(m.from_peer);
    w.bytes(m.payload, 4);
}
// A heartbeat is its tag byte alone.
void encode_fields(Writer&, const Heartbeat&) {}
void encode_fields(Writer& w, const SetRenderLayer& m) {
    w.u64(m.sync_id);
    w.u32(m.render_layer);
}
void encode_fields(Writer& w, const EventFire& m) {
    w.u64(m.sync_id);
    w.text(m.name, 1);
    std::size_t n = w.count(m.members.size(), 1);
    for (std::size_t i = 0; i < n; ++i)
        w.named(m.members[i]);
}

// Smallest encodings of list entries, to bound what a count can make us reserve.
constexpr std::size_t kSmallestProperty = 10, kSmallestValue = 1, kSmallestNamed = 2,
                      kOwnerEntry = 16, kSmallestLock = 2;

// Reads the fields that follow the tag. A message comes back even when a read failed on the way,
// with zero or empty fields, so the caller must check r.ok() before using it. An empty optional
// comes back for an unknown tag, with the error already set.
std::optional<WireMessage> decode_fields(Reader& r, std::uint8_t tag) {
    using Kind = WireError::Kind;
    switch (tag) {
        case PropertyBatch::kWireTag: {
            PropertyBatch m;
            m.tick = r.u64();
            auto n = r.u16();
            // The smallest property takes 10 bytes: 8 for the id, 1 for the index and 1 for a Nil
            // value, which is just its tag.
            m.entries = r.list<PropertyEntry>(n, kSmallestProperty, [&] { return r.property(); });
            return m;
        }
        case Rpc::kWireTag: {
            Rpc m;
            m.sync_id = r.u64();
            m.method = r.text(1);
            auto n = r.u8();
            m.arguments = r.list<WireValue>(n, kSmallestValue, [&] { return r.value(); });
            return m;
        }
        case Ownership::kWireTag: {
            Ownership m;
            m.kind = r.u8();
            // Kinds 0 to 4 are accepted. The ok() test keeps a missing byte, read as 0, reported
            // as the end of the buffer; after the failure the reads below return 0 and change
            // nothing.
            if (r.ok() && m.kind >= 5) r.fail(Kind::UnknownTag, m.kind);
            m.sync_id = r.u64();
            m.peer = r.u64();
            return m;
        }
        case Snapshot::kWireTag: {
            Snapshot m;
            m.room = r.text(2);
            m.marker = r.u64();
            auto n = r.u32();
            m.properties =
                r.list<PropertyEntry>(n, kSmallestProperty, [&] { return r.property(); });
            // Reuses n for the owner count. If the properties failed this reads 0, and list
            // returns empty at once.
            n = r.u32();
            m.owners = r.list<OwnerEntry>(n, kOwnerEntry, [&] {
                OwnerEntry e;
                e.sync_id = r.u64();
                e.owner = r.u64();
                return e;
            });
            return m;
        }
        case PeerEvent::kWireTag: {
            PeerEvent m;
            auto sub = r.u8();
            // Only 0 and 1 are defined, so any other value is reported with the offending byte as
            // the tag.
            if (r.ok() && sub > 1) r.fail(Kind::UnknownTag, sub);
            m.joined = sub == 0;
            m.peer_id = r.u64();
            if (m.joined) m.name = r.text(2);
            return m;
        }
        case JoinRoom::kWireTag:
            return JoinRoom{r.text(2)};
        case EntitySpawn::kWireTag: {
            EntitySpawn m;
            m.sync_id = r.u64();
            m.owner = r.u64();
            m.flags = r.u8();
            m.entity_id = r.text(2);
            m.name = r.text(2);
            // The fields added last may be missing from older senders' spawns.
            if (r.ok() && r.remaining() >= 2) {
                // The length is read by hand instead of through text(2), because a length larger
                // than what remains leaves room at its default here, where text would fail the
                // message.
                auto n = r.u16();
                if (r.remaining() >= n) m.room = r.raw_text(n);
            }
            // A trailing field is read only when its full width is present; otherwise it keeps the
            // default of the struct. A spawn that ends after the name is therefore still accepted.
            if (r.ok() && r.remaining() >= 8) m.parent = r.u64();
            if (r.ok() && r.remaining() >= 4) m.render_layer = r.u32();
            return m;
        }
        case EntityDespawn::kWireTag:
            return EntityDespawn{r.u64()};
        case ComponentAdd::kWireTag: {
            ComponentAdd m;
            m.entity_sync_id = r.u64();
            m.type = r.text(1);
            // A frame that ends after the type, without a property count, is accepted as a
            // component with no properties.
            if (!r.ok() || r.remaining() < 2) return m;
            auto n = r.u16();
            for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
                // A property list cut inside a name ends the list rather than the message.
                if (r.remaining() < 1) break;
                auto name_length = r.u8();
                // Entries read so far are kept and the message still counts as decoded. The
                // comparison allows equality, so a name that ends exactly with the frame gets past
                // this point.
                if (r.remaining() < name_length) break;
                NamedValue e;
                e.name = r.raw_text(name_length);
                // Unlike a cut name, a missing or cut value sets the reader's error and fails the
                // whole message.
                e.value = r.value();
                m.properties.push_back(std::move(e));
            }
            return m;
        }
        case ComponentRemove::kWireTag: {
            ComponentRemove m;
            m.entity_sync_id = r.u64();
            m.type = r.text(1);
            return m;
        }
        case ParentChange::kWireTag: {
            ParentChange m;
            m.sync_id = r.u64();
            m.parent = r.u64();
            return m;
        }
        case VfsWrite::kWireTag: {
            VfsWrite m;
            m.path = r.text(2);
            m.content = r.bytes(4);
            return m;
        }
        case VfsDelete::kWireTag:
            return VfsDelete{r.text(2)};
        case ModeSwitch::kWireTag:
            return ModeSwitch{r.text(1)};
        case SourceInvalidated::kWireTag:
            return SourceInvalidated{r.text(2)};
        case LeaveRoom::kWireTag:
            return LeaveRoom{r.text(2)};
        case Hello::kWireTag: {
            Hello m;
            m.world_guid = r.text(2);
            m.version = r.text(2);
            auto presence = r.u8();
            // Stricter than boolean(): a presence byte other than 0 or 1 is an error and does not
            // count as true.
            if (r.ok() && presence > 1) r.fail(Kind::UnknownTag, presence);
            if (r.ok() && presence == 1) m.extra = r.text(2);
            return m;
        }
        case EntityLocksUpdate::kWireTag: {
            EntityLocksUpdate m;
            m.sync_id = r.u64();
            m.destroy = r.boolean();
            auto n = r.u16();
            m.components = r.list<LockEntry>(n, kSmallestLock, [&] {
                LockEntry e;
                e.component = r.text(1);
                // Only the two low bits are looked at, so a sender may set higher ones without
                // being refused.
                auto flags = r.u8();
                e.remove_locked = (flags & 1) != 0;
                e.write_locked = (flags & 2) != 0;
                return e;
            });
            return m;
        }
        case RoomRole::kWireTag: {
            RoomRole m;
            m.room = r.text(2);
            m.is_creator = r.boolean();
            return m;
        }
        case SnapshotComplete::kWireTag:
            return SnapshotComplete{r.text(2)};
        case SetSessionScoped::kWireTag: {
            SetSessionScoped m;
            m.sync_id = r.u64();
            m.session_scoped = r.boolean();
            return m;
        }
        case CustomRpc::kWireTag: {
            CustomRpc m;
            m.channel = r.text(2);
            m.from_peer = r.u64();
            m.payload = r.bytes(4);
            return m;
        }
        case Heartbeat::kWireTag:
            return Heartbeat{};
        case SetRenderLayer::kWireTag: {
            SetRenderLayer m;
            m.sync_id = r.u64();
            m.render_layer = r.u32();
            return m;
        }
        case EventFire::kWireTag: {
            EventFire m;
            m.sync_id = r.u64();
            m.name = r.text(1);
            auto n = r.u8();
            // The smallest named value takes 2 bytes: the length byte of an empty name and the tag
            // of a Nil value.
            m.members = r.list<NamedValue>(n, kSmallestNamed, [&] { return r.named(); });
            return m;
        }
        default:
            // The failure has to be recorded before the empty optional is returned, because
            // wire_decode looks at the reader and not at the optional.
            r.fail(Kind::UnknownTag, tag);
            return std::nullopt;
    }
}

}  // namespace

std::string WireError::text() const {
    switch (kind) {
        case Kind::UnexpectedEnd:
            return "unexpected end of buffer";
        case Kind::InvalidUtf8:
            return "invalid UTF-8";
        case Kind::UnknownTag: {
            // Holds four characters, as in 0x1f, and the terminating zero. The tag has a meaning
            // for UnknownTag alone; for the other kinds it is not shown.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "0x%02x", tag);
            return std::string("unknown tag: ") + buffer;
        }
    }
    return {};
}

// The tag is a constant of the message's type, so a type added to the variant must define
// kWireTag, and kName for wire_kind_name, or the visit does not compile.
std::uint8_t wire_tag(const WireMessage& message) {
    return std::visit([](const auto& kind) { return std::decay_t<decltype(kind)>::kWireTag; },
                      message);
}

const char* wire_kind_name(const WireMessage& message) {
    return std::visit([](const auto& kind) { return std::decay_t<decltype(kind)>::kName; },
                      message);
}

// Cannot fail: fields that are too long are cut and lists that are too long are shortened, without
// telling the caller.
std::vector<std::uint8_t> wire_encode(const WireMessage& message) {
    std::vector<std::uint8_t> out;
    Writer w(out);
    w.u8(wire_tag(message));
    std::visit([&](const auto& kind) { encode_fields(w, kind); }, message);
    return out;
}

// An empty buffer fails with UnexpectedEnd while the tag is read. Bytes left over after the last
// field are not an error, which lets a message grow at its end.
Result<WireMessage, WireError> wire_decode(std::span<const std::uint8_t> bytes) {
    Reader r(bytes, 0);
    auto tag = r.u8();
    if (!r.ok()) return r.error();
    auto message = decode_fields(r, tag);
    if (!r.ok()) return r.error();
    // The optional holds a message here, since its one empty case also sets the reader's error and
    // returned above.
    return std::move(*message);
}

// Appends one tag byte and the payload to out without clearing it. Strings and byte blocks have a
// 2-byte length, so they are cut at 65535 bytes.
void wire_value_encode(const WireValue& value, std::vector<std::uint8_t>& out) {
    Writer w(out);
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                w.u8(kValueNil);
            } else if constexpr (std::is_same_v<T, bool>) {
                w.u8(kValueBool);
                w.boolean(v);
            } else if constexpr (std::is_same_v<T, double>) {
                w.u8(kValueNumber);
                w.f64(v);
            } else if constexpr (std::is_same_v<T, WireVec3>) {
                w.u8(kValueVec3);
                w.f32(v.x);
                w.f32(v.y);
                w.f32(v.z);
            } else if constexpr (std::is_same_v<T, std::string>) {
                w.u8(kValueString);
                w.text(v, 2);
            } else if constexpr (std::is_same_v<T, WireEntityRef>) {
                w.u8(kValueEntity);
                w.u64(v.sync_id);
            } else if constexpr (std::is_same_v<T, WireInstanceRef>) {
                w.u8(kValueInstance);
                w.u64(v.sync_id);
            } else {
                // Makes a new alternative in WireValue fail to compile here, where it would
                // otherwise be treated as bytes.
                static_assert(std::is_same_v<T, WireBytes>);
                w.u8(kValueBytes);
                w.bytes(v.bytes, 2);
            }
        },
        value);
}

// Reads one tagged value starting at position and reports how many bytes it took, so the caller
// can carry on behind it. A position at or past the end gives UnexpectedEnd.
Result<DecodedValue, WireError> wire_value_decode(std::span<const std::uint8_t> bytes,
                                                  std::size_t position) {
    Reader r(bytes, position);
    auto tag = r.u8();
    if (!r.ok()) return r.error();
    WireValue value;
    switch (tag) {
        // Nil has no payload and leaves the default-constructed value in place.
        case kValueNil:
            break;
        case kValueBool:
            value = r.boolean();
            break;
        case kValueNumber:
            value = r.f64();
            break;
        case kValueVec3: {
            // The three reads are separate statements because their order matters: x, y and z
            // follow each other on the wire, and function arguments would have no fixed order of
            // evaluation.
            WireVec3 v;
            v.x = r.f32();
            v.y = r.f32();
            v.z = r.f32();
            value = v;
            break;
        }
        case kValueString:
            value = r.text(2);
            break;
        case kValueEntity:
            value = WireEntityRef{r.u64()};
            break;
        case kValueBytes:
            value = WireBytes{r.bytes(2)};
            break;
        case kValueInstance:
            value = WireInstanceRef{r.u64()};
            break;
        default:
            return WireError{WireError::Kind::UnknownTag, tag};
    }
    // Checked once for all cases: a failed read leaves a zero or empty value above, which must not
    // be returned as if it had been sent.
    if (!r.ok()) return r.error();
    // The length includes the tag: 1 for Nil, 2 for a bool, 9 for a number, 13 for a vector, and 1
    // + 2 + 2 = 5 for the string "hi".
    return DecodedValue{std::move(value), r.position() - position};
}

}  // namespace vorn::multiplayer

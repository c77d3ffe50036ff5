/*
 * Converts values between the host's Val form and the two forms that core WebAssembly code sees
 * under the component model's canonical ABI: bytes in linear memory and flat lists of core values.
 * The CType drives all of it: one group of functions computes size, alignment and flattening, and
 * the others walk the same type tree by those numbers, so a layout rule must change on all sides
 * together. load_value and store_value work on memory, lift_flat and lower_flat on 64-bit slots,
 * and both pairs meet in the shared string and list helpers. Lowering a string or list calls the
 * guest's realloc through the shared AbiContext, so guest code can run in the middle of a
 * conversion. Failures come back as error results, and what was written before one stays written.
 */
#include "component/abi.hpp"

#include <bit>
#include <cstring>

#include "core/reader.hpp"

namespace wasm {
namespace {

// Rounds v up to the next multiple of a, which must not be zero: align_to(5, 4) is 8 / 4 * 4 = 8,
// and align_to(8, 4) stays 8. The work is done in 64 bits, so an address near the 32-bit limit
// does not wrap.
uint64_t align_to(uint64_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

// Bytes needed for the case index. The limits are inclusive because indexes start at 0: 256 cases
// use 0 to 255 and fit one byte, while 257 cases need two.
uint32_t discriminant_size(size_t cases) {
    return cases <= 256 ? 1 : cases <= 65536 ? 2 : 4;
}

// Options and results are variants; this gives their cases' payload types (null: none).
std::vector<const CType*> case_types(const CType& t) {
    // The pointers are borrowed from t, so the result must not outlive it. The position in the
    // vector is the case's discriminant, which is why the order here is part of the ABI.
    std::vector<const CType*> out;
    switch (t.kind) {
        case CKind::Variant:
            for (const auto& c : t.types)
                out.push_back(c.get());
            break;
        case CKind::Enum:
            out.assign(t.names.size(), nullptr);
            break;
        case CKind::Option:
            // Case 0 is the empty one and case 1 carries the value.
            out = {nullptr, t.elem.get()};
            break;
        case CKind::Result:
            // Case 0 is success and case 1 is the error; either pointer may be null when that side
            // has no payload.
            out = {t.elem.get(), t.err.get()};
            break;
        default:
            break;
    }
    return out;
}

bool is_variant_like(CKind k) {
    return k == CKind::Variant || k == CKind::Enum || k == CKind::Option || k == CKind::Result;
}

// Number of 32-bit words that hold n flags, rounded up: 32 flags give 63 / 32 = 1, 33 give 64 / 32
// = 2, and no flags give 0.
uint32_t flag_words(size_t n) {
    return static_cast<uint32_t>((n + 31) / 32);
}

// Starts at 1, so a type whose cases all lack a payload adds no padding after its discriminant.
uint32_t max_case_alignment(const std::vector<const CType*>& cases) {
    uint32_t a = 1;
    for (const CType* c : cases)
        if (c) a = std::max(a, abi_alignment(*c));
    return a;
}

// Only builds an error result; it does not mark the instance as trapped, as abi_allocate does for
// its own late failures.
Result<void> trap(const char* text) {
    return vorn::make_error(text);
}

}  // namespace

namespace {
// Size (and alignment) of the kinds that are one number in memory; 0 for the others.
uint32_t scalar_size(CKind k) {
    switch (k) {
        case CKind::Bool:
        case CKind::S8:
        case CKind::U8:
            return 1;
        case CKind::S16:
        case CKind::U16:
            return 2;
        case CKind::S32:
        case CKind::U32:
        case CKind::F32:
        case CKind::Char:
        case CKind::Own:
        case CKind::Borrow:
        case CKind::Stream:
        case CKind::Future:
            return 4;
        case CKind::S64:
        case CKind::U64:
        case CKind::F64:
            return 8;
        default:
            return 0;
    }
}
}  // namespace

// Scalars are aligned to their own size. A record takes the strictest alignment among its fields,
// and an empty one gets 1, so the result can be used as a divisor.
uint32_t abi_alignment(const CType& t) {
    if (uint32_t n = scalar_size(t.kind)) return n;
    switch (t.kind) {
        case CKind::String:
        case CKind::List:
            return 4;
        case CKind::Record:
        case CKind::Tuple: {
            uint32_t a = 1;
            for (const auto& f : t.types)
                a = std::max(a, abi_alignment(*f));
            return a;
        }
        case CKind::Flags: {
            size_t n = t.names.size();
            return n <= 8 ? 1 : n <= 16 ? 2 : 4;
        }
        default: {
            auto cases = case_types(t);
            // The discriminant counts too: an enum with 300 cases has no payloads but is still
            // aligned to 2.
            return std::max(discriminant_size(cases.size()), max_case_alignment(cases));
        }
    }
}

// Bytes the value takes in memory, trailing padding included. A string or list counts only its
// 8-byte header of pointer and length; the contents live in a separate block.
uint32_t abi_size(const CType& t) {
    if (uint32_t n = scalar_size(t.kind)) return n;
    switch (t.kind) {
        case CKind::String:
        case CKind::List:
            return 8;
        case CKind::Record:
        case CKind::Tuple: {
            uint64_t s = 0;
            for (const auto& f : t.types) {
                // Each field starts at its own alignment. For U8, U32, U8 the offsets are 0, 4 and
                // 8, the running size reaches 9, and the final rounding makes it 12. load_value
                // and store_value repeat these steps and must keep in line with them.
                s = align_to(s, abi_alignment(*f));
                s += abi_size(*f);
            }
            // The size is a multiple of the alignment, so list elements can be placed at base + i
            // * size with each one still aligned.
            return static_cast<uint32_t>(align_to(s, abi_alignment(t)));
        }
        case CKind::Flags: {
            size_t n = t.names.size();
            return n == 0 ? 0 : n <= 8 ? 1 : n <= 16 ? 2 : 4 * flag_words(n);
        }
        default: {
            auto cases = case_types(t);
            uint64_t s = discriminant_size(cases.size());
            // The payload offset is the same for every case, set by the strictest payload
            // alignment and not by that of the active case. An option of U64 has 1 discriminant
            // byte, its payload at 8 and a size of 16.
            s = align_to(s, max_case_alignment(cases));
            uint32_t payload = 0;
            for (const CType* c : cases)
                if (c) payload = std::max(payload, abi_size(*c));
            s += payload;
            return static_cast<uint32_t>(align_to(s, abi_alignment(t)));
        }
    }
}

// Appends the core value types that represent t when it is passed without memory. lift_flat and
// lower_flat must consume and produce exactly this many slots, in this order.
void flatten(const CType& t, std::vector<ValType>& out) {
    switch (t.kind) {
        case CKind::S64:
        case CKind::U64:
            out.push_back(ValType::I64);
            return;
        case CKind::F32:
            out.push_back(ValType::F32);
            return;
        case CKind::F64:
            out.push_back(ValType::F64);
            return;
        case CKind::String:
        case CKind::List:
            out.push_back(ValType::I32);
            out.push_back(ValType::I32);
            return;
        case CKind::Record:
        case CKind::Tuple:
            for (const auto& f : t.types)
                flatten(*f, out);
            return;
        case CKind::Flags:
            out.insert(out.end(), flag_words(t.names.size()), ValType::I32);
            return;
        default:
            break;
    }
    // What remains besides the variants is the small integers, bool, char, handles, streams and
    // futures, each of which fits one i32.
    if (!is_variant_like(t.kind)) {
        out.push_back(ValType::I32);
        return;
    }
    // a discriminant, then the join of every case's flattening
    std::vector<ValType> joined;
    for (const CType* c : case_types(t)) {
        if (!c) continue;
        std::vector<ValType> flat;
        flatten(*c, flat);
        // Cases share slots by position, so the joined list ends up as long as the longest case.
        for (size_t i = 0; i < flat.size(); i++) {
            if (i >= joined.size()) {
                joined.push_back(flat[i]);
            } else if (joined[i] != flat[i]) {
                // Slots that differ are widened to an integer type that can hold the bits of both:
                // F32 with I32 gives I32, while F32 with F64 or I32 with I64 gives I64. Cases of
                // F32 and U64 thus flatten to I32 for the discriminant and one I64.
                bool both32 = (joined[i] == ValType::I32 || joined[i] == ValType::F32) &&
                              (flat[i] == ValType::I32 || flat[i] == ValType::F32);
                joined[i] = both32 ? ValType::I32 : ValType::I64;
            }
        }
    }
    out.push_back(ValType::I32);
    out.insert(out.end(), joined.begin(), joined.end());
}

// Appends in order, so lifting or lowering the same types one after another meets the right slots.
std::vector<ValType> flatten_all(const std::vector<CTypeRef>& types) {
    std::vector<ValType> out;
    for (const auto& t : types)
        flatten(*t, out);
    return out;
}

// Gets a block in guest memory by calling the guest's realloc, and checks the answer before use.
// The call can grow the memory and move its bytes, so callers must fetch the data pointer after
// it, not before. A size of 0 still makes the call.
Result<uint64_t> abi_allocate(AbiContext& cx, uint64_t size, uint32_t align) {
    if (!cx.realloc) return vorn::make_error("canonical ABI: no realloc function to allocate with");
    // The old pointer and old size are both 0, which asks realloc for a new block.
    std::vector<uint64_t> args = {0, 0, align, size & 0xffffffffu};
    if (size > 0xffffffffu) return vorn::make_error("canonical ABI: allocation too large");
    // Used once the guest has been entered: a failure from there on also marks the instance as
    // trapped, if the context has one. The two earlier returns leave it unmarked.
    auto fail = [&](std::string text) {
        if (cx.inst) mark_trapped(*cx.inst, text);
        return vorn::make_error(std::move(text));
    };
    if (auto t = cx.store->invoke(*cx.realloc, args)) return fail(*t);
    // The argument vector also carries the result back. Only the low 32 bits form the pointer.
    uint64_t ptr = static_cast<uint32_t>(args.at(0));
    if (ptr % align) return fail("canonical ABI: realloc returned a misaligned pointer");
    // Both terms fit in 32 bits, so the 64-bit sum cannot wrap.
    if (!cx.memory || ptr + size > cx.memory->bytes.size())
        return fail("canonical ABI: realloc returned a pointer out of bounds");
    return ptr;
}

namespace {

// Compares n with the space left after ptr instead of adding the two, so a huge n cannot wrap past
// the check. A context without a memory fails even for zero bytes.
bool in_bounds(AbiContext& cx, uint64_t ptr, uint64_t n) {
    return cx.memory && ptr <= cx.memory->bytes.size() && n <= cx.memory->bytes.size() - ptr;
}

// Does no bounds check, so callers test the range first. memcpy allows an address that is not
// aligned for T; the bytes are taken in host order, which matches Wasm's little-endian memory on a
// little-endian host.
template <class T>
T read_mem(AbiContext& cx, uint64_t ptr) {
    T v;
    std::memcpy(&v, cx.memory->bytes.data() + ptr, sizeof(T));
    return v;
}

// The counterpart of read_mem, with the same preconditions. It looks up the data pointer on each
// call, so it stays correct after a realloc has moved the memory.
template <class T>
void write_mem(AbiContext& cx, uint64_t ptr, T v) {
    std::memcpy(cx.memory->bytes.data() + ptr, &v, sizeof(T));
}

// Unicode scalar values only: the surrogates 0xd800 to 0xdfff are refused, while 0xd7ff and 0xe000
// on either side pass.
bool valid_char(uint32_t c) {
    return c < 0xd800 || (c > 0xdfff && c <= 0x10ffff);
}

// Encodes one code point in one to four bytes: 0xe9 becomes 0xc0 | 3 = 0xc3, then 0x80 | 0x29 =
// 0xa9. It does not check the value, so callers must rule out surrogates.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Code points of a valid UTF-8 text (the host's strings are kept valid).
std::vector<uint32_t> code_points(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        uint32_t cp;
        size_t n;
        // The lead byte gives the sequence length and the top bits of the code point; each
        // following byte adds six more. For 0xc3 0xa9 this is (3 << 6) | 0x29 = 0xe9.
        if (c < 0x80)
            cp = c, n = 1;
        else if ((c & 0xe0) == 0xc0)
            cp = c & 0x1f, n = 2;
        else if ((c & 0xf0) == 0xe0)
            cp = c & 0x0f, n = 3;
        else
            cp = c & 0x07, n = 4;
        // The second condition stops at the end of the text when a sequence is cut short.
        for (size_t k = 1; k < n && i + k < s.size(); k++)
            cp = (cp << 6) | (s[i + k] & 0x3f);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// Reads a guest string and converts it to the host's UTF-8. The length counts code units of the
// encoding, not characters: bytes for UTF-8 and Latin-1, 16-bit units for UTF-16.
Result<Val> load_string(AbiContext& cx, uint64_t ptr, uint64_t tagged_len) {
    Val v{CKind::String};
    bool utf16 = cx.encoding == CanonOptions::Encoding::Utf16;
    uint64_t units = tagged_len;
    if (cx.encoding == CanonOptions::Encoding::Latin1Utf16) {
        // In this encoding the top bit of the length says which form the text has: 0x80000003
        // means three UTF-16 units, and 3 means three Latin-1 bytes.
        utf16 = tagged_len & 0x80000000u;
        units = tagged_len & 0x7fffffffu;
    }
    if (cx.encoding == CanonOptions::Encoding::Utf8) {
        if (!in_bounds(cx, ptr, units)) return vorn::make_error(kTrapMemory);
        auto bytes = std::span<const uint8_t>(cx.memory->bytes.data() + ptr, units);
        if (!Reader::valid_utf8(bytes))
            return vorn::make_error("canonical ABI: invalid UTF-8 string");
        v.str.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return v;
    }
    if (!utf16) {  // latin-1
        if (!in_bounds(cx, ptr, units)) return vorn::make_error(kTrapMemory);
        // A Latin-1 byte is its own code point, so bytes from 0x80 up grow to two bytes in the
        // result.
        for (uint64_t i = 0; i < units; i++)
            append_utf8(v.str, cx.memory->bytes[ptr + i]);
        return v;
    }
    if (ptr % 2) return vorn::make_error("canonical ABI: misaligned UTF-16 string");
    if (!in_bounds(cx, ptr, units * 2)) return vorn::make_error(kTrapMemory);
    for (uint64_t i = 0; i < units; i++) {
        uint32_t u = read_mem<uint16_t>(cx, ptr + 2 * i);
        // A high surrogate joins with a low one right after it: 0xd83d 0xde00 gives 0x10000 +
        // (0x3d << 10) + 0x200 = 0x1f600. The extra i++ skips the second unit.
        if (u >= 0xd800 && u < 0xdc00 && i + 1 < units) {
            uint32_t lo = read_mem<uint16_t>(cx, ptr + 2 * (i + 1));
            if (lo >= 0xdc00 && lo < 0xe000) {
                append_utf8(v.str, 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00));
                i++;
                continue;
            }
        }
        // Reached by a high surrogate with no partner, including one in the last unit, and by a
        // low surrogate on its own. Neither has a valid UTF-8 form.
        if (u >= 0xd800 && u < 0xe000)
            return vorn::make_error("canonical ABI: invalid UTF-16 string");
        append_utf8(v.str, u);
    }
    return v;
}

// Copies a host string into a new guest block in the context's encoding and returns the pointer
// and the length in code units, tagged where load_string expects a tag.
Result<std::pair<uint64_t, uint64_t>> store_string(AbiContext& cx, const std::string& s) {
    if (cx.encoding == CanonOptions::Encoding::Utf8) {
        auto ptr = abi_allocate(cx, s.size(), 1);
        if (!ptr) return vorn::make_error(ptr.error());
        if (!s.empty()) std::memcpy(cx.memory->bytes.data() + *ptr, s.data(), s.size());
        return std::pair<uint64_t, uint64_t>{*ptr, s.size()};
    }
    auto cps = code_points(s);
    // Starts true only for the mixed encoding, and a single code point above 0xff turns the whole
    // string to UTF-16.
    bool latin1 = cx.encoding == CanonOptions::Encoding::Latin1Utf16;
    for (uint32_t cp : cps)
        if (cp > 0xff) latin1 = false;
    if (latin1) {
        auto ptr = abi_allocate(cx, cps.size(), 2);
        if (!ptr) return vorn::make_error(ptr.error());
        for (size_t i = 0; i < cps.size(); i++)
            cx.memory->bytes[*ptr + i] = static_cast<uint8_t>(cps[i]);
        return std::pair<uint64_t, uint64_t>{*ptr, cps.size()};
    }
    std::vector<uint16_t> units;
    for (uint32_t cp : cps) {
        if (cp >= 0x10000) {
            // Splits a code point above 0xffff into two surrogates: 0x1f600 less 0x10000 is
            // 0xf600, giving 0xd800 + 0x3d and 0xdc00 + 0x200.
            units.push_back(static_cast<uint16_t>(0xd800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
        } else {
            units.push_back(static_cast<uint16_t>(cp));
        }
    }
    auto ptr = abi_allocate(cx, units.size() * 2, 2);
    if (!ptr) return vorn::make_error(ptr.error());
    if (!units.empty()) std::memcpy(cx.memory->bytes.data() + *ptr, units.data(), units.size() * 2);
    uint64_t len = units.size();
    // Sets the tag after the length is taken in units, so load_string can tell this form from
    // Latin-1. Plain UTF-16 lengths carry no tag.
    if (cx.encoding == CanonOptions::Encoding::Latin1Utf16) len |= 0x80000000u;
    return std::pair<uint64_t, uint64_t>{*ptr, len};
}

// Makes a Val from raw core bits, dropping the bits above the kind's width. Signed kinds are
// sign-extended to 64 bits: an S8 of 0xff is stored as -1, and an U8 of 0xff as 255. Callers
// convert Own and Borrow through lift_handle instead of coming here.
Result<Val> lift_int(CKind kind, uint64_t raw) {
    Val v{kind};
    switch (kind) {
        case CKind::Bool:
            v.num = static_cast<uint32_t>(raw) != 0;
            break;
        case CKind::S8:
            v.num = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(raw)));
            break;
        case CKind::U8:
            v.num = raw & 0xff;
            break;
        case CKind::S16:
            v.num = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(raw)));
            break;
        case CKind::U16:
            v.num = raw & 0xffff;
            break;
        case CKind::S32:
            v.num = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(raw)));
            break;
        case CKind::U32:
        case CKind::Own:
        case CKind::Borrow:
        case CKind::Stream:
        case CKind::Future:
            v.num = static_cast<uint32_t>(raw);
            break;
        case CKind::Char:
            v.num = static_cast<uint32_t>(raw);
            if (!valid_char(static_cast<uint32_t>(v.num)))
                return vorn::make_error("canonical ABI: invalid char");
            break;
        default:
            v.num = raw;
            break;
    }
    return v;
}

// The i32 bits of a value of a small kind, as the core side sees them.
uint64_t lower_int(const Val& v) {
    // Cutting the sign-extended number to 32 bits keeps its i32 form: an S8 of -1 becomes
    // 0xffffffff.
    return static_cast<uint32_t>(v.num);
}

Result<void> check_kind(const Val& v, const CType& t) {
    // Compares only the outermost kind. Nested values are checked when store_value or lower_flat
    // reaches them.
    if (v.kind != t.kind)
        return vorn::make_error("canonical ABI: a value of the wrong kind for " + type_text(t));
    return {};
}

// Shared by load_value and lift_flat, which both pass a 32-bit pointer and length. The byte count
// is therefore a product of two 32-bit numbers and cannot overflow 64 bits.
Result<Val> load_list(AbiContext& cx, uint64_t base, uint64_t n, const CType& elem) {
    uint32_t size = abi_size(elem);
    if (base % abi_alignment(elem)) return vorn::make_error("canonical ABI: misaligned pointer");
    if (!in_bounds(cx, base, n * size)) return vorn::make_error(kTrapMemory);
    Val v{CKind::List};
    v.items.reserve(n);
    for (uint64_t i = 0; i < n; i++) {
        auto e = load_value(cx, base + i * size, elem);
        if (!e) return e;
        v.items.push_back(std::move(*e));
    }
    return v;
}

// A fresh block holding the list's elements: (pointer, length).
Result<std::pair<uint64_t, uint64_t>> store_list(AbiContext& cx, const std::vector<Val>& items,
                                                 const CType& elem) {
    uint32_t size = abi_size(elem);
    // The block for the elements is allocated before any element is stored; elements that are
    // strings or lists themselves then allocate further blocks of their own.
    auto base = abi_allocate(cx, uint64_t{size} * items.size(), abi_alignment(elem));
    if (!base) return vorn::make_error(base.error());
    for (size_t i = 0; i < items.size(); i++)
        if (auto r = store_value(cx, items[i], elem, *base + i * size); !r)
            return vorn::make_error(r.error());
    return std::pair<uint64_t, uint64_t>{*base, items.size()};
}

}  // namespace

// Reads a value of type t at ptr. Alignment and the full range are checked before the reads
// because read_mem checks neither, and nested values go through the same checks again.
Result<Val> load_value(AbiContext& cx, uint64_t ptr, const CType& t) {
    if (ptr % abi_alignment(t)) return vorn::make_error("canonical ABI: misaligned pointer");
    if (!in_bounds(cx, ptr, abi_size(t))) return vorn::make_error(kTrapMemory);
    switch (t.kind) {
        case CKind::Bool:
        case CKind::S8:
        case CKind::U8:
            return lift_int(t.kind, read_mem<uint8_t>(cx, ptr));
        case CKind::S16:
        case CKind::U16:
            return lift_int(t.kind, read_mem<uint16_t>(cx, ptr));
        case CKind::Own:
        case CKind::Borrow: {
            // The resulting Val holds what lift_handle returns, not the number found in guest
            // memory.
            auto rep = lift_handle(cx, t, read_mem<uint32_t>(cx, ptr));
            if (!rep) return vorn::make_error(rep.error());
            return Val{t.kind, *rep};
        }
        case CKind::S32:
        case CKind::U32:
        case CKind::Char:
        case CKind::Stream:
        case CKind::Future:
            return lift_int(t.kind, read_mem<uint32_t>(cx, ptr));
        case CKind::S64:
        case CKind::U64:
            return Val{t.kind, read_mem<uint64_t>(cx, ptr)};
        case CKind::F32:
            return Val{t.kind, 0, read_mem<float>(cx, ptr)};
        case CKind::F64:
            return Val{t.kind, 0, read_mem<double>(cx, ptr)};
        case CKind::String:
            return load_string(cx, read_mem<uint32_t>(cx, ptr), read_mem<uint32_t>(cx, ptr + 4));
        case CKind::List:
            return load_list(cx, read_mem<uint32_t>(cx, ptr), read_mem<uint32_t>(cx, ptr + 4),
                             *t.elem);
        case CKind::Record:
        case CKind::Tuple: {
            Val v{t.kind};
            uint64_t at = ptr;
            for (const auto& f : t.types) {
                // Follows the offsets of abi_size. Aligning the absolute address gives the same
                // result as aligning the offset, since ptr is already aligned for the strictest
                // field.
                at = align_to(at, abi_alignment(*f));
                auto e = load_value(cx, at, *f);
                if (!e) return e;
                v.items.push_back(std::move(*e));
                at += abi_size(*f);
            }
            return v;
        }
        // The width follows the number of names, as in abi_size. The 64-bit read may sit at an
        // address aligned only to 4, which the memcpy in read_mem permits.
        case CKind::Flags: {
            Val v{CKind::Flags};
            size_t n = t.names.size();
            if (n <= 8)
                v.num = read_mem<uint8_t>(cx, ptr);
            else if (n <= 16)
                v.num = read_mem<uint16_t>(cx, ptr);
            else if (n <= 32)
                v.num = read_mem<uint32_t>(cx, ptr);
            else
                v.num = read_mem<uint64_t>(cx, ptr);
            return v;
        }
        default: {
            auto cases = case_types(t);
            uint32_t ds = discriminant_size(cases.size());
            uint64_t disc = ds == 1   ? read_mem<uint8_t>(cx, ptr)
                            : ds == 2 ? read_mem<uint16_t>(cx, ptr)
                                      : read_mem<uint32_t>(cx, ptr);
            // The discriminant comes from the guest and is used as an index below, so it must be
            // tested first.
            if (disc >= cases.size())
                return vorn::make_error("canonical ABI: invalid variant discriminant");
            Val v{t.kind, disc};
            if (const CType* c = cases[disc]) {
                // Skips the padding between discriminant and payload, with the same offset for
                // every case.
                uint64_t at = align_to(ptr + ds, max_case_alignment(cases));
                auto e = load_value(cx, at, *c);
                if (!e) return e;
                v.items.push_back(std::move(*e));
            }
            return v;
        }
    }
}

// Writes v at ptr in the layout load_value reads. The kind is checked first, because the switch
// follows t and picks the fields of v by it.
Result<void> store_value(AbiContext& cx, const Val& v, const CType& t, uint64_t ptr) {
    if (auto k = check_kind(v, t); !k) return k;
    if (ptr % abi_alignment(t)) return trap("canonical ABI: misaligned pointer");
    if (!in_bounds(cx, ptr, abi_size(t))) return trap(kTrapMemory);
    switch (t.kind) {
        case CKind::Bool:
        case CKind::S8:
        case CKind::U8:
            write_mem<uint8_t>(cx, ptr, static_cast<uint8_t>(v.num));
            return {};
        case CKind::S16:
        case CKind::U16:
            write_mem<uint16_t>(cx, ptr, static_cast<uint16_t>(v.num));
            return {};
        case CKind::Char:
            if (!valid_char(static_cast<uint32_t>(v.num)))
                return trap("canonical ABI: invalid char");
            write_mem<uint32_t>(cx, ptr, static_cast<uint32_t>(v.num));
            return {};
        case CKind::Own:
        case CKind::Borrow: {
            auto handle = lower_handle(cx, t, v.num);
            if (!handle) return vorn::make_error(handle.error());
            write_mem<uint32_t>(cx, ptr, static_cast<uint32_t>(*handle));
            return {};
        }
        case CKind::S32:
        case CKind::U32:
        case CKind::Stream:
        case CKind::Future:
            write_mem<uint32_t>(cx, ptr, static_cast<uint32_t>(v.num));
            return {};
        case CKind::S64:
        case CKind::U64:
            write_mem<uint64_t>(cx, ptr, v.num);
            return {};
        case CKind::F32:
            write_mem<float>(cx, ptr, static_cast<float>(v.f));
            return {};
        case CKind::F64:
            write_mem<double>(cx, ptr, v.f);
            return {};
        case CKind::String: {
            // The contents are stored before the header, whose pointer is known only then. The
            // range checked for ptr above still holds if realloc grew the memory, as Wasm memories
            // never shrink.
            auto s = store_string(cx, v.str);
            if (!s) return trap(s.error().c_str());
            write_mem<uint32_t>(cx, ptr, static_cast<uint32_t>(s->first));
            write_mem<uint32_t>(cx, ptr + 4, static_cast<uint32_t>(s->second));
            return {};
        }
        case CKind::List: {
            auto list = store_list(cx, v.items, *t.elem);
            if (!list) return vorn::make_error(list.error());
            write_mem<uint32_t>(cx, ptr, static_cast<uint32_t>(list->first));
            write_mem<uint32_t>(cx, ptr + 4, static_cast<uint32_t>(list->second));
            return {};
        }
        case CKind::Record:
        case CKind::Tuple: {
            if (v.items.size() != t.types.size())
                return trap("canonical ABI: wrong number of fields");
            uint64_t at = ptr;
            for (size_t i = 0; i < t.types.size(); i++) {
                at = align_to(at, abi_alignment(*t.types[i]));
                if (auto r = store_value(cx, v.items[i], *t.types[i], at); !r) return r;
                at += abi_size(*t.types[i]);
            }
            return {};
        }
        case CKind::Flags: {
            size_t n = t.names.size();
            if (n <= 8)
                write_mem<uint8_t>(cx, ptr, static_cast<uint8_t>(v.num));
            else if (n <= 16)
                write_mem<uint16_t>(cx, ptr, static_cast<uint16_t>(v.num));
            else if (n <= 32)
                write_mem<uint32_t>(cx, ptr, static_cast<uint32_t>(v.num));
            else
                write_mem<uint64_t>(cx, ptr, v.num);
            return {};
        }
        default: {
            auto cases = case_types(t);
            if (v.num >= cases.size()) return trap("canonical ABI: invalid variant case");
            uint32_t ds = discriminant_size(cases.size());
            if (ds == 1)
                write_mem<uint8_t>(cx, ptr, static_cast<uint8_t>(v.num));
            else if (ds == 2)
                write_mem<uint16_t>(cx, ptr, static_cast<uint16_t>(v.num));
            else
                write_mem<uint32_t>(cx, ptr, static_cast<uint32_t>(v.num));
            if (const CType* c = cases[v.num]) {
                // The items vector holds the payload as its only element; a case without a payload
                // writes the discriminant alone.
                if (v.items.size() != 1) return trap("canonical ABI: a case without its payload");
                return store_value(cx, v.items[0], *c,
                                   align_to(ptr + ds, max_case_alignment(cases)));
            }
            return {};
        }
    }
}

// Builds a value from the slots that flatten describes, taking them from the reader in order.
// Strings and lists take a pointer and a length, and their contents are then loaded from memory.
Result<Val> lift_flat(AbiContext& cx, FlatReader& in, const CType& t) {
    switch (t.kind) {
        case CKind::S64:
        case CKind::U64:
            return Val{t.kind, in.take()};
        case CKind::F32:
            // The float is the bit pattern in the low 32 bits, which also works when a variant's
            // join has widened the slot to I64.
            return Val{t.kind, 0, std::bit_cast<float>(static_cast<uint32_t>(in.take()))};
        case CKind::F64:
            return Val{t.kind, 0, std::bit_cast<double>(in.take())};
        case CKind::String: {
            uint64_t ptr = static_cast<uint32_t>(in.take());
            uint64_t len = static_cast<uint32_t>(in.take());
            return load_string(cx, ptr, len);
        }
        case CKind::List: {
            // The pointer is taken in a statement of its own because C++ leaves the evaluation
            // order of call arguments open, and two takes in one call could swap pointer and
            // length.
            uint64_t base = static_cast<uint32_t>(in.take());
            return load_list(cx, base, static_cast<uint32_t>(in.take()), *t.elem);
        }
        case CKind::Record:
        case CKind::Tuple: {
            Val v{t.kind};
            for (const auto& f : t.types) {
                auto e = lift_flat(cx, in, *f);
                if (!e) return e;
                v.items.push_back(std::move(*e));
            }
            return v;
        }
        case CKind::Flags: {
            Val v{CKind::Flags};
            uint32_t words = flag_words(t.names.size());
            for (uint32_t w = 0; w < words; w++) {
                uint64_t bits = static_cast<uint32_t>(in.take());
                // The Val keeps 64 flag bits, so later words are not stored, but they are still
                // taken to keep the reader in step.
                if (w < 2) v.num |= bits << (32 * w);
            }
            return v;
        }
        case CKind::Own:
        case CKind::Borrow: {
            auto rep = lift_handle(cx, t, static_cast<uint32_t>(in.take()));
            if (!rep) return vorn::make_error(rep.error());
            return Val{t.kind, *rep};
        }
        default:
            break;
    }
    if (!is_variant_like(t.kind)) return lift_int(t.kind, in.take());
    std::vector<ValType> flat;
    flatten(t, flat);
    // Computed before the discriminant is taken, so it marks the slot after the whole variant,
    // whichever case is active.
    size_t end = in.next + flat.size();
    uint64_t disc = static_cast<uint32_t>(in.take());
    auto cases = case_types(t);
    if (disc >= cases.size())
        return vorn::make_error("canonical ABI: invalid variant discriminant");
    Val v{t.kind, disc};
    if (const CType* c = cases[disc]) {
        auto e = lift_flat(cx, in, *c);
        if (!e) return e;
        v.items.push_back(std::move(*e));
    }
    // A short case leaves slots unread. With cases U8 and String the variant has 3 slots; the U8
    // case reads 2, and the jump makes the next value start after the third.
    in.next = end;
    return v;
}

// Appends the slots for v, matching flatten in number and order. Strings and lists still need
// guest memory: their contents go to a new block and only pointer and length are appended.
Result<void> lower_flat(AbiContext& cx, const Val& v, const CType& t, std::vector<uint64_t>& out) {
    if (auto k = check_kind(v, t); !k) return k;
    switch (t.kind) {
        case CKind::S64:
        case CKind::U64:
            out.push_back(v.num);
            return {};
        case CKind::F32:
            out.push_back(std::bit_cast<uint32_t>(static_cast<float>(v.f)));
            return {};
        case CKind::F64:
            out.push_back(std::bit_cast<uint64_t>(v.f));
            return {};
        case CKind::String: {
            auto s = store_string(cx, v.str);
            if (!s) return trap(s.error().c_str());
            out.push_back(s->first);
            out.push_back(s->second);
            return {};
        }
        case CKind::List: {
            auto list = store_list(cx, v.items, *t.elem);
            if (!list) return vorn::make_error(list.error());
            out.push_back(list->first);
            out.push_back(list->second);
            return {};
        }
        case CKind::Record:
        case CKind::Tuple:
            if (v.items.size() != t.types.size())
                return trap("canonical ABI: wrong number of fields");
            for (size_t i = 0; i < t.types.size(); i++)
                if (auto r = lower_flat(cx, v.items[i], *t.types[i], out); !r) return r;
            return {};
        case CKind::Flags: {
            uint32_t words = flag_words(t.names.size());
            for (uint32_t w = 0; w < words; w++)
                out.push_back(w < 2 ? static_cast<uint32_t>(v.num >> (32 * w)) : 0);
            return {};
        }
        case CKind::Own:
        case CKind::Borrow: {
            auto handle = lower_handle(cx, t, v.num);
            if (!handle) return vorn::make_error(handle.error());
            out.push_back(*handle);
            return {};
        }
        default:
            break;
    }
    if (!is_variant_like(t.kind)) {
        if (t.kind == CKind::Char && !valid_char(static_cast<uint32_t>(v.num)))
            return trap("canonical ABI: invalid char");
        out.push_back(lower_int(v));
        return {};
    }
    std::vector<ValType> flat;
    flatten(t, flat);
    // The length out must have after this variant, counted from what earlier values already
    // appended.
    size_t end = out.size() + flat.size();
    auto cases = case_types(t);
    if (v.num >= cases.size()) return trap("canonical ABI: invalid variant case");
    out.push_back(v.num);
    if (const CType* c = cases[v.num]) {
        if (v.items.size() != 1) return trap("canonical ABI: a case without its payload");
        if (auto r = lower_flat(cx, v.items[0], *c, out); !r) return r;
    }
    // Pads a short case with zeros up to the joined length. It cannot cut anything off, as no case
    // has more slots than the join.
    out.resize(end, 0);
    return {};
}

}  // namespace wasm

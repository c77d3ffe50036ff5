// Binary decoder of core modules: sections in their order, every vector and index read with
// bounds checked. What depends on types across sections (bodies, constant expressions,
// exports) is checked by the validator.

#include <set>

#include "core/module.hpp"
#include "core/reader.hpp"

namespace wasm {
namespace {

// Limit handed to read_limits for memories, in pages: 65536 pages of 64 KiB make exactly the 4 GiB
// that 32-bit addresses reach.
constexpr uint64_t kMaxPages = 65536;
// The largest u32, so table limits may take any size the encoding can hold; it is 64-bit to match
// the bound parameter of read_limits.
constexpr uint64_t kMaxTable = 0xffffffffull;

// Consumes one byte and writes out only when the code is accepted. On failure the reader carries
// the error and out stays as the caller left it, so test the result or r.failed() before using the
// value.
bool read_val_type(Reader& r, ValType& out) {
    uint8_t b = r.u8();
    if (is_value_type_code(b)) {
        out = static_cast<ValType>(b);
        return true;
    }
    r.fail(b == 0x7b ? "SIMD is not supported" : "malformed value type");
    return false;
}

// Narrower than read_val_type: only 0x70 (funcref) and 0x6f (externref) pass, so a numeric type is
// refused wherever a reference type is needed. As there, out is written only on success.
bool read_ref_type(Reader& r, ValType& out) {
    uint8_t b = r.u8();
    if (b != 0x70 && b != 0x6f) {
        r.fail("malformed reference type");
        return false;
    }
    out = static_cast<ValType>(b);
    return true;
}

// Shared by tables and memories. Flag 0 means a minimum alone and flag 1 a minimum followed by a
// maximum. Errors are recorded in the reader while the partly filled limits are still returned, so
// callers have to look at r.failed(). The what argument only selects the wording of the error.
TableLimits read_limits(Reader& r, uint64_t bound, const char* what) {
    TableLimits l;
    uint8_t flag = r.u8();
    if (flag > 1) {
        r.fail(flag == 2 || flag == 3 ? "shared memories are not supported"
                                      : "integer too large (limits flag)");
        return l;
    }
    l.min = r.u32();
    if (flag == 1) l.max = r.u32();
    // Leaves before the range checks, so they run only on numbers that were really read.
    if (r.failed()) return l;
    // An absent maximum passes, meaning no declared upper limit. For a memory, a minimum of 65536
    // is still accepted and 65537 is not.
    if (l.min > bound || (l.max && *l.max > bound)) {
        r.fail(std::string(what) == "memory" ? "memory size must be at most 65536 pages (4GiB)"
                                             : "table size too large");
    }
    if (l.max && *l.max < l.min) r.fail("size minimum must not be greater than maximum");
    return l;
}

TableType read_table_type(Reader& r) {
    TableType t;
    read_ref_type(r, t.elem);
    t.limits = read_limits(r, kMaxTable, "table");
    return t;
}

// The type byte comes first, then the mutability byte, where 0 is immutable and 1 mutable.
GlobalType read_global_type(Reader& r) {
    GlobalType g;
    read_val_type(r, g.type);
    uint8_t m = r.u8();
    if (m > 1) r.fail("malformed mutability");
    g.mutable_ = m == 1;
    return g;
}

// Accepts exactly one instruction followed by the end opcode 0x0b. The bytes 41 2a 0b, for
// instance, give an I32 with bits 42. Which other fields are filled depends on the kind: bits for
// numbers, index for GlobalGet and RefFunc, type alone for RefNull.
ConstExpr read_const_expr(Reader& r) {
    ConstExpr e;
    uint8_t op = r.u8();
    switch (op) {
        case 0x41:
            e.type = ValType::I32;
            // Going through uint32_t keeps the sign out of the upper half of bits: -1 is stored as
            // 0xffffffff, not as 64 one bits.
            e.bits = static_cast<uint32_t>(r.s32());
            break;
        case 0x42:
            e.type = ValType::I64;
            e.bits = static_cast<uint64_t>(r.s64());
            break;
        case 0x43:
            e.type = ValType::F32;
            // Floats are kept as raw bit patterns, so NaN payloads and negative zero survive
            // unchanged.
            e.bits = r.fixed32();
            break;
        case 0x44:
            e.type = ValType::F64;
            e.bits = r.fixed64();
            break;
        case 0x23:
            e.kind = ConstExpr::Kind::GlobalGet;
            // Only the index is recorded. The type of the expression is that of the global it
            // names, which is not looked up here.
            e.index = r.u32();
            break;
        case 0xd0:
            e.kind = ConstExpr::Kind::RefNull;
            read_ref_type(r, e.type);
            break;
        case 0xd2:
            e.kind = ConstExpr::Kind::RefFunc;
            e.type = ValType::FuncRef;
            e.index = r.u32();
            break;
        case 0x0b:
            r.fail("type mismatch: constant expression is empty");
            return e;
        default:
            r.fail("constant expression required");
            return e;
    }
    if (r.failed()) return e;
    // Any second instruction lands here in place of the end opcode and is refused, so longer
    // expressions are not accepted.
    if (r.u8() != 0x0b) r.fail("constant expression required");
    return e;
}

}  // namespace

// An outer reader walks the section headers and gives each section its own reader, limited to that
// section's bytes. Helpers report trouble by marking their reader as failed, loops stop on that
// mark, and the check after the switch turns it into the returned error. A partly filled module
// therefore never reaches the caller. Function bodies are stored as offsets into bytes, so using
// them later needs the same input.
Result<Module> decode_module(std::span<const uint8_t> bytes) {
    Module m;
    Reader r(bytes);
    // The length test has to come first so that fixed32 runs only when four bytes exist. The
    // constant is the little-endian reading of 00 61 73 6d, a zero byte followed by "asm".
    if (bytes.size() < 4 || r.fixed32() != 0x6d736100u)
        return vorn::make_error("magic header not detected");
    if (bytes.size() < 8) return vorn::make_error("unexpected end: no version");
    uint32_t version = r.fixed32();
    if (version != 1) {
        // Components share the magic but split the version field in two: the bytes 0d 00 01 00
        // read as 0x0001000d, with 0x0d in the low half and 1 in the high half. They get their own
        // message because the mix-up is easy to make.
        if ((version & 0xffff) == 0x0d && (version >> 16) == 1)
            return vorn::make_error("a component was given where a core module was expected");
        return vorn::make_error("unknown binary version");
    }

    // The order sections must come in (custom sections anywhere); data count sits between
    // elements and code.
    auto rank = [](uint8_t id) -> int {
        // Indexed by section id. Only the last three entries differ from the id: code (10) has
        // rank 11, data (11) has rank 12 and data count (12) has rank 10, which puts it right
        // after elements (9).
        static const int ranks[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
        return id <= 12 ? ranks[id] : -1;
    };
    int last_rank = 0;
    // One entry per function defined in this module, imports excluded. Its size is what the code
    // section's count must match.
    std::vector<uint32_t> function_types;
    bool have_code = false;

    while (!r.at_end()) {
        uint8_t id = r.u8();
        uint32_t size = r.u32();
        if (r.failed()) break;
        // Compares with the bytes that remain instead of adding size to the position, so a huge
        // size cannot wrap around. It must pass before section_end is computed.
        if (size > r.end() - r.pos()) {
            r.fail("section size mismatch: unexpected end");
            break;
        }
        size_t section_end = r.pos() + size;
        Reader s(bytes, r.pos(), section_end);
        // Moves the outer reader past the whole section at once, so the next header is found
        // regardless of how far s gets.
        r.take(size);
        if (id > 12) {
            s.fail("malformed section id");
            return vorn::make_error(s.error());
        }
        if (id != 0) {
            // Using <= refuses duplicates as well as wrong order. Custom sections skip this test
            // and leave last_rank alone, so they may appear between any two others and repeat.
            if (rank(id) <= last_rank)
                return vorn::make_error("unexpected content after last section (section " +
                                        std::to_string(id) + " out of order)");
            last_rank = rank(id);
        }
        switch (id) {
            case 0: {
                // The name is still decoded, so a custom section with a malformed name fails the
                // module even though its contents are skipped.
                s.name();
                s.take(s.end() - s.pos());  // custom sections carry nothing we run
                break;
            }
            case 1: {
                uint32_t n = s.u32();
                // The count comes from the input and is not used to reserve memory. An inflated n
                // simply runs out of section bytes, and the failed read ends the loop. The other
                // vectors below work the same way.
                for (uint32_t i = 0; i < n && !s.failed(); i++) {
                    if (s.u8() != 0x60) {
                        s.fail("malformed function type");
                        break;
                    }
                    FuncType t;
                    uint32_t np = s.u32();
                    for (uint32_t k = 0; k < np && !s.failed(); k++) {
                        ValType v;
                        if (read_val_type(s, v)) t.params.push_back(v);
                    }
                    uint32_t nr = s.u32();
                    for (uint32_t k = 0; k < nr && !s.failed(); k++) {
                        ValType v;
                        if (read_val_type(s, v)) t.results.push_back(v);
                    }
                    m.types.push_back(std::move(t));
                }
                break;
            }
            case 2: {
                uint32_t n = s.u32();
                for (uint32_t i = 0; i < n && !s.failed(); i++) {
                    Import im;
                    im.module = s.name();
                    im.name = s.name();
                    uint8_t kind = s.u8();
                    switch (kind) {
                        case 0:
                            im.kind = ExternKind::Func;
                            im.type_index = s.u32();
                            // The type section ranks before imports, so m.types is already
                            // complete here. Without a type section it is empty and every index is
                            // refused.
                            if (!s.failed() && im.type_index >= m.types.size())
                                s.fail("unknown type " + std::to_string(im.type_index));
                            // Imports go into the same vectors as the module's own definitions. As
                            // the import section ranks before those definitions, imported entries
                            // take the lowest indexes: with two imported functions, the first
                            // defined one is function 2. The imported counts mark where the
                            // definitions begin.
                            m.functions.push_back(im.type_index);
                            m.imported_funcs++;
                            break;
                        case 1:
                            im.kind = ExternKind::Table;
                            im.table = read_table_type(s);
                            m.tables.push_back(im.table);
                            m.imported_tables++;
                            break;
                        case 2:
                            im.kind = ExternKind::Memory;
                            im.memory = read_limits(s, kMaxPages, "memory");
                            m.memories.push_back(im.memory);
                            m.imported_memories++;
                            break;
                        case 3:
                            im.kind = ExternKind::Global;
                            im.global = read_global_type(s);
                            m.global_types.push_back(im.global);
                            m.imported_globals++;
                            break;
                        default:
                            s.fail("malformed import kind");
                    }
                    m.imports.push_back(std::move(im));
                }
                break;
            }
            case 3: {
                uint32_t n = s.u32();
                for (uint32_t i = 0; i < n && !s.failed(); i++) {
                    uint32_t t = s.u32();
                    if (!s.failed() && t >= m.types.size())
                        s.fail("unknown type " + std::to_string(t));
                    // Recorded twice on purpose: m.functions covers the full index space with
                    // imports, while function_types counts only the functions that need a body.
                    function_types.push_back(t);
                    m.functions.push_back(t);
                }
                break;
            }
            case 4: {
                uint32_t n = s.u32();
                for (uint32_t i = 0; i < n && !s.failed(); i++)
                    m.tables.push_back(read_table_type(s));
                break;
            }
            case 5: {
                uint32_t n = s.u32();
                for (uint32_t i = 0; i < n && !s.failed(); i++)
                    m.memories.push_back(read_limits(s, kMaxPages, "memory"));
                break;
            }
            case 6: {
                uint32_t n = s.u32();
                for (uint32_t i = 0; i < n && !s.failed(); i++) {
                    Global g;
                    g.type = read_global_type(s);
                    g.init = read_const_expr(s);
                    // global_types spans imported and defined globals, while globals holds only
                    // the defined ones with their initial values. Global i of the index space is
                    // therefore globals[i - imported_globals].
                    m.global_types.push_back(g.type);
                    m.globals.push_back(g);
                }
                break;
            }
            case 7: {
                uint32_t n = s.u32();
                for (uint32_t i = 0; i < n && !s.failed(); i++) {
                    Export e;
                    e.name = s.name();
                    uint8_t kind = s.u8();
                    if (kind > 3) s.fail("malformed export kind");
                    e.kind = static_cast<ExternKind>(kind);
                    e.index = s.u32();
                    m.exports.push_back(std::move(e));
                }
                break;
            }
            case 8:
                m.start = s.u32();
                break;
            case 9: {
                uint32_t n = s.u32();
                for (uint32_t i = 0; i < n && !s.failed(); i++) {
                    ElementSegment seg;
                    uint32_t flags = s.u32();
                    if (flags > 7) {
                        s.fail("malformed elements segment kind");
                        break;
                    }
                    // Three independent bits describe the layout. Flags 0 is active with plain
                    // function indexes, 3 is declarative with a kind byte, and 5 is passive with a
                    // reference type and expressions.
                    bool passive_or_declarative = flags & 1;
                    // This bit has two meanings: on an active segment it announces a table index,
                    // on the others it separates declarative from passive.
                    bool explicit_table = flags & 2;
                    bool uses_exprs = flags & 4;
                    if (!passive_or_declarative) {
                        seg.mode = ElementSegment::Mode::Active;
                        if (explicit_table) seg.table = s.u32();
                        seg.offset = read_const_expr(s);
                    } else {
                        seg.mode = explicit_table ? ElementSegment::Mode::Declarative
                                                  : ElementSegment::Mode::Passive;
                    }
                    // Flags 0 and 4 are the short active forms and carry no type or kind byte, so
                    // seg.type keeps its default for them. Reading a byte there would swallow the
                    // start of the item count.
                    if (passive_or_declarative || explicit_table) {
                        if (uses_exprs) {
                            read_ref_type(s, seg.type);
                        } else if (s.u8() != 0x00) {
                            s.fail("malformed element kind");
                        }
                    }
                    uint32_t count = s.u32();
                    for (uint32_t k = 0; k < count && !s.failed(); k++) {
                        if (uses_exprs) {
                            seg.items.push_back(read_const_expr(s));
                        } else {
                            // Plain function indexes are wrapped as RefFunc expressions, so users
                            // of a segment see one form of item whichever encoding was used.
                            ConstExpr e;
                            e.kind = ConstExpr::Kind::RefFunc;
                            e.type = ValType::FuncRef;
                            e.index = s.u32();
                            seg.items.push_back(e);
                        }
                    }
                    m.elements.push_back(std::move(seg));
                }
                break;
            }
            case 12:
                m.data_count = s.u32();
                break;
            case 10: {
                have_code = true;
                uint32_t n = s.u32();
                // Bodies carry no type of their own; the i-th body belongs to the i-th entry of
                // the function section, so the counts must agree before any are read.
                if (!s.failed() && n != function_types.size()) {
                    s.fail("function and code section have inconsistent lengths");
                    break;
                }
                for (uint32_t i = 0; i < n && !s.failed(); i++) {
                    uint32_t body_size = s.u32();
                    if (s.failed()) break;
                    if (body_size > s.end() - s.pos()) {
                        s.fail("unexpected end of function body");
                        break;
                    }
                    size_t body_end = s.pos() + body_size;
                    // The body gets its own reader, so its local declarations cannot run into the
                    // next body, while s already stands behind it.
                    Reader b(bytes, s.pos(), body_end);
                    s.take(body_size);
                    FunctionBody body;
                    uint32_t groups = b.u32();
                    // Locals are run-length encoded, so a few bytes can ask for billions of them.
                    // The sum is 64-bit so it cannot wrap, and it is tested before the insert
                    // allocates: groups of 30000 and 20001 give 50001 and fail before the second
                    // is expanded.
                    uint64_t total = 0;
                    for (uint32_t g = 0; g < groups && !b.failed(); g++) {
                        uint32_t count = b.u32();
                        ValType t;
                        read_val_type(b, t);
                        total += count;
                        if (total > 50000) {
                            b.fail("too many locals");
                            break;
                        }
                        body.locals.insert(body.locals.end(), count, t);
                    }
                    if (b.failed()) return vorn::make_error(b.error());
                    // The instructions start right after the local declarations. Both offsets
                    // count from the start of bytes, not from the section, and the instructions
                    // themselves are not decoded here.
                    body.begin = b.pos();
                    body.end = body_end;
                    m.bodies.push_back(std::move(body));
                }
                break;
            }
            case 11: {
                uint32_t n = s.u32();
                // The data count section is optional; without it any number of segments is
                // accepted.
                if (!s.failed() && m.data_count && n != *m.data_count) {
                    s.fail("data count and data section have inconsistent lengths");
                    break;
                }
                for (uint32_t i = 0; i < n && !s.failed(); i++) {
                    DataSegment seg;
                    uint32_t flags = s.u32();
                    if (flags > 2) {
                        s.fail("malformed data segment kind");
                        break;
                    }
                    // Flags 0 and 2 are active and carry an offset, with 2 naming its memory
                    // first. Flags 1 is passive, so its length follows directly.
                    if (flags != 1) {
                        seg.active = true;
                        if (flags == 2) seg.memory = s.u32();
                        seg.offset = read_const_expr(s);
                    }
                    uint32_t len = s.u32();
                    auto raw = s.take(len);
                    // Segment contents are copied into the module, unlike function bodies, which
                    // stay as offsets into the input.
                    seg.bytes.assign(raw.begin(), raw.end());
                    m.data.push_back(std::move(seg));
                }
                break;
            }
        }
        if (s.failed()) return vorn::make_error(s.error());
        // Overruns already fail inside s, so this catches the opposite case: a section that
        // declares more bytes than its contents use.
        if (s.pos() != section_end)
            return vorn::make_error("section size mismatch in section " + std::to_string(id));
    }
    // Reached with an error when a section header could not be read or its size was too large, the
    // cases that leave the loop by break.
    if (r.failed()) return vorn::make_error(r.error());
    // The comparison inside the code section never runs if that section is absent, so declared
    // functions without bodies are caught here. A module with no defined functions may omit it.
    if (!have_code && !function_types.empty())
        return vorn::make_error("function and code section have inconsistent lengths");
    // Covers a data section that is missing altogether: a declared count of 0 passes, while any
    // other count fails against the empty m.data.
    if (m.data_count && m.data.size() != *m.data_count)
        return vorn::make_error("data count and data section have inconsistent lengths");
    return m;
}

}  // namespace wasm

// The component binary format: sections in any order and number, each a list of definitions
// that extend the index spaces. Core modules inside are compiled as they are met.

#include "component/component.hpp"
#include "core/reader.hpp"

namespace wasm {
namespace {

// Limit for two separate recursions: type_def through decls, and parse_component through nested
// components. The outermost level is 0 and the test is depth > 16, so levels 0 to 16 pass and the
// next one is refused. Without it, a short input of nested wrappers could use up the native stack.
// The type count starts again at 0 for each definition in a type section.
constexpr int kMaxNesting = 16;

// Decodes single items of the format from a borrowed Reader and keeps no state of its own. Each
// method starts at the reader's current position and moves it past what it read. A malformed item
// leaves its message in the reader, so the bool results are a shortcut for leaving early and the
// reader stays the record of failure. Indices are stored as read, without comparing them to what
// has been defined so far.
class ComponentParser {
  public:
    explicit ComponentParser(Reader& r) : r_(r) {}

    // Returns false so that a bool method can record the error and leave in one statement. The
    // message is later fetched from the reader by parse_component.
    bool fail(const std::string& what) {
        r_.fail(what);
        return false;
    }

    // Core sorts take two bytes, the first being the prefix 0x00, while component sorts take one.
    // So 00 11 gives CoreModule and 05 gives Instance. On a malformed code, out is left as it was.
    bool sort(Sort& out) {
        uint8_t b = r_.u8();
        if (b == 0x00) {
            uint8_t c = r_.u8();
            switch (c) {
                case 0x00:
                    out = Sort::CoreFunc;
                    return true;
                case 0x01:
                    out = Sort::CoreTable;
                    return true;
                case 0x02:
                    out = Sort::CoreMemory;
                    return true;
                case 0x03:
                    out = Sort::CoreGlobal;
                    return true;
                case 0x10:
                    out = Sort::CoreType;
                    return true;
                case 0x11:
                    out = Sort::CoreModule;
                    return true;
                case 0x12:
                    out = Sort::CoreInstance;
                    return true;
                default:
                    return fail("malformed core sort");
            }
        }
        switch (b) {
            case 0x01:
                out = Sort::Func;
                return true;
            case 0x02:
                out = Sort::Value;
                return true;
            case 0x03:
                out = Sort::Type;
                return true;
            case 0x04:
                out = Sort::Component;
                return true;
            case 0x05:
                out = Sort::Instance;
                return true;
            default:
                return fail("malformed sort");
        }
    }

    // The && keeps the byte order, sort before index, and skips the index when the sort was
    // malformed. The comma operator lets the read happen first and then makes the reader's state
    // the result.
    bool sort_index(SortIndex& out) {
        return sort(out.sort) && (out.index = r_.u32(), !r_.failed());
    }

    // importname' / exportname': a tag, then the name (and, with tag 0x01, a version suffix).
    std::string extern_name() {
        // The result is a plain string even when something went wrong, so callers learn of a bad
        // tag or a truncated name only from the reader's failure state.
        uint8_t tag = r_.u8();
        std::string name = r_.name();
        if (tag == 0x01)
            name += r_.name();
        else if (tag != 0x00)
            fail("malformed import or export name");
        return name;
    }

    // Shared by val_type, which rebuilds the code from a signed number, and type_def, which has
    // already read the byte. That is why the code comes in as a parameter and nothing is read
    // here. On false, out is not written.
    bool prim(uint8_t code, CKind& out) {
        switch (code) {
            case 0x7f:
                out = CKind::Bool;
                return true;
            case 0x7e:
                out = CKind::S8;
                return true;
            case 0x7d:
                out = CKind::U8;
                return true;
            case 0x7c:
                out = CKind::S16;
                return true;
            case 0x7b:
                out = CKind::U16;
                return true;
            case 0x7a:
                out = CKind::S32;
                return true;
            case 0x79:
                out = CKind::U32;
                return true;
            case 0x78:
                out = CKind::S64;
                return true;
            case 0x77:
                out = CKind::U64;
                return true;
            case 0x76:
                out = CKind::F32;
                return true;
            case 0x75:
                out = CKind::F64;
                return true;
            case 0x74:
                out = CKind::Char;
                return true;
            case 0x73:
                out = CKind::String;
                return true;
            // A code with its own message, so that a type which is known but unsupported is not
            // reported as malformed input.
            case 0x64:
                return fail("error-context is not supported yet");
            default:
                return fail("malformed primitive value type");
        }
    }

    // One signed number covers both forms: negative for a primitive, otherwise an index into the
    // type space. The byte 0x79 decodes to -7, and -7 & 0x7f is 0x79 again, which prim maps to
    // U32. The byte 0x05 decodes to 5 and is type index 5. The 33rd bit leaves room for the whole
    // uint32_t range on the non-negative side.
    bool val_type(ValTypeRef& out) {
        int64_t v = r_.s33();
        // Tested before v is looked at, since after a failed read its sign means nothing.
        if (r_.failed()) return false;
        if (v < 0) {
            out.primitive = true;
            return prim(static_cast<uint8_t>(v & 0x7f), out.prim);
        }
        out.primitive = false;
        out.index = static_cast<uint32_t>(v);
        return true;
    }
    // An absent type leaves out untouched, so callers pass an optional that is still empty. The
    // value goes through a local first, so a failed read does not leave a half-filled reference in
    // out.
    bool opt_val_type(std::optional<ValTypeRef>& out) {
        uint8_t present = r_.u8();
        if (present == 0) return true;
        if (present != 1) return fail("malformed optional value type");
        ValTypeRef t;
        if (!val_type(t)) return false;
        out = t;
        return true;
    }

    // Most kinds are one byte and an index, and those cases break to the shared read at the
    // bottom. Cases that return by themselves have a different layout, and sending them to the
    // shared tail would consume bytes of the next item.
    bool extern_desc(ExternDesc& d) {
        uint8_t b = r_.u8();
        switch (b) {
            case 0x00:
                // The kind byte 0x00 is the core prefix, so the core module sort 0x11 has to
                // follow it, as in sort().
                if (r_.u8() != 0x11) return fail("malformed core module descriptor");
                d.kind = ExternDesc::Kind::CoreModule;
                d.index = r_.u32();
                return !r_.failed();
            case 0x01:
                d.kind = ExternDesc::Kind::Func;
                break;
            case 0x02:
                return fail("value imports are not supported");
            case 0x03: {
                d.kind = ExternDesc::Kind::Type;
                uint8_t bound = r_.u8();
                // Bound 0x01 introduces a new resource type and is complete here, with no index
                // after it. Bound 0x00 says the type equals an existing one, whose index the
                // shared tail reads.
                if (bound == 0x01) {
                    d.sub_resource = true;
                    return true;
                }
                if (bound != 0x00) return fail("malformed type bound");
                break;
            }
            case 0x04:
                d.kind = ExternDesc::Kind::Component;
                break;
            case 0x05:
                d.kind = ExternDesc::Kind::Instance;
                break;
            default:
                return fail("malformed extern descriptor");
        }
        d.index = r_.u32();
        return !r_.failed();
    }

    // Core types only matter for core module imports, which toolchains do not emit: they are
    // read to be skipped.
    bool core_type() {
        // Nothing is stored: the reads exist to bring the cursor exactly to the end of the type.
        // Every field must still be read with its right width, or the next definition would start
        // in the wrong place.
        uint8_t b = r_.u8();
        if (b == 0x60) {
            // A function type is two lists in a row, parameters and then results, each a count
            // followed by one byte per type.
            for (int k = 0; k < 2; k++) {
                uint32_t n = r_.u32();
                // A count of a few bytes can claim billions of entries. Testing the reader on each
                // pass ends the loop soon after the input runs out.
                for (uint32_t i = 0; i < n && !r_.failed(); i++)
                    r_.u8();
            }
            return !r_.failed();
        }
        // 0x50 opens a module type, which is a counted list of declarations. One of them may be a
        // type again, hence the recursion below.
        if (b != 0x50) return fail("malformed core type");
        uint32_t n = r_.u32();
        for (uint32_t i = 0; i < n && !r_.failed(); i++) {
            uint8_t d = r_.u8();
            switch (d) {
                case 0x00:  // import
                    // An import carries two names, module and field, before its descriptor. The
                    // comma operator fixes their order.
                    r_.name(), r_.name();
                    if (!core_import_desc()) return false;
                    break;
                case 0x01:
                    if (!core_type()) return false;
                    break;
                case 0x02:  // outer alias
                    // The two single bytes and two variable-length numbers of the alias are
                    // consumed and dropped.
                    r_.u8(), r_.u8(), r_.u32(), r_.u32();
                    break;
                case 0x03:
                    r_.name();
                    if (!core_import_desc()) return false;
                    break;
                default:
                    return fail("malformed core module type declaration");
            }
        }
        return !r_.failed();
    }
    // Serves both import and export declarations of a module type, which share this descriptor. By
    // case it skips a function's type index, a table's element type and limits, a memory's limits,
    // or a global's value type and mutability byte.
    bool core_import_desc() {
        uint8_t k = r_.u8();
        switch (k) {
            case 0x00:
                r_.u32();
                break;
            case 0x01:
                r_.u8(), limits();
                break;
            case 0x02:
                limits();
                break;
            case 0x03:
                r_.u8(), r_.u8();
                break;
            default:
                return fail("malformed core import descriptor");
        }
        return !r_.failed();
    }
    // Bit 0 of the flags says whether a maximum follows the minimum: flags 0 read one number,
    // flags 1 read two. There is no result, so core_import_desc tests the reader afterwards.
    void limits() {
        uint8_t f = r_.u8();
        r_.u32();
        if (f & 1) r_.u32();
    }

    // Reads the body of a component type (component_type true) or an instance type (false). The
    // two differ here only in that imports are refused for instance types. Entries keep their file
    // order, because indices in later declarations count the earlier ones.
    bool decls(std::vector<Decl>& out, bool component_type, int depth) {
        uint32_t n = r_.u32();
        for (uint32_t i = 0; i < n && !r_.failed(); i++) {
            Decl d;
            uint8_t b = r_.u8();
            switch (b) {
                case 0x00:
                    d.kind = Decl::Kind::CoreType;
                    // The content of the core type is dropped, but the entry is still appended, so
                    // the core types that follow keep their numbers.
                    if (!core_type()) return false;
                    break;
                case 0x01:
                    d.kind = Decl::Kind::Type;
                    d.type = std::make_shared<TypeDef>();
                    // The one place where type nesting grows: type_def hands its own depth to
                    // decls, and decls passes one more back to type_def.
                    if (!type_def(*d.type, depth + 1)) return false;
                    break;
                case 0x02: {
                    d.kind = Decl::Kind::Alias;
                    if (!sort(d.alias_sort)) return false;
                    // The alias target codes are those of the alias section, where 0x02 also means
                    // outer. Inside a type only that form is accepted.
                    if (r_.u8() != 0x02)
                        return fail("only outer aliases are allowed in type declarations");
                    d.outer_count = r_.u32();
                    d.outer_index = r_.u32();
                    break;
                }
                case 0x03:
                    if (!component_type)
                        return fail("imports are only declared in component types");
                    d.kind = Decl::Kind::Import;
                    d.name = extern_name();
                    if (!extern_desc(d.desc)) return false;
                    break;
                case 0x04:
                    d.kind = Decl::Kind::Export;
                    d.name = extern_name();
                    if (!extern_desc(d.desc)) return false;
                    break;
                default:
                    return fail("malformed type declaration");
            }
            out.push_back(std::move(d));
        }
        return !r_.failed();
    }

    bool labels(std::vector<std::string>& out) {
        uint32_t n = r_.u32();
        // Each label needs at least its length byte, so a count above the bytes left cannot be
        // right. With 10 bytes left, a count of 4 billion is refused here instead of entering the
        // loop.
        if (n > r_.end() - r_.pos()) return fail("unexpected end");
        for (uint32_t i = 0; i < n && !r_.failed(); i++)
            out.push_back(r_.name());
        return !r_.failed();
    }

    // The first byte selects the form, and a byte without a case of its own is tried as a
    // primitive. Only component and instance types recurse, since the other forms refer to their
    // parts by index or primitive code. On false, t may be partly filled, and callers drop it.
    bool type_def(TypeDef& t, int depth) {
        if (depth > kMaxNesting) return fail("types nested too deeply");
        uint8_t b = r_.u8();
        if (r_.failed()) return false;
        switch (b) {
            case 0x40:
            // The bytes 40 01 01 78 79 00 79 read as a function with one parameter named "x" of
            // type U32 and a U32 result. 0x43 has the same layout and only sets async.
            case 0x43: {
                t.kind = CKind::Func;
                t.async = b == 0x43;
                uint32_t n = r_.u32();
                // A loose upper bound, as a parameter takes at least two bytes. It turns away
                // absurd counts before the vectors grow.
                if (n > r_.end() - r_.pos()) return fail("unexpected end");
                for (uint32_t i = 0; i < n && !r_.failed(); i++) {
                    t.names.push_back(r_.name());
                    ValTypeRef v;
                    if (!val_type(v)) return false;
                    t.types.push_back(v);
                }
                uint8_t rk = r_.u8();
                // 0x00 is followed by the single result type. 0x01 0x00 is an empty result list
                // and leaves t.elem unset.
                if (rk == 0x00) {
                    ValTypeRef v;
                    if (!val_type(v)) return false;
                    t.elem = v;
                } else if (rk == 0x01) {
                    if (r_.u8() != 0x00) return fail("named results are not supported");
                } else {
                    return fail("malformed result list");
                }
                return !r_.failed();
            }
            case 0x41:
                // Component and instance types share the kind CKind::Instance, so code that must
                // tell them apart has to look at is_component.
                t.kind = CKind::Instance;
                t.is_component = true;
                return decls(t.decls, true, depth);
            case 0x42:
                t.kind = CKind::Instance;
                return decls(t.decls, false, depth);
            case 0x3f:
            case 0x3e: {
                t.kind = CKind::Resource;
                if (r_.u8() != 0x7f) return fail("resource representation must be i32");
                uint8_t has = r_.u8();
                // The function index is present only after a flag of 1. Otherwise the destructor
                // stays unset.
                if (has == 1) t.destructor = r_.u32();
                // The test of b comes first, so the extra flag byte is consumed only for 0x3e. The
                // callback index is read to move the cursor and is not kept.
                if (b == 0x3e && r_.u8() == 1) r_.u32();  // async destructor callback
                return !r_.failed();
            }
            // names[i] and types[i] describe the same field or case. A record field must have a
            // type. A variant case may have none, and then an empty optional is pushed so that the
            // two vectors stay in step.
            case 0x72:
            case 0x71: {
                t.kind = b == 0x72 ? CKind::Record : CKind::Variant;
                uint32_t n = r_.u32();
                if (n > r_.end() - r_.pos()) return fail("unexpected end");
                for (uint32_t i = 0; i < n && !r_.failed(); i++) {
                    t.names.push_back(r_.name());
                    if (b == 0x72) {
                        ValTypeRef v;
                        if (!val_type(v)) return false;
                        t.types.push_back(v);
                    } else {
                        std::optional<ValTypeRef> v;
                        if (!opt_val_type(v)) return false;
                        t.types.push_back(v);
                        // Every variant case ends with this byte, whether or not it has a payload
                        // type, so it has to be consumed inside the loop.
                        if (r_.u8() != 0x00)
                            return fail("variant case refinements are not supported");
                    }
                }
                return !r_.failed();
            }
            case 0x70:
            case 0x6b: {
                t.kind = b == 0x70 ? CKind::List : CKind::Option;
                ValTypeRef v;
                if (!val_type(v)) return false;
                t.elem = v;
                return true;
            }
            case 0x6f: {
                // Tuple members have no names: only types is filled, and t.names stays empty.
                t.kind = CKind::Tuple;
                uint32_t n = r_.u32();
                if (n > r_.end() - r_.pos()) return fail("unexpected end");
                for (uint32_t i = 0; i < n && !r_.failed(); i++) {
                    ValTypeRef v;
                    if (!val_type(v)) return false;
                    t.types.push_back(v);
                }
                return !r_.failed();
            }
            case 0x6e:
                t.kind = CKind::Flags;
                return labels(t.names);
            case 0x6d:
                t.kind = CKind::Enum;
                return labels(t.names);
            case 0x6a:
                t.kind = CKind::Result;
                // The success type comes first and goes to elem, the error type to err. Either may
                // be absent: 6a 00 00 is a result with no payload on either side.
                return opt_val_type(t.elem) && opt_val_type(t.err);
            case 0x69:
            case 0x68:
                t.kind = b == 0x69 ? CKind::Own : CKind::Borrow;
                // The operand is a bare index of the resource type, not a value type. With
                // primitive false, the Bool is only a filler and the index is what counts.
                t.elem = ValTypeRef{false, CKind::Bool, r_.u32()};
                return !r_.failed();
            case 0x66:
                t.kind = CKind::Stream;
                return opt_val_type(t.elem);
            case 0x65:
                t.kind = CKind::Future;
                return opt_val_type(t.elem);
            default: {
                // A definition that just names a primitive. The byte is already consumed, so it
                // goes straight to prim and not through val_type, which would read another one.
                CKind k;
                if (!prim(b, k)) return false;
                t.kind = k;
                return true;
            }
        }
    }

    // Options may come in any order. A repeated one overwrites the earlier value, and one that is
    // not given keeps the default of CanonOptions. The memory and function operands are index
    // numbers.
    bool canon_options(CanonOptions& o) {
        uint32_t n = r_.u32();
        for (uint32_t i = 0; i < n && !r_.failed(); i++) {
            uint8_t b = r_.u8();
            switch (b) {
                case 0x00:
                    o.encoding = CanonOptions::Encoding::Utf8;
                    break;
                case 0x01:
                    o.encoding = CanonOptions::Encoding::Utf16;
                    break;
                case 0x02:
                    o.encoding = CanonOptions::Encoding::Latin1Utf16;
                    break;
                case 0x03:
                    o.memory = r_.u32();
                    break;
                case 0x04:
                    o.realloc = r_.u32();
                    break;
                case 0x05:
                    o.post_return = r_.u32();
                    break;
                case 0x06:
                    o.async = true;
                    break;
                case 0x07:
                    o.callback = r_.u32();
                    break;
                default:
                    return fail("malformed canonical option");
            }
        }
        return !r_.failed();
    }

    // Each built-in has its own operand layout, so the cases differ in what they read after the
    // code. Those that break, the resource.* ones, share the final type index read.
    bool canon(CanonDef& c) {
        uint8_t b = r_.u8();
        // future.* are stream.* of one value, seven codes further
        if (b >= 0x15 && b <= 0x1b) {
            // Must come before the switch: 0x15 becomes 0x0e (StreamNew) and 0x1b becomes 0x14
            // (StreamDropWritable), with future as the only trace of the difference. A new stream
            // case in that range therefore serves futures too.
            c.future = true;
            b -= 7;
        }
        switch (b) {
            case 0x00:
                if (r_.u8() != 0x00) return fail("malformed canon lift");
                c.kind = CanonDef::Kind::Lift;
                c.func = r_.u32();
                // For lift, the options stand between the function index and the type index, so
                // this order of reads is fixed. Lower has no type index at all.
                if (!canon_options(c.options)) return false;
                c.type = r_.u32();
                return !r_.failed();
            case 0x01:
                if (r_.u8() != 0x00) return fail("malformed canon lower");
                c.kind = CanonDef::Kind::Lower;
                c.func = r_.u32();
                return canon_options(c.options);
            case 0x1f:
                c.kind = CanonDef::Kind::WaitableSetNew;
                return true;
            case 0x20:
            case 0x21:
                c.kind =
                    b == 0x20 ? CanonDef::Kind::WaitableSetWait : CanonDef::Kind::WaitableSetPoll;
                // The flag must be 0 or 1 and is then dropped.
                if (r_.u8() > 1) return fail("malformed cancellable flag");
                // No option list follows here, just a memory index. It is put in options.memory,
                // the same field that an explicit memory option fills.
                c.options.memory = r_.u32();
                return !r_.failed();
            case 0x22:
                c.kind = CanonDef::Kind::WaitableSetDrop;
                return true;
            case 0x23:
                c.kind = CanonDef::Kind::WaitableJoin;
                return true;
            case 0x0d:
                c.kind = CanonDef::Kind::SubtaskDrop;
                return true;
            case 0x06:
                c.kind = CanonDef::Kind::SubtaskCancel;
                // The async flag is checked for range and not stored, as in the stream cancel
                // cases below.
                if (r_.u8() > 1) return fail("malformed async flag");
                return !r_.failed();
            case 0x0e:
            case 0x13:
            case 0x14:
                // These three take only the stream or future type. Read and write add an option
                // list, and the cancel forms add an async flag.
                c.kind = b == 0x0e   ? CanonDef::Kind::StreamNew
                         : b == 0x13 ? CanonDef::Kind::StreamDropReadable
                                     : CanonDef::Kind::StreamDropWritable;
                c.type = r_.u32();
                return !r_.failed();
            case 0x0f:
            case 0x10:
                c.kind = b == 0x0f ? CanonDef::Kind::StreamRead : CanonDef::Kind::StreamWrite;
                c.type = r_.u32();
                return canon_options(c.options);
            case 0x11:
            case 0x12:
                c.kind = b == 0x11 ? CanonDef::Kind::StreamCancelRead
                                   : CanonDef::Kind::StreamCancelWrite;
                c.type = r_.u32();
                if (r_.u8() > 1) return fail("malformed async flag");
                return !r_.failed();
            case 0x1c:
            case 0x1d:
                c.kind = b == 0x1c ? CanonDef::Kind::ErrorContextNew
                                   : CanonDef::Kind::ErrorContextDebugMessage;
                return canon_options(c.options);
            case 0x1e:
                c.kind = CanonDef::Kind::ErrorContextDrop;
                return true;
            case 0x0a:
            case 0x0b:
                c.kind = b == 0x0a ? CanonDef::Kind::ContextGet : CanonDef::Kind::ContextSet;
                if (r_.u8() != 0x7f) return fail("context slots are i32");
                // For the context built-ins, type holds the slot number and not a type index.
                c.type = r_.u32();
                return !r_.failed();
            case 0x0c:
                c.kind = CanonDef::Kind::ThreadYield;
                if (r_.u8() > 1) return fail("malformed cancellable flag");
                return !r_.failed();
            case 0x24:
                c.kind = CanonDef::Kind::BackpressureInc;
                return true;
            case 0x25:
                c.kind = CanonDef::Kind::BackpressureDec;
                return true;
            case 0x05:
                c.kind = CanonDef::Kind::TaskCancel;
                return true;
            case 0x09: {
                c.kind = CanonDef::Kind::TaskReturn;
                uint8_t rk = r_.u8();
                // Same encoding as the result of a function type: 0x00 and a value type, or 0x01
                // 0x00 for no result. The || reads the second byte only when the first was 0x01.
                if (rk == 0x00) {
                    ValTypeRef v;
                    if (!val_type(v)) return false;
                    c.result = v;
                } else if (rk != 0x01 || r_.u8() != 0x00) {
                    return fail("malformed task.return result list");
                }
                return canon_options(c.options);
            }
            case 0x02:
                c.kind = CanonDef::Kind::ResourceNew;
                break;
            case 0x03:
            // Both codes give the same definition, so later code cannot tell which one was in the
            // binary.
            case 0x07:
                c.kind = CanonDef::Kind::ResourceDrop;
                break;
            case 0x04:
                c.kind = CanonDef::Kind::ResourceRep;
                break;
            default: {
                char buf[80];
                // The code printed is the one in the file: the range shifted down by 7 lands on
                // 0x0e to 0x14, which all have cases, so a shifted value does not get here.
                snprintf(buf, sizeof buf, "canonical built-in 0x%02x is not supported yet", b);
                return fail(buf);
            }
        }
        c.type = r_.u32();
        return !r_.failed();
    }

    // Borrowed, so the reader must outlive the parser. As it is shared, a caller may read from it
    // directly between calls here, and both see the same position.
    Reader& r_;
};

}  // namespace

// Checks the header, then walks the sections with two readers: r steps from section to section,
// and s is confined to the body of the current one. Definitions of all kinds go into one list in
// file order, which fixes their index numbers. Any failure gives up the whole component, so a
// caller gets a complete result or an error.
Result<std::shared_ptr<Component>> parse_component(std::span<const uint8_t> bytes, int depth) {
    if (depth > kMaxNesting) return vorn::make_error("components nested too deeply");
    Reader r(bytes);
    // The length is tested first so that both header words can be read. The constant is the bytes
    // 00 61 73 6d ("\0asm") as a little-endian number.
    if (bytes.size() < 8 || r.fixed32() != 0x6d736100u)
        return vorn::make_error("magic header not detected");
    uint32_t version = r.fixed32();
    // Core modules begin with the same magic, so this common mix-up gets a message of its own.
    if (version == 1)
        return vorn::make_error("a core module was given where a component was expected");
    // The low half, 0x000d, is the format version and the high half, 1, marks the component layer.
    // In the file the bytes are 0d 00 01 00.
    if (version != 0x0001000d) return vorn::make_error("unknown component binary version");
    auto c = std::make_shared<Component>();
    ComponentParser p(r);
    while (!r.at_end()) {
        uint8_t id = r.u8();
        uint32_t size = r.u32();
        // Covers an id or size cut off by the end of the input. The error is built after the loop.
        if (r.failed()) break;
        // Written as a subtraction because pos + size could overflow where size_t has 32 bits.
        if (size > r.end() - r.pos())
            return vorn::make_error("section size mismatch: unexpected end");
        // An offset into bytes, not into the section. s is built over the same span, so its
        // positions can be compared with end and used in subspan directly.
        size_t end = r.pos() + size;
        Reader s(bytes, r.pos(), end);
        // r moves past the body before it is parsed, so it is ready for the next header. This has
        // to follow the lines above, which need r.pos() at the start of the body.
        r.take(size);
        // sp and s move the same cursor, which is why the cases below can mix calls on both.
        ComponentParser sp(s);
        // Runs read_one once per counted item. A callback has no result: it reports trouble
        // through s, which stops the loop. A return inside a callback leaves only that callback,
        // before its definition is stored, and the error comes out at the check after the switch.
        auto each = [&](auto&& read_one) {
            uint32_t n = s.u32();
            for (uint32_t i = 0; i < n && !s.failed(); i++)
                read_one();
        };
        switch (id) {
            case 0:
                // The name is read so that a malformed one is still an error. The rest of a custom
                // section is skipped unseen, and taking it all satisfies the size check below.
                s.name();
                s.take(s.end() - s.pos());
                break;
            case 1: {
                // The section body is exactly one module, with no count in front.
                auto m = compile(bytes.subspan(s.pos(), end - s.pos()));
                if (!m)
                    return vorn::make_error("core module " + std::to_string(c->modules.size()) +
                                            ": " + m.error());
                // compile worked on its own span and did not move s, so the body is taken here.
                // Otherwise the size check after the switch would fail.
                s.take(end - s.pos());
                Definition d;
                d.kind = Definition::Kind::CoreModule;
                // Taken before the push, so it is the position the module is about to get: 0 for
                // the first one.
                d.index = static_cast<uint32_t>(c->modules.size());
                c->modules.push_back(*m);
                c->definitions.push_back(std::move(d));
                break;
            }
            case 4: {
                // The body is a full component with its own header. The nested call gets only
                // those bytes, and one more level of depth.
                auto nested = parse_component(bytes.subspan(s.pos(), end - s.pos()), depth + 1);
                if (!nested) return vorn::make_error("nested component: " + nested.error());
                s.take(end - s.pos());
                Definition d;
                d.kind = Definition::Kind::Component;
                d.index = static_cast<uint32_t>(c->components.size());
                c->components.push_back(*nested);
                c->definitions.push_back(std::move(d));
                break;
            }
            case 2:
                each([&] {
                    Definition d;
                    d.kind = Definition::Kind::CoreInstance;
                    uint8_t b = s.u8();
                    if (b == 0x00) {
                        d.core_instance.module = s.u32();
                        uint32_t n = s.u32();
                        for (uint32_t i = 0; i < n && !s.failed(); i++) {
                            std::string name = s.name();
                            // Arguments to a core instantiation can only be core instances, so the
                            // sort byte must be 0x12 and just the index is kept.
                            if (s.u8() != 0x12) {
                                s.fail("malformed core instantiation argument");
                                return;
                            }
                            d.core_instance.args.emplace_back(name, s.u32());
                        }
                    } else if (b == 0x01) {
                        d.core_instance.instantiate = false;
                        uint32_t n = s.u32();
                        for (uint32_t i = 0; i < n && !s.failed(); i++) {
                            std::string name = s.name();
                            SortIndex si;
                            uint8_t cs = s.u8();
                            // inline exports name core sorts without the 0x00 prefix
                            static const Sort core_sorts[] = {Sort::CoreFunc, Sort::CoreTable,
                                                              Sort::CoreMemory, Sort::CoreGlobal};
                            // The check must precede the table lookup, which has four entries, 0
                            // to 3.
                            if (cs > 3) {
                                s.fail("malformed core inline export");
                                return;
                            }
                            si.sort = core_sorts[cs];
                            si.index = s.u32();
                            d.core_instance.exports.emplace_back(name, si);
                        }
                    } else {
                        s.fail("malformed core instance");
                        return;
                    }
                    c->definitions.push_back(std::move(d));
                });
                break;
            case 3:
                each([&] {
                    Definition d;
                    d.kind = Definition::Kind::CoreType;
                    // The definition carries no content, but it keeps its place among the core
                    // types, so later ones are numbered correctly.
                    if (sp.core_type()) c->definitions.push_back(std::move(d));
                });
                break;
            case 5:
                each([&] {
                    Definition d;
                    d.kind = Definition::Kind::Instance;
                    uint8_t b = s.u8();
                    if (b == 0x00) {
                        d.instance.component = s.u32();
                        uint32_t n = s.u32();
                        for (uint32_t i = 0; i < n && !s.failed(); i++) {
                            // Arguments use a plain name, while the inline exports below use the
                            // tagged form that extern_name reads.
                            std::string name = s.name();
                            SortIndex si;
                            if (!sp.sort_index(si)) return;
                            d.instance.args.emplace_back(name, si);
                        }
                    } else if (b == 0x01) {
                        // Marks an instance put together from existing items, so exports is filled
                        // and no component is instantiated.
                        d.instance.instantiate = false;
                        uint32_t n = s.u32();
                        for (uint32_t i = 0; i < n && !s.failed(); i++) {
                            std::string name = sp.extern_name();
                            SortIndex si;
                            if (!sp.sort_index(si)) return;
                            d.instance.exports.emplace_back(name, si);
                        }
                    } else {
                        s.fail("malformed instance");
                        return;
                    }
                    c->definitions.push_back(std::move(d));
                });
                break;
            case 6:
                each([&] {
                    Definition d;
                    d.kind = Definition::Kind::Alias;
                    if (!sp.sort(d.alias.sort)) return;
                    uint8_t t = s.u8();
                    // Both export forms are an instance index and a name. They differ only in
                    // whether the index counts component instances or core instances.
                    if (t == 0x00 || t == 0x01) {
                        d.alias.target =
                            t == 0 ? AliasDef::Target::Export : AliasDef::Target::CoreExport;
                        d.alias.instance = s.u32();
                        d.alias.name = s.name();
                    } else if (t == 0x02) {
                        d.alias.target = AliasDef::Target::Outer;
                        // For an outer alias, instance holds the number of enclosing components to
                        // go out, and index is the position in the index space found there.
                        d.alias.instance = s.u32();
                        d.alias.index = s.u32();
                    } else {
                        s.fail("malformed alias target");
                        return;
                    }
                    c->definitions.push_back(std::move(d));
                });
                break;
            case 7:
                each([&] {
                    Definition d;
                    d.kind = Definition::Kind::Type;
                    d.type = std::make_shared<TypeDef>();
                    // A malformed type is not stored. Each definition starts its own nesting count
                    // at 0, however deep the component around it is.
                    if (sp.type_def(*d.type, 0)) c->definitions.push_back(std::move(d));
                });
                break;
            case 8:
                each([&] {
                    Definition d;
                    d.kind = Definition::Kind::Canon;
                    if (sp.canon(d.canon)) c->definitions.push_back(std::move(d));
                });
                break;
            case 9:
                // Returns at once instead of skipping the section, so a component that relies on a
                // start function is refused and does not load without it.
                return vorn::make_error("component start functions are not supported");
            case 10:
                each([&] {
                    Definition d;
                    d.kind = Definition::Kind::Import;
                    d.import.name = sp.extern_name();
                    if (sp.extern_desc(d.import.desc)) c->definitions.push_back(std::move(d));
                });
                break;
            case 11:
                each([&] {
                    Definition d;
                    d.kind = Definition::Kind::Export;
                    d.export_.name = sp.extern_name();
                    if (!sp.sort_index(d.export_.item)) return;
                    // An export may state the type it is seen with. Without one, desc stays empty.
                    uint8_t has = s.u8();
                    if (has == 1) {
                        ExternDesc desc;
                        if (!sp.extern_desc(desc)) return;
                        d.export_.desc = desc;
                    } else if (has != 0) {
                        s.fail("malformed export");
                        return;
                    }
                    c->definitions.push_back(std::move(d));
                });
                break;
            case 12:
                return vorn::make_error("component values are not supported");
            default:
                return vorn::make_error("malformed section id " + std::to_string(id));
        }
        // Must come before the position check: a failed reader normally stops short of end, and
        // the size message would hide the real cause.
        if (s.failed()) return vorn::make_error(s.error());
        // Catches bytes left after the counted items, such as a count of 2 in front of three
        // definitions.
        if (s.pos() != end)
            return vorn::make_error("section size mismatch in component section " +
                                    std::to_string(id));
    }
    // Reached at the normal end and through the break for a cut-off section header. This test
    // tells the two apart.
    if (r.failed()) return vorn::make_error(r.error());
    return c;
}

}  // namespace wasm

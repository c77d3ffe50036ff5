/*
 * Builds the reflection descriptions of the sample records, with one info() specialisation for
 * each type. The TypeInfo is a function-local static, so the builder chain runs on the first call
 * and later calls return a reference to the same object. The builder follows the shape of the
 * type: variants by name for the enum, member pointers paired with names for structs, and member
 * pointers alone for tuple structs. The names are literals beside the pointers, so renaming a
 * member in the header leaves its reflected name as it was until the string is edited too.
 */
#include "sample_records.hpp"

using namespace sample;
using namespace vorn::reflect;

const TypeInfo& Reflect<State>::info() {
    // Only names are passed, so position is all that ties a name to an enumerator here: "Loaded"
    // is third and State::Loaded has the value 2. Keep both lists in the same order. As for the
    // other statics below, C++ lets one thread run the initialiser while other first callers wait.
    static const TypeInfo info = EnumBuilder<State>("sample::requests::State")
                                     .variant("Pending")
                                     .variant("Loading")
                                     .variant("Loaded")
                                     .variant("Error")
                                     .build();
    return info;
}

const TypeInfo& Reflect<Request>::info() {
    // runtime_handle goes through runtime_only instead of field, so the builder is told about the
    // member but it stays apart from the three reflected fields.
    static const TypeInfo info = StructBuilder<Request>("sample::requests::Request")
                                     .field<&Request::url>("url")
                                     .field<&Request::state>("state")
                                     .field<&Request::request_id>("request_id")
                                     .runtime_only<&Request::runtime_handle>("runtime_handle")
                                     .build();
    return info;
}

const TypeInfo& Reflect<Synced>::info() {
    // There is no with_default() in this chain, although the struct has initialisers; Ordered and
    // Numbers are the types here that opt in.
    static const TypeInfo info = StructBuilder<Synced>("sample::sync::Synced")
                                     .field<&Synced::sync_id>("sync_id")
                                     .field<&Synced::prev_position>("prev_position")
                                     .field<&Synced::prev_rotation>("prev_rotation")
                                     .field<&Synced::session_scoped>("session_scoped")
                                     .build();
    return info;
}

const TypeInfo& Reflect<Marker>::info() {
    // An empty struct has nothing to register, so the chain goes straight to build() and describes
    // a record with no fields.
    static const TypeInfo info = StructBuilder<Marker>("sample::sync::Marker").build();
    return info;
}

const TypeInfo& Reflect<Label>::info() {
    static const TypeInfo info =
        TupleStructBuilder<Label>("sample::identity::Label").element<&Label::text>().build();
    return info;
}

const TypeInfo& Reflect<Pair>::info() {
    // Elements carry no names, so call order alone tells them apart. Both are floats, and swapping
    // the two lines would still compile.
    static const TypeInfo info = TupleStructBuilder<Pair>("sample::identity::Pair")
                                     .element<&Pair::first>()
                                     .element<&Pair::second>()
                                     .build();
    return info;
}

const TypeInfo& Reflect<Ordered>::info() {
    // zeta comes before alpha, as in the struct and against the alphabet, so a consumer that sorts
    // names gives a visibly different order from one that keeps registration order.
    static const TypeInfo info = StructBuilder<Ordered>("sample::Ordered")
                                     .field<&Ordered::zeta>("zeta")
                                     .field<&Ordered::alpha>("alpha")
                                     .with_default()
                                     .build();
    return info;
}

const TypeInfo& Reflect<Numbers>::info() {
    // The fields follow the declaration order of Numbers and cover its members. A member added to
    // the struct stays unknown to reflection until it gets a line here.
    static const TypeInfo info = StructBuilder<Numbers>("sample::Numbers")
                                     .field<&Numbers::f32>("f32")
                                     .field<&Numbers::f64>("f64")
                                     .field<&Numbers::i32>("i32")
                                     .field<&Numbers::u32>("u32")
                                     .field<&Numbers::u8>("u8")
                                     .field<&Numbers::i64>("i64")
                                     .field<&Numbers::u64>("u64")
                                     .field<&Numbers::usize>("usize")
                                     .field<&Numbers::flag>("flag")
                                     .field<&Numbers::text>("text")
                                     .field<&Numbers::v2>("v2")
                                     .field<&Numbers::v3>("v3")
                                     .field<&Numbers::rotation>("rotation")
                                     .field<&Numbers::matrix>("matrix")
                                     .field<&Numbers::color>("color")
                                     .field<&Numbers::rgb>("rgb")
                                     .field<&Numbers::bytes>("bytes")
                                     .field<&Numbers::raw>("raw")
                                     .field<&Numbers::maybe_text>("maybe_text")
                                     .field<&Numbers::maybe_f32>("maybe_f32")
                                     .field<&Numbers::maybe_v3>("maybe_v3")
                                     .field<&Numbers::maybe_u32>("maybe_u32")
                                     .field<&Numbers::maybe_usize>("maybe_usize")
                                     .field<&Numbers::maybe_bool>("maybe_bool")
                                     .field<&Numbers::body>("body")
                                     .field<&Numbers::light>("light")
                                     .field<&Numbers::audio>("audio")
                                     .field<&Numbers::children>("children")
                                     .field<&Numbers::counts>("counts")
                                     .field<&Numbers::names>("names")
                                     .with_default()
                                     .build();
    return info;
}

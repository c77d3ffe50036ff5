#include "batch_fixture.hpp"

const vorn::reflect::TypeInfo& vorn::reflect::Reflect<substrate_probe::Mover>::info() {
    using substrate_probe::Mover;
    static const TypeInfo info = StructBuilder<Mover>("substrate_probe::Mover")
                                     .field<&Mover::speed>("speed")
                                     .field<&Mover::mass>("mass")
                                     .field<&Mover::lane>("lane")
                                     .field<&Mover::velocity>("velocity")
                                     .field<&Mover::heading>("heading")
                                     .field<&Mover::awake>("awake")
                                     .field<&Mover::label>("label")
                                     .with_default()
                                     .build();
    return info;
}

const vorn::reflect::TypeInfo& vorn::reflect::Reflect<substrate_probe::Tag>::info() {
    static const TypeInfo info = TupleStructBuilder<substrate_probe::Tag>("substrate_probe::Tag")
                                     .element<&substrate_probe::Tag::text>()
                                     .with_default()
                                     .build();
    return info;
}

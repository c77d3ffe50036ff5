// The reflection registry: descriptions, defaults and access by field name.

#include <gtest/gtest.h>

#include "ecs/reflect.hpp"

namespace demo {

enum class BodyType : uint8_t { Static, Dynamic, Kinematic };

struct Child {
    std::array<float, 3> offset{0, 0, 0};
    std::array<float, 3> half_extents{0, 0, 0};
};

struct Collider {
    BodyType body = BodyType::Dynamic;
    float friction = 0.7f;
    std::optional<std::string> name;
    std::vector<Child> children;
    std::map<std::string, int> tags;
};

struct EntityId {
    std::string id;
};

struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
};

}  // namespace demo

template <>
struct ecs::Reflect<demo::BodyType> {
    static constexpr std::string_view path = "demo::types::BodyType";
    static void describe(TypeBuilder<demo::BodyType>& b) {
        b.variant("Static", demo::BodyType::Static)
            .variant("Dynamic", demo::BodyType::Dynamic)
            .variant("Kinematic", demo::BodyType::Kinematic);
    }
};

template <>
struct ecs::Reflect<demo::Child> {
    static constexpr std::string_view path = "demo::types::Child";
    static void describe(TypeBuilder<demo::Child>& b) {
        b.field("offset", &demo::Child::offset).field("half_extents", &demo::Child::half_extents);
    }
};

namespace {

using ecs::TypeKind;

struct Registry : ::testing::Test {
    ecs::TypeRegistry registry;
    void SetUp() override {
        registry.add<demo::Collider>("demo::components::physics::Collider")
            .doc("A collision shape.")
            .field("body", &demo::Collider::body, "How the body moves.")
            .field("friction", &demo::Collider::friction)
            .field("name", &demo::Collider::name)
            .field("children", &demo::Collider::children)
            .field("tags", &demo::Collider::tags);
        registry.add<demo::EntityId>("demo::components::identity::EntityId")
            .positional(&demo::EntityId::id);
    }
};

TEST_F(Registry, DescribesNamesKindsAndFields) {
    const ecs::TypeInfo* info = registry.get<demo::Collider>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->type_path, "demo::components::physics::Collider");
    EXPECT_EQ(info->short_name, "Collider");
    EXPECT_EQ(info->module_path, "demo::components::physics");
    EXPECT_EQ(info->doc, "A collision shape.");
    EXPECT_EQ(info->kind, TypeKind::Struct);
    ASSERT_EQ(info->fields.size(), 5u);
    EXPECT_EQ(info->fields[0].doc, "How the body moves.");
    demo::Collider probe;
    EXPECT_EQ(reinterpret_cast<char*>(&probe) + info->fields[1].offset,
              reinterpret_cast<char*>(&probe.friction));

    struct Case {
        const char* field;
        const char* type_path;
        TypeKind kind;
    };
    for (const Case& c :
         {Case{"body", "demo::types::BodyType", TypeKind::Enum},
          Case{"friction", "f32", TypeKind::Opaque}, Case{"name", "Option<String>", TypeKind::Enum},
          Case{"children", "List<demo::types::Child>", TypeKind::List},
          Case{"tags", "Map<String, i32>", TypeKind::Map}}) {
        const ecs::TypeInfo* field_type = registry.get(info->field(c.field)->type);
        ASSERT_NE(field_type, nullptr) << c.field;
        EXPECT_EQ(field_type->type_path, c.type_path) << c.field;
        EXPECT_EQ(field_type->kind, c.kind) << c.field;
    }
    const ecs::TypeInfo* vector3 = registry.get<std::array<float, 3>>();
    EXPECT_EQ(vector3->type_path, "[f32; 3]");
    EXPECT_EQ(registry.get<demo::EntityId>()->kind, TypeKind::TupleStruct);
    EXPECT_EQ(ecs::kind_name(TypeKind::TupleStruct), "TupleStruct");
}

TEST_F(Registry, LookupByPathAndShortName) {
    EXPECT_EQ(registry.find("demo::types::Child"), registry.get<demo::Child>());
    EXPECT_EQ(registry.find_short("Collider"), registry.get<demo::Collider>());
    EXPECT_EQ(registry.find_short("collider"), nullptr);  // exact, case included
    EXPECT_EQ(ecs::short_type_name("a::b::C"), "C");
    EXPECT_EQ(ecs::short_type_name("Plain"), "Plain");
    struct Other {};
    registry.add<Other>("elsewhere::Collider");
    EXPECT_EQ(registry.find_short("Collider"), nullptr) << "a shared short name is ambiguous";
    EXPECT_NE(registry.find("elsewhere::Collider"), nullptr);
}

TEST_F(Registry, RegisteringTwiceKeepsTheFirstDescription) {
    size_t before = registry.types().size();
    registry.add<demo::Collider>("demo::Other").field("friction", &demo::Collider::friction);
    EXPECT_EQ(registry.types().size(), before);
    EXPECT_EQ(registry.get<demo::Collider>()->type_path, "demo::components::physics::Collider");
    EXPECT_EQ(registry.get<demo::Collider>()->fields.size(), 5u);
}

TEST_F(Registry, BuildsDefaultsAndWritesByFieldName) {
    auto value = registry.make_default<demo::Collider>();
    ASSERT_TRUE(value);
    ecs::ValueRef collider = value->ref();
    EXPECT_FLOAT_EQ(*collider.field("friction")->as<float>(), 0.7f);
    EXPECT_EQ(collider.field("body")->variant_name(), "Dynamic");

    ASSERT_TRUE(collider.field("friction")->set(0.25f));
    ASSERT_TRUE(collider.field("body")->set_variant("Kinematic"));
    ASSERT_TRUE(collider.field("name")->set_variant("Some"));
    ASSERT_TRUE(collider.field("name")->field(size_t{0})->set(std::string("wheel")));
    auto child = collider.field("children")->push_default();
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->field("offset")->element(1)->set(2.0f));

    auto children = *collider.field("children");
    auto first = children.insert_default(0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->field("offset")->element(1)->set(5.0f));
    EXPECT_FALSE(children.insert_default(3));
    EXPECT_FALSE(children.remove(2));
    ASSERT_TRUE(children.remove(0));

    const auto& typed = *static_cast<demo::Collider*>(value->data());
    EXPECT_FLOAT_EQ(typed.friction, 0.25f);
    EXPECT_EQ(typed.body, demo::BodyType::Kinematic);
    EXPECT_EQ(typed.name, "wheel");
    ASSERT_EQ(typed.children.size(), 1u);
    EXPECT_FLOAT_EQ(typed.children[0].offset[1], 2.0f);

    auto copy = value->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(static_cast<demo::Collider*>(copy->data())->name, "wheel");
}

TEST_F(Registry, RefusesWhatDoesNotFit) {
    demo::Collider collider;
    ecs::ValueRef ref = *registry.ref(collider);
    struct Case {
        const char* what;
        ecs::Status status;
        const char* message;
    };
    for (const Case& c : {
             Case{"wrong value type", ref.field("friction")->set(1.0), "`f64` is not `f32`"},
             Case{"unknown variant", ref.field("body")->set_variant("Floating"),
                  "variant with name `Floating` does not exist on enum `demo::types::BodyType`"},
             Case{"variant of a record", ref.set_variant("Static"),
                  "attempted to apply `Enum` to `Struct`"},
         }) {
        ASSERT_FALSE(c.status) << c.what;
        EXPECT_EQ(c.status.error().message, c.message) << c.what;
    }
    EXPECT_EQ(collider.friction, 0.7f);
    EXPECT_EQ(collider.body, demo::BodyType::Dynamic);
    EXPECT_FALSE(ref.field("missing"));
    EXPECT_FALSE(ref.field(size_t{5}));
    EXPECT_TRUE(ref.field_name(5).empty());
    EXPECT_FALSE(ref.field("name")->field(size_t{0})) << "None carries no value";
}

TEST_F(Registry, MapsAndPositionalFields) {
    demo::Collider collider;
    collider.tags = {{"a", 1}, {"b", 2}};
    ecs::ValueRef tags = *registry.ref(collider)->field("tags");
    ASSERT_EQ(tags.length(), 2u);
    EXPECT_EQ(*tags.key(1)->get<std::string>(), "b");
    EXPECT_EQ(*tags.element(1)->as<int>(), 2);
    EXPECT_EQ(tags.key(1)->as<std::string>(), nullptr) << "keys are read-only";
    ecs::Status renamed = tags.key(1)->set(std::string("z"));
    ASSERT_FALSE(renamed);
    EXPECT_NE(renamed.error().message.find("read-only"), std::string::npos);
    EXPECT_EQ(collider.tags.count("b"), 1u);

    std::string key = "c";
    auto entry = tags.map_entry(*registry.ref(key));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->set(7));
    EXPECT_EQ(collider.tags.at("c"), 7);
    int wrong_key = 1;
    EXPECT_FALSE(tags.map_entry(*registry.ref(wrong_key)));

    std::set<std::string> names;
    EXPECT_FALSE(registry.ref(names)) << "not registered yet";
    ASSERT_NE(registry.ensure<std::set<std::string>>(), nullptr);
    ecs::ValueRef set = *registry.ref(names);
    EXPECT_EQ(set.type().type_path, "Set<String>");
    EXPECT_TRUE(*set.set_insert(*registry.ref(key)));
    EXPECT_FALSE(*set.set_insert(*registry.ref(key)));
    EXPECT_EQ(names, std::set<std::string>{"c"});

    demo::EntityId id{"abc"};
    ecs::ValueRef ref = *registry.ref(id);
    EXPECT_EQ(ref.field_count(), 1u);
    EXPECT_EQ(*ref.field(size_t{0})->as<std::string>(), "abc");
}

TEST_F(Registry, TypesWithoutDefaultCannotBeBuiltFromNothing) {
    registry.add<demo::NoDefault>("demo::NoDefault").field("value", &demo::NoDefault::value);
    auto built = registry.make_default<demo::NoDefault>();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "`demo::NoDefault` has no default value");
    struct Unregistered {};
    EXPECT_FALSE(registry.make_default<Unregistered>());
}

TEST_F(Registry, HandlesAreOpaque) {
    struct AssetHandle {
        uint64_t id = 0;
    };
    struct Joint {
        std::optional<ecs::Entity> connected;
        AssetHandle mesh;
    };
    registry.add<AssetHandle>("demo::assets::AssetHandle").opaque();
    registry.add<Joint>("demo::Joint")
        .field("connected", &Joint::connected)
        .field("mesh", &Joint::mesh);
    Joint joint{ecs::Entity{4, 2}, {}};
    ecs::ValueRef ref = *registry.ref(joint);
    ecs::ValueRef connected = *ref.field("connected")->field(size_t{0});
    EXPECT_EQ(connected.type().type_path, "ecs::Entity");
    EXPECT_EQ(connected.kind(), TypeKind::Opaque);
    EXPECT_EQ(*connected.as<ecs::Entity>(), (ecs::Entity{4, 2}));
    EXPECT_EQ(ref.field("mesh")->kind(), TypeKind::Opaque);
}

TEST_F(Registry, KnowsTheHierarchyComponents) {
    const ecs::TypeInfo* child_of = registry.find_short("ChildOf");
    ASSERT_NE(child_of, nullptr);
    EXPECT_EQ(child_of->kind, TypeKind::TupleStruct);
    const ecs::TypeInfo* children = registry.find_short("Children");
    ASSERT_NE(children, nullptr);
    EXPECT_EQ(registry.get(children->fields[0].type)->type_path, "List<ecs::Entity>");
}

TEST_F(Registry, CarriesDataAttachedToATypeByItsUsers) {
    struct Describer {
        std::string text;
    };
    EXPECT_EQ(registry.data<Describer>(ecs::type_key<demo::Collider>()), nullptr);
    registry.set_data(ecs::type_key<demo::Collider>(), Describer{"first"});
    registry.set_data(ecs::type_key<demo::Collider>(), Describer{"second"});
    const Describer* d = registry.data<Describer>(ecs::type_key<demo::Collider>());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->text, "second");
    EXPECT_EQ(registry.data<Describer>(ecs::type_key<demo::Child>()), nullptr);
}

}  // namespace

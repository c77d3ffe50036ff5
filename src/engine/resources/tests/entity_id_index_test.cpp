// The id index through the life of entities in a real world: spawns, despawns through the
// index, ids moving to other entities, and slots a new entity reuses while the dead one that
// held the slot is still bound.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <ecs/world.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/id_table.hpp>

namespace vorn::engine {
namespace {

// What the index must answer: each bound id with its entity.
using Expected = std::map<std::string, ecs::Entity>;

void expect_index_is(const EntityIdIndex& index, const Expected& expected, const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(index.id_to_entity.size(), expected.size());
    EXPECT_EQ(index.entity_to_id.size(), expected.size());
    for (const auto& [id, entity] : expected) {
        EXPECT_EQ(index.lookup(id), std::optional<ecs::Entity>(entity)) << id;
        ASSERT_EQ(index.entity_to_id.count(entity), 1u) << id;
        ASSERT_NE(index.id_of(entity), nullptr) << id;
        EXPECT_EQ(*index.id_of(entity), id);
    }
    // Every reverse entry is one of the expected bindings, once.
    std::map<std::string, int> seen;
    for (const auto& [entity, position] : index.entity_to_id) {
        ASSERT_NE(index.id_of(entity), nullptr);
        const std::string& id = *index.id_of(entity);
        auto it = expected.find(id);
        ASSERT_NE(it, expected.end()) << id;
        EXPECT_EQ(it->second, entity) << id;
        EXPECT_EQ(++seen[id], 1) << id;
    }
}

// A spawn's one probe: a claim finds what the id is bound to, or makes its entry; binding the
// claim leaves the index as an insert would.
TEST(EntityIdIndex, ClaimFindsOrMakesTheEntryAndBindingItIsAnInsert) {
    ecs::World world;
    EntityIdIndex index;
    Expected expected;

    const ecs::Entity live = world.spawn();
    index.insert("ent_live", live);
    expected["ent_live"] = live;
    const auto [live_at, live_added] = index.claim("ent_live");
    EXPECT_FALSE(live_added);
    EXPECT_EQ(index.claimed(live_at), live);
    EXPECT_EQ(index.claimed_id(live_at), "ent_live");
    expect_index_is(index, expected, "a live id claimed changes nothing");

    const auto [fresh_at, fresh_added] = index.claim("ent_fresh_with_a_long_id");
    EXPECT_TRUE(fresh_added);
    EXPECT_TRUE(index.claimed(fresh_at).is_null());
    EXPECT_EQ(index.claim("ent_fresh_with_a_long_id"), std::make_pair(fresh_at, false));
    const ecs::Entity fresh = world.spawn();
    index.bind_claimed(fresh_at, fresh);
    expected["ent_fresh_with_a_long_id"] = fresh;
    expect_index_is(index, expected, "a fresh claim bound");

    // An id whose entity died is claimed again for the next one: the dead entity loses its
    // reverse entry, also when the new entity took its slot.
    ASSERT_TRUE(world.despawn(live).ok());
    const ecs::Entity heir = world.spawn();
    ASSERT_EQ(heir.index, live.index);
    const auto [dead_at, dead_added] = index.claim("ent_live");
    EXPECT_FALSE(dead_added);
    EXPECT_EQ(index.claimed(dead_at), live);
    index.bind_claimed(dead_at, heir);
    expected["ent_live"] = heir;
    expect_index_is(index, expected, "a dead entity's id bound to the next");
    EXPECT_EQ(index.entity_to_id.count(live), 0u);

    // A despawn finds the binding from its entity; an entity the id does not name finds it
    // by the id, and an unbound id finds nothing.
    struct Case {
        const char* id;
        ecs::Entity entity;
        std::optional<ecs::Entity> bound;
    };
    for (const Case& c : {Case{"ent_live", heir, heir}, Case{"ent_live", fresh, heir},
                          Case{"ent_fresh_with_a_long_id", fresh, fresh},
                          Case{"ent_nobody", heir, std::nullopt}}) {
        SCOPED_TRACE(c.id);
        auto binding = index.binding_of(c.id, c.entity);
        if (!c.bound) {
            EXPECT_EQ(binding, index.id_to_entity.end());
            continue;
        }
        ASSERT_NE(binding, index.id_to_entity.end());
        EXPECT_EQ(binding->first, c.id);
        EXPECT_EQ(binding->second, *c.bound);
    }
}

TEST(EntityIdIndex, StaysRightThroughSpawnDespawnIdChangeAndSlotReuse) {
    ecs::World world;
    EntityIdIndex index;
    Expected expected;

    std::vector<ecs::Entity> first;
    for (int i = 0; i < 6; ++i) {
        ecs::Entity entity = world.spawn();
        const std::string id = "ent_" + std::to_string(i);
        index.insert(id, entity);
        expected[id] = entity;
        first.push_back(entity);
    }
    expect_index_is(index, expected, "spawned six");
    // Bound again, as the refresh systems do for every new entity: nothing changes.
    for (int i : {0, 3, 5})
        index.insert("ent_" + std::to_string(i), first[i]);
    expect_index_is(index, expected, "six bound again");

    // Despawned through the index, as the despawn pipeline does, from the middle and the end.
    for (int i : {1, 5}) {
        const std::string id = "ent_" + std::to_string(i);
        ASSERT_TRUE(index.remove_id(id));
        EXPECT_FALSE(index.remove_id(id));
        expected.erase(id);
        ASSERT_TRUE(world.despawn(first[i]).ok());
    }
    expect_index_is(index, expected, "two despawned through the index");
    // The index now keeps the two nodes for reuse: binding a present id again must neither
    // add a binding nor lose a kept node, and a longer id than the kept key fits as well.
    index.insert("ent_0", first[0]);
    expect_index_is(index, expected, "ent_0 bound again over kept nodes");
    const std::string longer = "ent_0123456789abcdef_and_more";
    index.insert(longer, first[1]);
    ASSERT_TRUE(index.remove_id(longer));
    expect_index_is(index, expected, "a longer id came and went");

    // The freed slots come back with new generations.
    ecs::Entity reused = world.spawn();
    ASSERT_TRUE(reused.index == first[1].index || reused.index == first[5].index);
    index.insert("ent_new", reused);
    expected["ent_new"] = reused;
    EXPECT_EQ(index.entity_to_id.count(first[1]), 0u);
    EXPECT_EQ(index.entity_to_id.count(first[5]), 0u);
    expect_index_is(index, expected, "a slot reused");

    // An id changes entity: ent_2's entity loses its id, ent_0 moves onto it and leaves the
    // entity it had.
    ASSERT_TRUE(index.remove_id("ent_2"));
    expected.erase("ent_2");
    index.insert("ent_0", first[2]);
    expected["ent_0"] = first[2];
    EXPECT_EQ(index.entity_to_id.count(first[0]), 0u);
    expect_index_is(index, expected, "ent_0 moved onto ent_2's entity");
    index.insert("ent_0", first[0]);
    expected["ent_0"] = first[0];
    expect_index_is(index, expected, "ent_0 moved back; ent_2's entity has no id now");

    // An entity dies without leaving the index and its slot is taken before anyone notices:
    // both stay findable, and the dead one leaves without disturbing the new one.
    ASSERT_TRUE(world.despawn(first[3]).ok());
    ecs::Entity taker = world.spawn();
    ASSERT_EQ(taker.index, first[3].index);
    index.insert("ent_taker", taker);
    expected["ent_taker"] = taker;
    expect_index_is(index, expected, "a dead entity's slot taken");
    EXPECT_EQ(index.remove_entity(first[3]), std::optional<std::string>("ent_3"));
    EXPECT_EQ(index.remove_entity(first[3]), std::nullopt);
    ASSERT_TRUE(index.remove_id("ent_3"));
    expected.erase("ent_3");
    expect_index_is(index, expected, "the dead entity left");

    // The other way round: the new holder of a slot leaves first, the set-aside one after.
    ASSERT_TRUE(world.despawn(first[4]).ok());
    ecs::Entity second_taker = world.spawn();
    ASSERT_EQ(second_taker.index, first[4].index);
    index.insert("ent_second", second_taker);
    ASSERT_TRUE(index.remove_id("ent_second"));
    ASSERT_NE(index.id_of(first[4]), nullptr);
    EXPECT_EQ(*index.id_of(first[4]), "ent_4");
    ASSERT_TRUE(index.remove_id("ent_4"));
    expected.erase("ent_4");
    expect_index_is(index, expected, "both holders of one slot left");

    EXPECT_EQ(index.id_of(first[4]), nullptr);
    index.entity_to_id.clear();
    EXPECT_TRUE(index.entity_to_id.empty());
    EXPECT_EQ(index.entity_to_id.count(first[0]), 0u);
}

// A despawn's unbind, by text or by the id's key, leaves the index as the three steps it
// stands for leave it (the binding binding_of finds, the bound entity's reverse entry, the
// entry): an entity bound under two ids, an id bound to another entity than the one despawned,
// an id with no entry, and entries moved into the holes left; for hashed ids and for minted
// ones, whose key is the id itself.
TEST(EntityIdIndex, UnbindAgreesWithFindingAndErasingTheBinding) {
    ecs::World world;
    std::vector<ecs::Entity> e;
    for (int i = 0; i < 6; ++i)
        e.push_back(world.spawn());
    auto build = [&] {
        EntityIdIndex index;
        index.insert("ent_a", e[0]);
        index.insert("ent_b", e[1]);
        index.insert("ent_c", e[1]);  // e[1]'s reverse entry names ent_c
        index.insert("ent_d", e[2]);
        index.insert("free form", e[3]);
        index.insert("ent_00000000000000a1", e[4]);
        index.insert("ent_00000000000000a2", e[5]);
        index.insert("ent_00000000000000a3", e[5]);  // e[5]'s reverse entry names ...a3
        return index;
    };
    struct Case {
        const char* id;
        int entity;
        bool bound;
    };
    const Case cases[] = {
        {"ent_a", 0, true},     {"ent_d", 2, true},  {"free form", 3, true},
        {"ent_b", 1, true},     {"ent_c", 1, true},  {"ent_d", 0, true},
        {"ent_missing", 0, false},
        {"ent_00000000000000a1", 4, true},  {"ent_00000000000000a2", 5, true},
        {"ent_00000000000000a3", 5, true},  {"ent_00000000000000a1", 5, true},
        {"ent_00000000000000a9", 4, false},
    };
    const std::vector<std::string> ids = {"ent_a",
                                          "ent_b",
                                          "ent_c",
                                          "ent_d",
                                          "free form",
                                          "ent_00000000000000a1",
                                          "ent_00000000000000a2",
                                          "ent_00000000000000a3"};
    for (const Case& c : cases) {
        for (const bool keyed : {false, true}) {
            SCOPED_TRACE(std::string(c.id) + " of entity " + std::to_string(c.entity) +
                         (keyed ? " by key" : " by text"));
            EntityIdIndex stepwise = build();
            EntityIdIndex unbound = build();
            auto binding = stepwise.binding_of(c.id, e[c.entity]);
            ASSERT_EQ(binding != stepwise.id_to_entity.end(), c.bound);
            if (binding != stepwise.id_to_entity.end()) {
                stepwise.entity_to_id.erase(binding->second);
                stepwise.erase_binding(binding);
            }
            const IdSlots::Key key = IdSlots::key_of(c.id);
            if (keyed) {
                EXPECT_EQ(unbound.lookup(key, c.id), unbound.lookup(c.id));
                EXPECT_EQ(unbound.unbind(key, c.id, e[c.entity]), c.bound);
            } else {
                EXPECT_EQ(unbound.unbind(c.id, e[c.entity]), c.bound);
            }
            EXPECT_EQ(unbound.id_to_entity.size(), stepwise.id_to_entity.size());
            EXPECT_EQ(unbound.entity_to_id.size(), stepwise.entity_to_id.size());
            for (const auto& id : ids)
                EXPECT_EQ(unbound.lookup(id), stepwise.lookup(id)) << id;
            for (ecs::Entity entity : e) {
                const std::string* want = stepwise.id_of(entity);
                const std::string* got = unbound.id_of(entity);
                ASSERT_EQ(got == nullptr, want == nullptr);
                if (want != nullptr) {
                    EXPECT_EQ(*got, *want);
                }
            }
        }
    }
}

// A minted id's key is read from all sixteen digits at once: every digit position takes every
// lower-case hexadecimal value to a key of its own, and a byte just outside the digits or the
// letters (or upper case, or past ASCII with a digit's low bits) at any position makes the id
// free-form, hashed and confirmed by its text.
TEST(IdSlots, MintedKeysUseEveryDigitAndRefuseAnyOtherByte) {
    const std::string base = "ent_0123456789abcdef";
    ASSERT_FALSE(IdSlots::key_of(base).text);
    std::set<std::uint64_t> keys;
    for (std::size_t at = 4; at < base.size(); ++at) {
        for (const char digit : std::string_view("0123456789abcdef")) {
            std::string id = base;
            id[at] = digit;
            const IdSlots::Key key = IdSlots::key_of(id);
            EXPECT_FALSE(key.text) << id;
            keys.insert(key.value);
        }
        const char refused[] = {'/', ':', '@', '`', 'g', 'A', 'F', ' ', '\0',
                                static_cast<char>(0xB0), static_cast<char>(0xE1)};
        for (const char byte : refused) {
            std::string id = base;
            id[at] = byte;
            SCOPED_TRACE("byte " + std::to_string(static_cast<unsigned char>(byte)) + " at " +
                         std::to_string(at));
            EXPECT_TRUE(IdSlots::key_of(id).text);
        }
    }
    // Sixteen values at sixteen positions, the base id counted once per position.
    EXPECT_EQ(keys.size(), 16u * 15u + 1u);
    for (const char* id : {"ent_0123456789abcde", "ent_0123456789abcdef0", "Ent_0123456789abcdef",
                           "ent-0123456789abcdef", "", "0123456789abcdef0123"})
        EXPECT_TRUE(IdSlots::key_of(id).text) << id;
}

// The flat id table against a plain map through inserts, lookups and erases of minted ids,
// their upper-case twins (a different id), near misses of the minted shape and free-form ids,
// across several growths and with every erase moving another entry into the hole.
TEST(IdTable, AgreesWithAMapThroughInsertsErasesAndGrowth) {
    IdTable<int> table;
    std::map<std::string, int> model;
    auto minted = [](unsigned n) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string id = "ent_";
        for (int shift = 60; shift >= 0; shift -= 4)
            id += kHex[(std::uint64_t{n} * 0x9E3779B97F4A7C15ull >> shift) & 15];
        return id;
    };
    std::vector<std::string> ids;
    for (unsigned n = 0; n < 400; ++n) {
        std::string id = minted(n);
        ids.push_back(id);
        std::string upper = id;
        for (char& c : upper)
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (upper != id) ids.push_back(upper);
        if (n % 10 == 0) {
            ids.push_back(id.substr(0, 19));                  // one digit short
            ids.push_back(id + "0");                          // one digit long
            ids.push_back(id.substr(0, 19) + ":");  // just past '9'
            ids.push_back(id.substr(0, 19) + "`");  // just before 'a'
            ids.push_back("scene/" + std::to_string(n));
        }
    }
    ids.push_back("");

    auto agree = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(table.size(), model.size());
        for (const auto& [id, value] : model) {
            auto it = table.find(id);
            ASSERT_NE(it, table.end()) << id;
            EXPECT_EQ(it->first, id);
            EXPECT_EQ(it->second, value) << id;
        }
        std::map<std::string, int> listed(table.begin(), table.end());
        EXPECT_EQ(listed, model);
    };

    int value = 0;
    for (const auto& id : ids) {
        auto [it, added] = table.try_emplace(id, ++value);
        ASSERT_TRUE(added) << id;
        model[id] = value;
    }
    agree("all inserted");
    for (const auto& id : ids) {
        auto [it, added] = table.try_emplace(id, -1);
        EXPECT_FALSE(added) << id;
    }
    agree("inserted again: nothing changes");
    EXPECT_EQ(table.count("ent_zzzzzzzzzzzzzzzz"), 0u);

    // Every third id goes, by iterator and by id in turn, then half of them come back.
    for (std::size_t i = 0; i < ids.size(); i += 3) {
        if (i % 2 == 0) {
            table.erase(table.find(ids[i]));
        } else {
            EXPECT_EQ(table.erase(ids[i]), 1u);
        }
        model.erase(ids[i]);
        EXPECT_EQ(table.erase(ids[i]), 0u);
    }
    agree("a third erased");
    for (std::size_t i = 0; i < ids.size(); i += 6) {
        table.insert_or_assign(ids[i], -static_cast<int>(i));
        model[ids[i]] = -static_cast<int>(i);
    }
    table.at(ids[1]) = 7;
    model[ids[1]] = 7;
    agree("some back, one changed");
    EXPECT_THROW((void)table.at("ent_0000000000000000x"), std::out_of_range);

    while (!table.empty()) {
        model.erase(table.begin()->first);
        table.erase(table.begin());
    }
    agree("emptied from the front");
    table["ent_00000000000000ab"] = 3;
    model["ent_00000000000000ab"] = 3;
    agree("used again");
}

// Erased entries stay past the live ones for their texts, up to a bound: more erases than that
// in a row, then new ids in their place, leave the table as a map would be.
TEST(IdTable, KeepsErasedTextsUpToItsBound) {
    IdTable<int> table;
    constexpr int kIds = 20000;  // past the bound of kept texts
    auto id = [](int n) { return "scene/" + std::to_string(n); };
    for (int n = 0; n < kIds; ++n)
        ASSERT_TRUE(table.try_emplace(id(n), n).second);
    for (int n = 0; n < kIds; n += 2)
        EXPECT_EQ(table.erase(id(n)), 1u);
    for (int n = 1; n < kIds; n += 2)
        table.erase(table.find(id(n)));
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.begin(), table.end());
    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE(table.try_emplace(id(n * 7), -n).second);
    ASSERT_EQ(table.size(), 100u);
    std::map<std::string, int> listed(table.begin(), table.end());
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ(listed[id(n * 7)], -n);
    EXPECT_EQ(table.count(id(1)), 0u);
}

}  // namespace
}  // namespace vorn::engine

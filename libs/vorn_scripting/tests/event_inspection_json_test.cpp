// What tools read about component events, and the registry the tracking globals fill.

#include "vorn_scripting/ffi_callbacks/event_inspection_json.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

using nlohmann::json;

// The registry that the tracking calls fill lives outside the fixture object, so it is emptied
// before and after each test. Otherwise rows left by one test would show up in the row counts of
// the next one in the same process.
class EventInspection : public ::testing::Test {
  protected:
    void SetUp() override { clear_event_inspection(); }
    void TearDown() override { clear_event_inspection(); }

    // Only what the tests vary is a parameter. The delivery count, last delivery time and
    // cancelled flag stay at their defaults, which the rows show as 0, null and false. An empty id
    // is passed where track_event_subscribe assigns the id itself.
    static EventSubscriptionRecord subscription(std::string id, std::string publisher,
                                                std::string event, bool connected = true) {
        EventSubscriptionRecord record;
        record.id = std::move(id);
        record.publisher_instance = std::move(publisher);
        record.event_name = std::move(event);
        record.kind = "connect";
        record.origin_kind = "component";
        record.origin_entity = "ent_sub";
        record.origin_instance = "inst_sub";
        record.origin_source = "@local::components.Listener:12";
        record.created_ms = 1000;
        record.connected = connected;
        return record;
    }

    // Gives one event that never fired and one with history. The braces for "hit" are, in order,
    // the sync flag, the local fires, the remote fires and the last fire time in milliseconds, so
    // its row reads true, 3, 1 and 1234.5.
    static EventPublisherRecord publisher() {
        EventPublisherRecord record;
        record.instance_id = "inst_pub";
        record.entity_id = "ent_pub";
        record.entity_name = "Door";
        record.component_type = "@local::components.Door";
        record.events["opened"] = EventStatistics{};
        record.events["hit"] = EventStatistics{true, 3, 1, 1234.5};
        return record;
    }
};

TEST_F(EventInspection, APublisherWithoutSubscribersListsEveryEventEmpty) {
    EventPublisherRecord record = publisher();
    // Replaces the fired statistics with the sync flag alone, so the counts fall back to 0 and the
    // last fire time to null. The row below then shows that both events are listed with an empty
    // subscriber array instead of being left out.
    record.events["hit"] = EventStatistics{true};
    const json row = publisher_inspection_row({}, "inst_pub", record);
    EXPECT_EQ(row, json::parse(R"({
        "instance": "inst_pub", "entityId": "ent_pub", "entityName": "Door",
        "component": "@local::components.Door",
        "events": {
            "hit": {"sync": true, "fires": 0, "remoteFires": 0, "lastFiredMs": null,
                    "subscribers": []},
            "opened": {"sync": false, "fires": 0, "remoteFires": 0, "lastFiredMs": null,
                       "subscribers": []}}})"));
}

TEST_F(EventInspection, SubscribersAreTheConnectedOnesOfEachEventInByteOrder) {
    EventSubscriptionMap subscriptions;
    // Three of the six must be filtered out, each for a different reason: sub_3 is disconnected,
    // sub_4 names an event the publisher never declared, and sub_5 belongs to another publisher.
    for (auto record : {subscription("sub_9", "inst_pub", "hit"),
                        subscription("sub_10", "inst_pub", "hit"),
                        subscription("sub_2", "inst_pub", "opened"),
                        subscription("sub_3", "inst_pub", "hit", false),
                        subscription("sub_4", "inst_pub", "undeclared"),
                        subscription("sub_5", "inst_other", "hit")})
        subscriptions[record.id] = record;
    const json row = publisher_inspection_row(subscriptions, "inst_pub", publisher());
    // Ids compare as text, so "sub_10" comes before "sub_9" because '1' sorts below '9'.
    // Subscribers are therefore not listed in numeric order once the counter gains a digit.
    EXPECT_EQ(row["events"]["hit"]["subscribers"], json::parse(R"(["sub_10", "sub_9"])"));
    EXPECT_EQ(row["events"]["opened"]["subscribers"], json::parse(R"(["sub_2"])"));
    EXPECT_EQ(row["events"].size(), 2u) << "an undeclared event gets no entry";
    EXPECT_EQ(row["events"]["hit"]["fires"], 3);
    EXPECT_EQ(row["events"]["hit"]["remoteFires"], 1);
    EXPECT_EQ(row["events"]["hit"]["lastFiredMs"], 1234.5);
}

TEST_F(EventInspection, SubscriptionRowsCopyTheRecordWithNullsForWhatIsAbsent) {
    EventSubscriptionRecord component = subscription("sub_1", "inst_pub", "hit");
    component.deliveries = 2;
    component.last_delivered_ms = 2000;
    EXPECT_EQ(subscription_inspection_row(component), json::parse(R"({
        "id": "sub_1", "publisherInstance": "inst_pub", "event": "hit", "kind": "connect",
        "origin": {"kind": "component", "entityId": "ent_sub", "instanceId": "inst_sub",
                   "source": "@local::components.Listener:12"},
        "createdMs": 1000, "deliveries": 2, "lastDeliveredMs": 2000,
        "connected": true, "cancelled": false})"));

    // A subscription made by an executed chunk has no entity or instance behind it. Both optionals
    // are reset so that the origin object must still carry the two keys, as nulls, and readers can
    // rely on its shape.
    EventSubscriptionRecord execute = subscription("sub_2", "inst_pub", "hit", false);
    execute.kind = "wait";
    execute.origin_kind = "execute";
    execute.origin_entity.reset();
    execute.origin_instance.reset();
    execute.origin_source = "exec_3:1";
    execute.cancelled = true;
    const json row = subscription_inspection_row(execute);
    EXPECT_EQ(row["origin"], json::parse(R"({"kind": "execute", "entityId": null,
                                              "instanceId": null, "source": "exec_3:1"})"));
    EXPECT_TRUE(row["lastDeliveredMs"].is_null());
    EXPECT_FALSE(row["connected"]);
    EXPECT_TRUE(row["cancelled"]);
    // No time becomes null and not 0, which keeps "never happened" apart from a real timestamp of
    // zero.
    EXPECT_TRUE(optional_ms_to_json(std::nullopt).is_null());
    EXPECT_EQ(optional_ms_to_json(5.25), 5.25);
}

TEST_F(EventInspection, TrackingCountsFiresBeforeDeliveriesAndKeepsDisconnectedRows) {
    // The publisher is registered before anything is tracked, since publisher_row finds nothing
    // for an unknown instance and fires are counted on the events declared here.
    lock_event_publishers().value["inst_pub"] = publisher();
    EventSubscriptionRecord asked = subscription("", "inst_pub", "opened");
    // The same record is subscribed twice with no id of its own. Each call must hand out a fresh
    // id, or the two subscriptions would share one row and one delivery count.
    const std::string first = track_event_subscribe(asked);
    const std::string second = track_event_subscribe(asked);
    ASSERT_EQ(first.rfind("sub_", 0), 0u);
    EXPECT_NE(first, second);

    // With both subscribers connected, the local fire and the remote fire each deliver to both,
    // giving 2 deliveries apiece. After the second one disconnects, the next local fire reaches
    // only the first, which ends at 3. Local and remote fires are counted apart, hence 2 fires and
    // 1 remote fire.
    track_event_fire("inst_pub", "opened", false);
    track_event_fire("inst_pub", "opened", true);
    // The order matters: the cancelling disconnect comes first, so the plain one after it has a
    // flag it could wrongly overwrite.
    track_event_disconnect(second, true);
    track_event_disconnect(second, false);
    track_event_fire("inst_pub", "opened", false);
    // Firing an undeclared event must not create an entry, which is why the event count below is
    // still 2.
    track_event_fire("inst_pub", "never_declared", false);

    const auto row = publisher_row("inst_pub");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["events"]["opened"]["fires"], 2);
    EXPECT_EQ((*row)["events"]["opened"]["remoteFires"], 1);
    EXPECT_FALSE((*row)["events"]["opened"]["lastFiredMs"].is_null());
    EXPECT_EQ((*row)["events"]["opened"]["subscribers"], json::array({first}));
    EXPECT_EQ((*row)["events"].size(), 2u);
    EXPECT_EQ((*subscription_row(first))["deliveries"], 3) << "a remote fire delivers too";
    // A disconnected subscription leaves the publisher's subscriber list, but its own row stays
    // readable with the count it had reached.
    const auto gone = subscription_row(second);
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["deliveries"], 2);
    EXPECT_TRUE((*gone)["cancelled"]) << "a later plain disconnect keeps the cancellation";
    EXPECT_EQ(subscription_rows().size(), 2u);
    EXPECT_FALSE(subscription_row("sub_unknown"));
    EXPECT_FALSE(publisher_row("inst_unknown"));
}

TEST_F(EventInspection, OnlyTheOldestDisconnectedRowsGoAndOnlyPastTheRetention) {
    lock_event_publishers().value["inst_pub"] = publisher();
    // This subscription is older than all the others and stays connected, so it would be the first
    // to go if age alone decided.
    const std::string live = track_event_subscribe(subscription("", "inst_pub", "hit"));
    std::vector<std::string> ids;
    // The bound is inclusive, so this makes one subscription more than the retention allows: 513
    // for a limit of 512.
    for (std::size_t i = 0; i <= kRetainedDisconnectedSubscriptions; ++i)
        ids.push_back(track_event_subscribe(subscription("", "inst_pub", "hit")));
    // Disconnecting in creation order makes the first id the oldest by creation and by
    // disconnection alike, so this test does not tell the two apart.
    for (const auto& id : ids)
        track_event_disconnect(id, false);
    EXPECT_FALSE(subscription_row(ids.front())) << "the 513th disconnect pushes the first out";
    EXPECT_TRUE(subscription_row(ids[1]));
    EXPECT_TRUE(subscription_row(live));
    // The 512 retained disconnected rows plus the live one make 513, so connected rows do not use
    // up the retention.
    EXPECT_EQ(subscription_rows().size(), kRetainedDisconnectedSubscriptions + 1);

    // A publisher that goes takes its subscriptions with it.
    forget_instance_events("inst_pub");
    // Both the connected row and the retained disconnected ones are gone, since all of them named
    // this publisher.
    EXPECT_TRUE(subscription_rows().empty());
    EXPECT_TRUE(lock_recent_events().value.empty());
}

}  // namespace
}  // namespace vorn::scripting

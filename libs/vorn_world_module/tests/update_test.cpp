#include <gtest/gtest.h>

#include "schema.hpp"
#include "vorn_world_module/update.hpp"

namespace vorn::world_module {
namespace {

namespace standin = dbclient::standin;
using dbclient::BsatnRowList;
using dbclient::make_row_list;

// Ends the text of each outer error in a chain; the innermost message, about the bytes themselves,
// comes without it.
const std::string kBindingsHint =
    "\n\nThis is often caused by outdated bindings; try re-running `spacetime generate`.";

// Values follow the column order of the stages schema. Only the id varies, so a test can tell rows
// apart by row_id alone.
Bytes stage_row(std::uint64_t id) {
    const auto* schema = standin::find_table(standin::world_module_tables(), "stages");
    auto bytes =
        standin::encode_row(*schema, {id, std::string("w"), std::string("main"), dbclient::U256{},
                                      std::string("default"), std::monostate{}, std::int64_t{1},
                                      std::int64_t{2}, std::string("")});
    return *bytes;
}

// Inserts come before deletes in PersistentTableRows; swapping the two would silently reverse what
// each test checks.
dbclient::TableUpdate persistent(std::string table, std::vector<Bytes> inserts,
                                 std::vector<Bytes> deletes) {
    return {std::move(table),
            {dbclient::PersistentTableRows{make_row_list(inserts), make_row_list(deletes)}}};
}

// Keeps the order of the rows, since the tests compare it.
std::vector<std::uint64_t> ids(const std::vector<DecodedRow<Stage>>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& r : rows)
        out.push_back(r.row.row_id);
    return out;
}

TEST(UpdateDecoding, TransactionsCollectEveryQuerySetPerTableInMessageOrder) {
    dbclient::TransactionUpdate tx;
    tx.query_sets.push_back({1, {persistent("stages", {stage_row(1)}, {stage_row(2)})}});
    // The second set names stages twice. Its event rows have no deletes and are counted as
    // inserts, so row 5 lands behind 1 and 3. The world_data entry without rows is valid and adds
    // nothing, which leaves 3 inserts and 2 deletes, 5 rows in total.
    tx.query_sets.push_back({2,
                             {persistent("stages", {stage_row(3)}, {stage_row(4)}),
                              {"stages", {dbclient::EventTableRows{make_row_list({stage_row(5)})}}},
                              {"world_data", {}}}});
    auto update = parse_transaction_update(tx);
    ASSERT_TRUE(update) << update.error().full_text();
    EXPECT_EQ(ids(update->stages.inserts), (std::vector<std::uint64_t>{1, 3, 5}));
    EXPECT_EQ(ids(update->stages.deletes), (std::vector<std::uint64_t>{2, 4}));
    // A decoded row keeps its original bytes beside the typed value.
    EXPECT_EQ(update->stages.inserts[0].bytes, stage_row(1));
    EXPECT_EQ(update->row_count(), 5u);

    // A query set that touches no table is a valid, empty update, not an error.
    auto empty = parse_transaction_update({{{7, {}}}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->row_count(), 0u);
}

TEST(UpdateDecoding, AFailedMessageYieldsNothingAndSaysWhereItFailed) {
    const std::string tx_label =
        "Failed to parse vorn_spacetime::module_bindings::generated::DbUpdate from "
        "TransactionUpdate." +
        kBindingsHint;
    struct Case {
        const char* name;
        dbclient::TransactionUpdate tx;
        std::vector<std::string> texts;  // outermost first
    };
    // Table names are matched with their case, so "Stages" is unknown. In the second case the row
    // in set 1 is good, but the single byte in set 2 is too short for the 8-byte row_id, and that
    // fails the whole message.
    const std::vector<Case> cases = {
        {"a table name in another case",
         {{{1, {persistent("Stages", {stage_row(1)}, {})}}}},
         {tx_label, "Unknown table Stages in DatabaseUpdate" + kBindingsHint}},
        {"a bad row after good tables",
         {{{1, {persistent("stages", {stage_row(1)}, {})}},
           {2, {persistent("stages", {Bytes{9}}, {})}}}},
         {tx_label, "Failed to parse TableUpdate<Stage> from TableUpdate." + kBindingsHint,
          "Failed to parse vorn_spacetime::module_bindings::generated::stage_type::Stage from "
          "row data." +
              kBindingsHint,
          "data too short for u64: Expected 8, given 1"}},
    };
    for (const Case& c : cases) {
        auto update = parse_transaction_update(c.tx);
        ASSERT_FALSE(update) << c.name;
        std::vector<std::string> texts;
        // Follows the causes until there is none, so comparing the lists checks the depth of the
        // chain as well as each text.
        for (const ParseError* e = &update.error(); e; e = e->cause.get())
            texts.push_back(e->text);
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

// The same rows serve both messages; the parser called decides whether they become inserts or
// deletes.
TEST(UpdateDecoding, AppliedSubscriptionsInsertAndUnsubscriptionsDelete) {
    dbclient::QueryRows rows{{{"stages", make_row_list({stage_row(1), stage_row(2)})}}};
    auto in = parse_subscribed_rows(rows);
    ASSERT_TRUE(in);
    EXPECT_EQ(ids(in->stages.inserts), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(in->stages.deletes.empty());
    auto out = parse_unsubscribed_rows(rows);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->stages.inserts.empty());
    EXPECT_EQ(ids(out->stages.deletes), (std::vector<std::uint64_t>{1, 2}));

    // An unknown table is an error even when it brings no rows.
    auto unknown = parse_subscribed_rows({{{"nope", make_row_list({})}}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text,
              "Failed to parse DbUpdate from SubscribeApplied." + kBindingsHint);
    EXPECT_EQ(unknown.error().cause->text, "Unknown table nope in QueryRows" + kBindingsHint);
    auto bad = parse_unsubscribed_rows({{{"stages", make_row_list({Bytes{1}})}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text,
              "Failed to parse DbUpdate from UnsubscribeApplied." + kBindingsHint);
    // The root is the innermost cause, here the one-byte row that cannot hold a u64.
    EXPECT_EQ(bad.error().root().text, "data too short for u64: Expected 8, given 1");
}

TEST(UpdateDecoding, OnlyRowCarryingMessagesAreChecked) {
    dbclient::TransactionUpdate bad_tx{{{1, {persistent("stages", {Bytes{1}}, {})}}}};
    // The transaction sits inside the reducer's successful outcome, so the check has to look in
    // there to find the bad row.
    dbclient::ReducerResult reducer{1, 0, dbclient::ReducerOk{{}, bad_tx}};
    EXPECT_FALSE(check_message_rows(reducer));
    EXPECT_FALSE(check_message_rows(bad_tx));
    // An unsubscription may come without its rows; then there is nothing to decode and it passes.
    dbclient::UnsubscribeApplied without_rows{1, 1, std::nullopt};
    EXPECT_TRUE(check_message_rows(without_rows));
    EXPECT_TRUE(check_message_rows(dbclient::InitialConnection{}));
}

}  // namespace
}  // namespace vorn::world_module

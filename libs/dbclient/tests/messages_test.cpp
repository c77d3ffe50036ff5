#include <gtest/gtest.h>

#include "dbclient/messages.hpp"
#include "hex.hpp"

namespace dbclient {
namespace {

using test::counting_bytes;
using test::hex;
using test::to_hex;

BsatnRowList fixed_rows(std::uint16_t size, Bytes data) {
    return BsatnRowList{FixedSize{size}, std::move(data)};
}
BsatnRowList offset_rows(std::vector<std::uint64_t> offsets, Bytes data) {
    return BsatnRowList{RowOffsets{std::move(offsets)}, std::move(data)};
}

struct ClientCase {
    const char* name;
    ClientMessage message;
    const char* bytes;
};

TEST(Messages, ClientMessagesMatchTheirGoldenBytesBothWays) {
    const ClientCase cases[] = {
        {"subscribe", Subscribe{7, 2, {"a", "bc"}},
         "00 07000000 02000000 02000000 01000000 61 02000000 6263"},
        {"subscribe to nothing", Subscribe{1, 1, {}}, "00 01000000 01000000 00000000"},
        {"unsubscribe sending dropped rows", Unsubscribe{3, 4, UnsubscribeFlags::SendDroppedRows},
         "01 03000000 04000000 01"},
        {"unsubscribe", Unsubscribe{3, 4, UnsubscribeFlags::Default}, "01 03000000 04000000 00"},
        {"one-off query", OneOffQuery{9, "q"}, "02 09000000 01000000 71"},
        {"call reducer", CallReducer{0x01020304, 0, "r", {0xaa, 0xbb}},
         "03 04030201 00 01000000 72 02000000 aabb"},
        {"call procedure", CallProcedure{5, 1, "p", {}}, "04 05000000 01 01000000 70 00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto encoded = encode_client_message(c.message);
        ASSERT_TRUE(encoded) << encoded.error();
        EXPECT_EQ(to_hex(*encoded), to_hex(hex(c.bytes)));
        auto decoded = decode_client_message(hex(c.bytes));
        ASSERT_TRUE(decoded) << to_string(decoded.error());
        EXPECT_TRUE(*decoded == c.message);
    }
}

struct ServerCase {
    const char* name;
    ServerMessage message;
    const char* bytes;
};

std::vector<ServerCase> server_cases() {
    return {
        {"initial connection",
         InitialConnection{counting_bytes<32, false>(1), counting_bytes<16, false>(0xf0), "tk"},
         "00 0102030405060708090a0b0c0d0e0f10 1112131415161718191a1b1c1d1e1f20"
         "   f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff 02000000 746b"},
        {"subscribe applied with fixed-size rows",
         SubscribeApplied{1, 2, QueryRows{{{"t", fixed_rows(2, {1, 2, 3, 4})}}}},
         "01 01000000 02000000 01000000  01000000 74  00 0200  04000000 01020304"},
        {"unsubscribe applied without rows", UnsubscribeApplied{5, 6, std::nullopt},
         "02 05000000 06000000 01"},
        {"unsubscribe applied with rows", UnsubscribeApplied{5, 6, QueryRows{}},
         "02 05000000 06000000 00 00000000"},
        {"subscription error for a request", SubscriptionError{8, 9, "bad"},
         "03 00 08000000 09000000 03000000 626164"},
        {"subscription error without a request", SubscriptionError{std::nullopt, 9, "x"},
         "03 01 09000000 01000000 78"},
        {"transaction update with persistent and event rows",
         TransactionUpdate{{QuerySetUpdate{
             3,
             {TableUpdate{
                 "t",
                 {PersistentTableRows{offset_rows({0, 1}, {0x0a, 0x0b, 0x0c}), fixed_rows(0, {})},
                  EventTableRows{offset_rows({}, {})}}}}}}},
         "04 01000000  03000000 01000000  01000000 74 02000000"
         "   00  01 02000000 0000000000000000 0100000000000000 03000000 0a0b0c"
         "       00 0000 00000000"
         "   01  01 00000000 00000000"},
        {"empty transaction update", TransactionUpdate{}, "04 00000000"},
        {"one-off query rows", OneOffQueryResult{4, QueryRows{}}, "05 04000000 00 00000000"},
        {"one-off query error", OneOffQueryResult{4, std::string("no")},
         "05 04000000 01 02000000 6e6f"},
        {"reducer ok with its transaction",
         ReducerResult{1, 1000, ReducerOk{{0x2a}, TransactionUpdate{{QuerySetUpdate{2, {}}}}}},
         "06 01000000 e803000000000000 00 01000000 2a 01000000 02000000 00000000"},
        {"reducer ok empty", ReducerResult{2, -1, ReducerOkEmpty{}},
         "06 02000000 ffffffffffffffff 01"},
        {"reducer refused", ReducerResult{3, 0, ReducerErr{{0x01}}},
         "06 03000000 0000000000000000 02 01000000 01"},
        {"reducer internal error", ReducerResult{4, 0, ReducerInternalError{"x"}},
         "06 04000000 0000000000000000 03 01000000 78"},
        // The returned value is a BSATN option of a string: some "a".
        {"procedure returned", ProcedureResult{ProcedureReturned{hex("00 01000000 61")}, 16, 32, 7},
         "07 00 06000000 00 01000000 61 1000000000000000 2000000000000000 07000000"},
        {"procedure internal error", ProcedureResult{ProcedureInternalError{"e"}, 0, 0, 1},
         "07 01 01000000 65 0000000000000000 0000000000000000 01000000"},
    };
}

TEST(Messages, ServerMessagesMatchTheirGoldenBytesBothWays) {
    for (const auto& c : server_cases()) {
        SCOPED_TRACE(c.name);
        auto encoded = encode_server_message(c.message);
        ASSERT_TRUE(encoded) << encoded.error();
        EXPECT_EQ(to_hex(*encoded), to_hex(hex(c.bytes)));
        auto decoded = decode_server_message(hex(c.bytes));
        ASSERT_TRUE(decoded) << to_string(decoded.error());
        EXPECT_TRUE(*decoded == c.message);
    }
}

TEST(Messages, EveryCutShortMessageIsRefused) {
    for (const auto& c : server_cases()) {
        SCOPED_TRACE(c.name);
        Bytes bytes = hex(c.bytes);
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            auto decoded = decode_server_message(ByteView(bytes).first(n));
            ASSERT_FALSE(decoded) << "prefix of " << n << " bytes decoded";
            EXPECT_LE(decoded.error().offset, n);
        }
    }
}

struct MalformedCase {
    const char* name;
    const char* bytes;
    const char* message_part;
};

TEST(Messages, MalformedServerMessagesFailCleanly) {
    const MalformedCase cases[] = {
        {"empty", "", "server message needs 1 bytes"},
        {"unknown message tag", "08", "unknown server message tag 8"},
        {"token longer than the frame",
         "00 0000000000000000000000000000000000000000000000000000000000000000"
         "   00000000000000000000000000000000 ffffffff 6162",
         "string needs 4294967295 bytes"},
        {"token not UTF-8",
         "00 0000000000000000000000000000000000000000000000000000000000000000"
         "   00000000000000000000000000000000 01000000 80",
         "not valid UTF-8"},
        {"query sets the frame cannot hold", "04 ffffffff", "array of 4294967295 elements"},
        {"tables the frame cannot hold", "04 01000000 03000000 00001000 00000000",
         "array of 1048576 elements"},
        {"row offsets the frame cannot hold",
         "01 01000000 02000000 01000000 01000000 74 01 ffffff0f 00000000",
         "array of 268435455 elements"},
        {"row data past the frame",
         "01 01000000 02000000 01000000 01000000 74 00 0200 10000000 0102",
         "byte string needs 16 bytes"},
        {"unknown size hint", "01 01000000 02000000 01000000 01000000 74 02 0000 00000000",
         "unknown row size hint tag 2"},
        {"unknown table rows kind",
         "04 01000000 03000000 01000000 01000000 74 01000000 02 00 0000 00000000",
         "unknown table update rows tag 2"},
        {"unknown option tag", "02 05000000 06000000 02", "unknown option tag 2"},
        {"unknown result tag", "05 04000000 02", "unknown result tag 2"},
        {"unknown reducer outcome", "06 01000000 0000000000000000 04",
         "unknown reducer outcome tag 4"},
        {"unknown procedure status", "07 02", "unknown procedure status tag 2"},
        {"bytes after the message", "02 05000000 06000000 01 00", "1 bytes left over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = hex(c.bytes);
        auto decoded = decode_server_message(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().message.find(c.message_part), std::string::npos)
            << decoded.error().message;
        EXPECT_LE(decoded.error().offset, bytes.size());
    }
}

TEST(Messages, MalformedClientMessagesFailCleanly) {
    const MalformedCase cases[] = {
        {"empty", "", "client message needs 1 bytes"},
        {"unknown message tag", "05", "unknown client message tag 5"},
        {"queries the frame cannot hold", "00 01000000 01000000 ffffffff",
         "array of 4294967295 elements"},
        {"unknown unsubscribe flags", "01 03000000 04000000 02", "unknown unsubscribe flags tag 2"},
        {"reducer arguments past the frame", "03 01000000 00 01000000 72 05000000 aabb",
         "byte string needs 5 bytes"},
        {"cut-off procedure name", "04 05000000 01 02000000 70", "string needs 2 bytes"},
        {"bytes after the message", "02 09000000 01000000 71 00", "1 bytes left over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_client_message(hex(c.bytes));
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().message.find(c.message_part), std::string::npos)
            << decoded.error().message;
    }
}

struct SplitCase {
    const char* name;
    BsatnRowList list;
    std::vector<const char*> rows;  // expected rows as hex; empty with `error` set
    const char* error;
};

TEST(Messages, RowListsSplitByTheirSizeHint) {
    const SplitCase cases[] = {
        {"fixed size", fixed_rows(2, {1, 2, 3, 4}), {"0102", "0304"}, nullptr},
        {"fixed size, no rows", fixed_rows(4, {}), {}, nullptr},
        {"fixed size 0, no rows", fixed_rows(0, {}), {}, nullptr},
        {"fixed size 0 with data", fixed_rows(0, {1}), {}, "fixed size 0"},
        {"fixed size, a part row", fixed_rows(3, {1, 2, 3, 4}), {}, "not a whole number"},
        {"offsets", offset_rows({0, 1}, {1, 2, 3}), {"01", "0203"}, nullptr},
        {"offsets, an empty row", offset_rows({0, 0, 2}, {1, 2}), {"", "0102", ""}, nullptr},
        {"no offsets, no data", offset_rows({}, {}), {}, nullptr},
        {"data without offsets", offset_rows({}, {1}), {}, "without row offsets"},
        {"first offset not 0", offset_rows({1}, {1, 2}), {}, "first row offset is 1"},
        {"offset past the data", offset_rows({0, 5}, {1, 2, 3}), {}, "row 0 spans bytes 0 to 5"},
        {"offsets going back", offset_rows({0, 2, 1}, {1, 2, 3}), {}, "row 1 spans bytes 2 to 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = split_rows(c.list);
        if (c.error) {
            ASSERT_FALSE(rows);
            EXPECT_NE(rows.error().message.find(c.error), std::string::npos)
                << rows.error().message;
            continue;
        }
        ASSERT_TRUE(rows) << rows.error().message;
        ASSERT_EQ(rows->size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(to_hex((*rows)[i]), to_hex(hex(c.rows[i])));
        }
    }
}

TEST(Messages, MadeRowListsSplitBackIntoTheirRows) {
    std::vector<Bytes> rows = {{1, 2, 3}, {}, {4}};
    BsatnRowList list = make_row_list(rows);
    EXPECT_EQ(list, offset_rows({0, 3, 3}, {1, 2, 3, 4}));
    auto split = split_rows(list);
    ASSERT_TRUE(split);
    ASSERT_EQ(split->size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(Bytes((*split)[i].begin(), (*split)[i].end()), rows[i]);
    }
}

}  // namespace
}  // namespace dbclient

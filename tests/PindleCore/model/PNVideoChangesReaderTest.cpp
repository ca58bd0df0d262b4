#include "PindleCore/model/PNVideoChangesReader.hpp"

#include <gtest/gtest.h>

#include <array>

#include "PindleCore/playlists/PNLegacyPlaylist.hpp"
#include "platform/foundation/Json.hpp"

namespace pindle {
namespace {

using IDs = std::vector<std::string>;

// The three lists as the playlist takes them from the parsed reply; nothing when the reply is
// not an object holding them.
std::optional<std::array<IDs, 3>> fromParsed(const std::string& text) {
    const std::optional<platform::Value> json = platform::Json::parse(text);
    if (!json || !json->isDictionary())
        return std::nullopt;
    std::array<IDs, 3> lists;
    const char* names[] = {"created", "updated", "deleted"};
    for (int i = 0; i < 3; ++i) {
        const platform::Value* list = json->find(names[i]);
        if (!list || !list->isArray())
            return std::nullopt;
        lists[static_cast<std::size_t>(i)] = PNLegacyPlaylist::getIDs(*list->asArray());
    }
    return lists;
}

// Reads `text` in pieces cut at `cut` and at every `step` bytes after it.
std::optional<std::array<IDs, 3>> readInPieces(std::string_view text, std::size_t cut,
                                               std::size_t step = 0) {
    PNVideoChangesReader reader;
    std::size_t from = 0;
    for (std::size_t at = cut; at < text.size(); at += step) {
        reader.append(text.substr(from, at - from));
        from = at;
        if (step == 0)
            break;
    }
    reader.append(text.substr(from));
    const auto changes = reader.finish();
    if (!changes)
        return std::nullopt;
    return std::array<IDs, 3>{(*changes)->created(), (*changes)->updated(), (*changes)->deleted()};
}

// The identifiers of each list, as the parsed reply gives them, however the reply is cut; and
// nothing from what is not an object of the three lists, as from the parsed reply.
TEST(PNVideoChangesReaderTest, AReplyInAnyPiecesGivesTheIdentifiersOfTheParsedReply) {
    const std::string replies[] = {
        R"({"created":[{"id":"a"},{"id":"b"}],"updated":[],"deleted":[{"id":"c"}]})",
        // Other members and elements, names with escapes, text that looks like structure.
        "\xEF\xBB\xBF { \"deleted\" : [ {\"id\":\"d,]}\\\"\"} , 7, {\"id\":5}, {\"x\":\"y\"} ] ,"
        R"( "next":{"a":[1,{"b":"}"}]}, "n":null, "s":"],}", )"
        R"("upd\u0061ted":[[{"id":"nested"}],{"id":"\u00e9","more":{"id":"x"}}],)"
        R"("created":[{"id":"first"}], "created":[{"id":"last"}] } )",
        // Of the same shape but no object of the three lists.
        R"({"created":[],"updated":[]})",
        R"({"created":[],"updated":[],"deleted":{"id":"a"}})",
        R"({})",
        R"([{"created":[],"updated":[],"deleted":[]}])",
        // Damaged.
        R"({"created":[],"updated":[],"deleted":[]})"
        "x",
        R"({"created":[],"updated":[],"deleted":[],})",
        R"({"created":[],"updated":[],"deleted":[] "x":1})",
        R"({"created":[],"updated":[],"deleted":[{"id":"a"]})",
        R"({"created":[],"updated":[],"deleted":[],"x":})",
        R"({"created":[],"updated":[],"deleted":[],"x":1 2})",
        R"({"created":[],"updated":[],"deleted":[],"x":tru})",
        R"({"created":[],"updated":[],"deleted":[],x:1})",
        R"({"created":[],"updated":[],"deleted":[]},{})",
        "",
        "<html/>",
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        const auto expected = fromParsed(reply);
        for (std::size_t at = 0; at <= reply.size(); ++at) {
            ASSERT_EQ(readInPieces(reply, at), expected) << "cut at " << at;
        }
        ASSERT_EQ(readInPieces(reply, 1, 1), expected);
        // Cut short anywhere, it is no reply.
        for (std::size_t length = 0; expected && length < reply.find_last_of('}'); ++length) {
            ASSERT_FALSE(readInPieces(std::string_view(reply).substr(0, length), length / 2))
                << "cut after " << length;
        }
    }
    const auto second = fromParsed(replies[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (std::array<IDs, 3>{IDs{"last"}, IDs{"\xC3\xA9"}, IDs{"d,]}\""}}));
}

// A bounded reader stops as a bound is passed, holding no more than the bound and a piece.
TEST(PNVideoChangesReaderTest, AReplyPastABoundEndsTheReadingAsItArrives) {
    constexpr std::size_t valueBytes = 4096;
    constexpr std::size_t heldBytes = 64 * 1024;
    const std::string piece(1000, 'x');
    struct Case {
        const char* name;
        std::string start;
        std::string repeated;
        std::size_t bound;
    };
    const Case cases[] = {
        {"an endless identifier", R"({"created":[{"id":")", piece, valueBytes},
        {"an endless member", R"({"other":")", piece, valueBytes},
        {"an endless name", R"({")", piece, valueBytes},
        {"identifiers without end", R"({"deleted":[)", R"({"id":"a"},)", heldBytes},
        {"elements without end", R"({"other":[)", "\"" + piece + "\",", heldBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PNVideoChangesReader reader({valueBytes, heldBytes});
        std::size_t taken = c.start.size();
        ASSERT_TRUE(reader.append(c.start));
        for (int i = 0; i < 100000 && reader.append(c.repeated); ++i) taken += c.repeated.size();
        EXPECT_LE(taken, c.bound + c.repeated.size());
        ASSERT_TRUE(reader.boundError());
        EXPECT_EQ(reader.boundError()->code(), platform::URLError::dataLengthExceedsMaximum);
        EXPECT_NE(reader.boundError()->localizedDescription().find(std::to_string(c.bound)),
                  std::string::npos);
        EXPECT_FALSE(reader.finish());
    }
}

}  // namespace
}  // namespace pindle

#include "PindleCore/websocket/private/WSUtilities.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "PindleCore/websocket/WSIOConsumerPool.hpp"
#include "platform/log/StandardError.hpp"

namespace pindle {
namespace {

TEST(WSUtilitiesTest, OriginLeavesOutOnlyTheSchemesDefaultPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"wss://api.test/x", "https://api.test"},
        {"wss://api.test:443/x", "https://api.test"},
        {"wss://api.test:8443/x", "https://api.test:8443"},
        {"WS://api.test:80/x", "http://api.test"},
        {"ws://api.test:443/x", "http://api.test:443"},
        {"https://api.test:80/", "https://api.test:80"},
    };
    for (const auto& [url, origin] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(WSURLOrigin(*platform::URL::fromString(url)), origin);
    }
    EXPECT_TRUE(WSURLRequiresSSL(*platform::URL::fromString("WSS://a.test/")));
    EXPECT_FALSE(WSURLRequiresSSL(*platform::URL::fromString("ws://a.test/")));
    EXPECT_EQ(WSURLPort(*platform::URL::fromString("wss://a.test/")), 443);
    EXPECT_EQ(WSURLPort(*platform::URL::fromString("ws://a.test/")), 80);
}

TEST(WSUtilitiesTest, BasicAuthorizationOnlyWithCredentials) {
    EXPECT_EQ(WSBasicAuthorizationHeaderFromURL(*platform::URL::fromString("wss://a.test/")),
              std::nullopt);
    EXPECT_EQ(WSBasicAuthorizationHeaderFromURL(
                  *platform::URL::fromString("wss://Aladdin:open%20sesame@a.test/")),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(WSUtilitiesTest, UTF8PrefixStopsBeforeACutSequenceAndRejectsInvalidOnes) {
    struct Case {
        std::string bytes;
        std::optional<std::size_t> valid;
    };
    const Case cases[] = {
        {"plain", 5},
        {"n\xC3\xA9", 3},
        {"n\xC3", 1},                        // cut after the lead byte
        {"\xF0\x9F\x98", 0},                 // cut four-byte sequence
        {"\xF0\x9F\x98\x80!", 5},            // a whole emoji
        {"\xC3\x28", std::nullopt},          // bad continuation
        {"\xC0\xAF", std::nullopt},          // overlong
        {"\xED\xA0\x80", std::nullopt},      // surrogate
        {"\xF4\x90\x80\x80", std::nullopt},  // above U+10FFFF
        {"\xFF", std::nullopt},
        {"\xC1", std::nullopt},  // can never start a valid sequence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(WSValidUTF8Prefix(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                    c.bytes.size()),
                  c.valid);
    }
}

TEST(WSIOConsumerPoolTest, KeepsAtMostItsCapacityOfFreeConsumers) {
    WSIOConsumerPool pool;
    std::vector<std::shared_ptr<WSIOConsumer>> taken;
    for (int i = 0; i < 9; ++i) taken.push_back(pool.consumer(nullptr, nullptr, 1, false, false));
    for (auto& consumer : taken) pool.returnConsumer(consumer);
    EXPECT_EQ(pool.freeCount(), WSIOConsumerPool::defaultCapacity);
    auto reused = pool.consumer(nullptr, nullptr, 3, true, true);
    EXPECT_EQ(reused, taken[7]);
    EXPECT_EQ(reused->bytesNeeded(), 3u);
    EXPECT_TRUE(reused->readToCurrentFrame());
}

TEST(WSUtilitiesTest, TheMutexIsRecursiveAndOwnedByOneThread) {
    WSMutex mutex = WSMutexInitRecursive();
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(WSMutexLock(mutex).ok());
    EXPECT_TRUE(WSMutexLock(mutex).ok());
#if !defined(__SANITIZE_THREAD__)
    // The thread sanitizer stops the process at the misuse these unlocks probe, so only the
    // other builds see them refused.
    platform::Status otherUnlock;
    std::thread([&] { otherUnlock = WSMutexUnlock(mutex); }).join();
    ASSERT_FALSE(otherUnlock.ok());
    EXPECT_EQ(otherUnlock.error().domain(), platform::POSIXError::domain);
    EXPECT_EQ(otherUnlock.error().code(), EPERM);
#endif
    EXPECT_TRUE(WSMutexUnlock(mutex).ok());
    EXPECT_TRUE(WSMutexUnlock(mutex).ok());
#if !defined(__SANITIZE_THREAD__)
    EXPECT_FALSE(WSMutexUnlock(mutex).ok());
#endif
    // Free again: another thread takes it.
    platform::Status otherLock;
    std::thread([&] {
        otherLock = WSMutexLock(mutex);
        WSMutexUnlock(mutex).ignoreError();
    }).join();
    EXPECT_TRUE(otherLock.ok());
    WSMutexDestroy(mutex);
    WSMutexDestroy(nullptr);
}

TEST(WSUtilitiesTest, SHA1OfBytesIsThatOfTheSameText) {
    const std::string text = "abc";
    auto digest = WSSHA1HashFromBytes(text.data(), text.size());
    EXPECT_EQ(digest, WSSHA1HashFromString(text));
    EXPECT_EQ(WSBase64EncodedStringFromData(digest.data(), digest.size()),
              "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

TEST(WSUtilitiesTest, DebugLinesGoNowhereAndErrorLinesToTheConsole) {
    platform::StandardError::Capture capture;
    WSDebugLog("quiet");
    WSErrorLog("loud");
    EXPECT_EQ(capture.writes(), std::vector<std::string>{"[WebSocket] loud\n"});
}

}  // namespace
}  // namespace pindle

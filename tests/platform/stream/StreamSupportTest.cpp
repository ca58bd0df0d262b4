#include <gtest/gtest.h>

#include <map>

#include "platform/crypto/SHA1.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/net/stream/HTTPResponseHead.hpp"
#include "platform/net/stream/ProxySettings.hpp"

namespace pindle::platform {
namespace {

TEST(HTTPResponseHeadTest, ParsesOnlyACompleteWellFormedHead) {
    auto head = HTTPResponseHead::parse(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
        "sec-websocket-accept:  abc= \r\n\r\nframe bytes");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->statusCode(), 101);
    EXPECT_EQ(head->headerField("Sec-WebSocket-Accept"), "abc=");
    EXPECT_EQ(head->headerField("UPGRADE"), "websocket");
    EXPECT_EQ(head->headerField("Missing"), std::nullopt);
    EXPECT_EQ(HTTPResponseHead::completeLength("HTTP/1.1 200 OK\r\n\r\nrest"), 19u);

    for (const char* broken : {"HTTP/1.1 101 Switching\r\nUpgrade: x\r\n",  // no end
                               "HTTP/2 200 OK\r\n\r\n", "HTTP/1.1 2x0 OK\r\n\r\n",
                               "HTTP/1.1 200 OK\r\nno colon\r\n\r\n", "garbage\r\n\r\n"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(HTTPResponseHead::parse(broken));
    }
}

TEST(ProxySettingsTest, PicksTheProxyForTheSchemeAndHonoursNoProxy) {
    using Type = ProxySettings::Proxy::Type;
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        const char* url;
        Type type;
        std::string host;
        std::optional<int> port;
    };
    const Case cases[] = {
        {"nothing set", {}, "wss://api.test/x", Type::none, "", std::nullopt},
        {"https proxy for wss",
         {{"https_proxy", "http://proxy.test:3128"}},
         "wss://api.test/x",
         Type::https,
         "proxy.test",
         3128},
        {"upper-case https",
         {{"HTTPS_PROXY", "proxy.test"}},
         "wss://api.test/x",
         Type::https,
         "proxy.test",
         std::nullopt},
        {"http proxy not for wss",
         {{"http_proxy", "proxy.test:8080"}},
         "wss://api.test/x",
         Type::none,
         "",
         std::nullopt},
        {"http proxy for ws",
         {{"http_proxy", "proxy.test:8080"}},
         "ws://api.test/x",
         Type::http,
         "proxy.test",
         8080},
        {"upper-case HTTP_PROXY ignored",
         {{"HTTP_PROXY", "proxy.test:8080"}},
         "ws://api.test/x",
         Type::none,
         "",
         std::nullopt},
        {"all_proxy fallback",
         {{"all_proxy", "socks5://s.test:1080"}},
         "ws://api.test/x",
         Type::socks,
         "s.test",
         1080},
        {"no_proxy suffix",
         {{"https_proxy", "p.test:1"}, {"no_proxy", "localhost,.api.test"}},
         "wss://eu.api.test/x",
         Type::none,
         "",
         std::nullopt},
        {"no_proxy exact with port",
         {{"https_proxy", "p.test:1"}, {"no_proxy", "api.test:443"}},
         "wss://api.test/x",
         Type::none,
         "",
         std::nullopt},
        {"no_proxy is not a substring match",
         {{"https_proxy", "p.test:1"}, {"no_proxy", "test"}},
         "wss://myapi-test/x",
         Type::https,
         "p.test",
         1},
        {"no_proxy star",
         {{"https_proxy", "p.test:1"}, {"NO_PROXY", "*"}},
         "wss://api.test/x",
         Type::none,
         "",
         std::nullopt},
        {"loopback is always direct",
         {{"http_proxy", "p.test:1"}},
         "ws://127.0.0.1:9000/x",
         Type::none,
         "",
         std::nullopt},
        {"localhost is always direct",
         {{"http_proxy", "p.test:1"}},
         "ws://localhost:9000/x",
         Type::none,
         "",
         std::nullopt},
        {"unknown scheme ignored",
         {{"https_proxy", "ftp://p.test"}},
         "wss://api.test/x",
         Type::none,
         "",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto variables = c.variables;
        auto settings = ProxySettings::fromVariables(
            [&](const std::string& name) -> std::optional<std::string> {
                auto found = variables.find(name);
                if (found == variables.end())
                    return std::nullopt;
                return found->second;
            });
        auto proxies = settings.proxiesForURL(*URL::fromString(c.url));
        ASSERT_EQ(proxies.size(), 1u);
        EXPECT_EQ(proxies[0].type, c.type);
        EXPECT_EQ(proxies[0].host, c.host);
        EXPECT_EQ(proxies[0].port, c.port);
    }
}

TEST(ProxySettingsTest, CredentialsAreDecoded) {
    auto settings =
        ProxySettings::fromVariables([](const std::string& name) -> std::optional<std::string> {
            if (name == "all_proxy")
                return "socks5://us%40er:p%3Ass@s.test:1080";
            return std::nullopt;
        });
    auto proxy = settings.proxiesForURL(*URL::fromString("ws://a.test/")).front();
    EXPECT_EQ(proxy.user, "us@er");
    EXPECT_EQ(proxy.password, "p:ss");
}

TEST(CryptoTest, SHA1MatchesTheStandardVectorsAndRandomBytesDiffer) {
    auto digest = SHA1::digest("abc");
    const std::uint8_t expected[] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                     0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expected));
    auto first = SecureRandom::bytes(32);
    auto second = SecureRandom::bytes(32);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace pindle::platform

#include "PindleCore/websocket/WSProxyConnect.hpp"

#include <gtest/gtest.h>

#include <future>

#include "PindleCore/websocket/WSWebSocket.hpp"
#include "PindleCore/websocket/private/WSUtilities.hpp"
#include "RawWebSocketPeer.hpp"
#include "RecordingSocketDelegate.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "support/VirtualTimeTest.hpp"

namespace pindle {
namespace {

using testing::RawPeer;
using testing::RawWebSocketServer;
using testing::RecordingSocketDelegate;

// A socket for `request` whose system settings name `proxy` as HTTP proxy for ws URLs.
std::shared_ptr<WSWebSocket> startThroughProxy(
    WSURLRequest request, const std::string& proxy,
    const std::shared_ptr<RecordingSocketDelegate>& delegate,
    const std::string& variable = "http_proxy") {
    auto socket = WSWebSocket::create(std::move(request));
    socket->setProxySettings(platform::ProxySettings::fromVariables(
        [proxy, variable](const std::string& name) -> std::optional<std::string> {
            if (name == variable)
                return proxy;
            return std::nullopt;
        }));
    socket->setDelegate(delegate);
    socket->setDelegateDispatchQueue(platform::DispatchQueue::create("ws.proxy.delegate"));
    socket->open();
    return socket;
}

std::shared_ptr<WSWebSocket> startThroughProxy(
    const std::string& url, const std::string& proxy,
    const std::shared_ptr<RecordingSocketDelegate>& delegate,
    const std::string& variable = "http_proxy") {
    return startThroughProxy(WSURLRequest(*platform::URL::fromString(url)), proxy, delegate,
                             variable);
}

std::string readBytes(RawPeer& peer, std::size_t count) {
    std::string bytes(count, '\0');
    EXPECT_TRUE(peer.readExactly(bytes.data(), count));
    return bytes;
}

TEST(WSProxyConnectTest, TunnelsThroughAnHTTPProxyWithCONNECT) {
    // The test server plays the proxy and, once the tunnel is up, the WebSocket server.
    RawWebSocketServer proxy;
    auto delegate = std::make_shared<RecordingSocketDelegate>();
    auto socket = startThroughProxy("ws://videos.example.test:8080/feed",
                                    "127.0.0.1:" + std::to_string(proxy.port()), delegate);
    auto peer = proxy.accept();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->readUntil("\r\n\r\n"),
              "CONNECT videos.example.test:8080 HTTP/1.1\r\n"
              "Host: videos.example.test\r\n"
              "Connection: keep-alive\r\n"
              "Proxy-Connection: keep-alive\r\n\r\n");
    peer->write("HTTP/1.1 200 Connection established\r\n\r\n");
    std::string upgrade = peer->acceptHandshake();
    EXPECT_EQ(RawPeer::headerValue(upgrade, "Host"), "videos.example.test:8080");
    ASSERT_TRUE(delegate->waitFor("open"));
}

TEST(WSProxyConnectTest, TheTunnelGoesToTheSchemesPortWhenTheURLNamesNone) {
    RawWebSocketServer proxy;
    auto delegate = std::make_shared<RecordingSocketDelegate>();
    auto socket = startThroughProxy("wss://videos.example.test/feed",
                                    "http://127.0.0.1:" + std::to_string(proxy.port()), delegate,
                                    "https_proxy");
    auto peer = proxy.accept();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->readUntil("\r\n").substr(0, 39), "CONNECT videos.example.test:443 HTTP/1.");
}

TEST(WSProxyConnectTest, ARefusedTunnelFailsWithTheProxysStatus) {
    RawWebSocketServer proxy;
    auto delegate = std::make_shared<RecordingSocketDelegate>();
    auto socket = startThroughProxy("ws://videos.example.test/feed",
                                    "127.0.0.1:" + std::to_string(proxy.port()), delegate);
    auto peer = proxy.accept();
    ASSERT_TRUE(peer);
    peer->readUntil("\r\n\r\n");
    peer->write("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    auto failure = delegate->waitFor("fail");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error.domain(), WSWebSocketErrorDomain);
    EXPECT_EQ(failure->error.code(), WSErrorCode::badResponseCode);
    EXPECT_EQ(failure->error.localizedDescription(),
              "Received bad response code from proxy server: 407.");
    EXPECT_EQ(failure->error.userInfo().at(WSHTTPResponseErrorKey).asWholeNumber(), 407);
}

TEST(WSProxyConnectTest, OnlyTheFinalAnswerToCONNECTCounts) {
    struct Case {
        const char* name;
        std::string answer;
        bool proxyCloses;
        int status;  // 0: the tunnel opens
    };
    const Case cases[] = {
        {"refusal, then the proxy closes",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", true,
         407},
        {"interim answer, then a refusal",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\n\r\n", false, 403},
        {"head without end, over 64 KiB", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(70000, 'a'),
         false, 500},
        {"proxy closes in the middle of its answer", "HTTP/1.1 200 Connection", true, 500},
        // The server's first bytes ride along with the proxy's answer.
        {"interim answer, then the tunnel",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Connection established\r\n\r\n"
         "HTTP/1.1 101 Switching Protocols\r\n",
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawWebSocketServer proxy;
        auto delegate = std::make_shared<RecordingSocketDelegate>();
        auto socket = startThroughProxy("ws://videos.example.test/feed?token=secret",
                                        "127.0.0.1:" + std::to_string(proxy.port()), delegate);
        auto peer = proxy.accept();
        ASSERT_TRUE(peer);
        peer->readUntil("\r\n\r\n");
        peer->write(c.answer);
        if (c.proxyCloses)
            peer->shutdownWrite();
        if (c.status == 0) {
            std::string upgrade = peer->readUntil("\r\n\r\n");
            peer->write("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                        RawPeer::acceptFor(RawPeer::headerValue(upgrade, "Sec-WebSocket-Key")) +
                        "\r\n\r\n");
            EXPECT_TRUE(delegate->waitFor("open"));
            continue;
        }
        auto failure = delegate->waitFor("fail");
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->error.code(), WSErrorCode::badResponseCode);
        EXPECT_EQ(failure->error.userInfo().at(WSHTTPResponseErrorKey).asWholeNumber(), c.status);
        // The upgrade request, with its token, never went to a proxy that opened no tunnel.
        EXPECT_EQ(peer->readUntil("\r\n\r\n"), "");
    }
}

TEST(WSProxyConnectTest, AnIPv6LiteralGoesToTheProxyAsAnAddress) {
    RawWebSocketServer httpProxy;
    auto delegate = std::make_shared<RecordingSocketDelegate>();
    auto socket = startThroughProxy("ws://[2001:db8::1]:8080/feed",
                                    "127.0.0.1:" + std::to_string(httpProxy.port()), delegate);
    auto peer = httpProxy.accept();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->readUntil("\r\n\r\n"),
              "CONNECT [2001:db8::1]:8080 HTTP/1.1\r\nHost: [2001:db8::1]\r\n"
              "Connection: keep-alive\r\nProxy-Connection: keep-alive\r\n\r\n");

    RawWebSocketServer socksProxy;
    socket = startThroughProxy("ws://[2001:db8::1]:8080/feed",
                               "socks5://127.0.0.1:" + std::to_string(socksProxy.port()), delegate,
                               "all_proxy");
    peer = socksProxy.accept();
    ASSERT_TRUE(peer);
    EXPECT_EQ(readBytes(*peer, 3), std::string("\x05\x01\x00", 3));
    peer->write(std::string("\x05\x00", 2));
    EXPECT_EQ(readBytes(*peer, 22), std::string("\x05\x01\x00\x04\x20\x01\x0d\xb8", 8) +
                                        std::string(11, '\0') + std::string("\x01\x1f\x90", 3));
}

TEST(WSProxyConnectTest, TLSRunsInsideTheTunnelAndChecksTheRealHost) {
    testing::TestIdentity identity("videos.example.test");
    RawWebSocketServer proxy(&identity);
    auto delegate = std::make_shared<RecordingSocketDelegate>();
    WSURLRequest request(*platform::URL::fromString("wss://videos.example.test:8443/feed"));
    request.pinnedCertificates = std::vector<platform::Data>{identity.der()};
    auto socket = WSWebSocket::create(request);
    socket->setProxySettings(platform::ProxySettings::fromVariables(
        [&](const std::string& name) -> std::optional<std::string> {
            if (name == "https_proxy")
                return "127.0.0.1:" + std::to_string(proxy.port());
            return std::nullopt;
        }));
    socket->setDelegate(delegate);
    socket->setDelegateDispatchQueue(platform::DispatchQueue::create("ws.proxy.delegate"));
    socket->open();

    auto peer = proxy.accept(true);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->readUntil("\r\n").substr(0, 41), "CONNECT videos.example.test:8443 HTTP/1.1");
    peer->readUntil("\r\n\r\n");
    peer->write("HTTP/1.1 200 Connection established\r\n\r\n");
    ASSERT_TRUE(proxy.startTLS(*peer));
    std::string upgrade = peer->acceptHandshake();
    EXPECT_EQ(RawPeer::headerValue(upgrade, "Origin"), "https://videos.example.test:8443");
    ASSERT_TRUE(delegate->waitFor("open"));
}

TEST(WSProxyConnectTest, SpeaksSOCKS5WithUserNameAndPassword) {
    RawWebSocketServer proxy;
    auto delegate = std::make_shared<RecordingSocketDelegate>();
    auto socket =
        startThroughProxy("ws://videos.example.test:8080/feed",
                          "socks5h://us%40er:secret@127.0.0.1:" + std::to_string(proxy.port()),
                          delegate, "all_proxy");
    auto peer = proxy.accept();
    ASSERT_TRUE(peer);
    EXPECT_EQ(readBytes(*peer, 4), std::string("\x05\x02\x00\x02", 4));  // no auth, user/password
    peer->write(std::string("\x05\x02", 2));
    EXPECT_EQ(readBytes(*peer, 14), std::string("\x01\x05us@er\x06secret", 14));
    peer->write(std::string("\x01\x00", 2));
    std::string host = "videos.example.test";
    EXPECT_EQ(readBytes(*peer, 7 + host.size()), std::string("\x05\x01\x00\x03", 4) +
                                                     static_cast<char>(host.size()) + host +
                                                     std::string("\x1f\x90", 2));
    peer->write(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 10));
    std::string upgrade = peer->acceptHandshake();
    EXPECT_EQ(RawPeer::headerValue(upgrade, "Host"), "videos.example.test:8080");
    ASSERT_TRUE(delegate->waitFor("open"));
}

TEST(WSProxyConnectTest, SOCKSRefusalsFailTheConnection) {
    struct Case {
        const char* name;
        std::string methodReply;
        std::string connectReply;
        const char* text;
    };
    const Case cases[] = {
        {"no acceptable method", std::string("\x05\xFF", 2), "", "none of our authentication"},
        {"connection refused", std::string("\x05\x00", 2),
         std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10), "connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawWebSocketServer proxy;
        auto delegate = std::make_shared<RecordingSocketDelegate>();
        auto socket = startThroughProxy("ws://videos.example.test/feed",
                                        "socks5://127.0.0.1:" + std::to_string(proxy.port()),
                                        delegate, "all_proxy");
        auto peer = proxy.accept();
        ASSERT_TRUE(peer);
        EXPECT_EQ(readBytes(*peer, 3), std::string("\x05\x01\x00", 3));
        peer->write(c.methodReply);
        if (!c.connectReply.empty()) {
            readBytes(*peer, 7 + std::string("videos.example.test").size());
            peer->write(c.connectReply);
        }
        auto failure = delegate->waitFor("fail");
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->error.code(), WSErrorCode::badResponseCode);
        EXPECT_NE(failure->error.localizedDescription().find(c.text), std::string::npos)
            << failure->error.localizedDescription();
    }
}

TEST(WSProxyConnectTest, SpeaksSOCKS4ForAddressesAndSOCKS4aForHostNames) {
    struct Case {
        const char* name;
        std::string url;
        std::string proxy;  // the setting, without the proxy's address
        std::string request;
        std::string reply;
        const char* failure;  // nothing: the tunnel opens
    };
    const std::string port8080("\x1f\x90", 2);
    const Case cases[] = {
        {"an IPv4 address", "ws://192.0.2.7:8080/feed", "socks4://",
         "\x04\x01" + port8080 + std::string("\xc0\x00\x02\x07\x00", 5),
         std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), nullptr},
        {"a host name, with a user id", "ws://videos.example.test:8080/feed", "socks4a://alice@",
         "\x04\x01" + port8080 + std::string("\x00\x00\x00\x01", 4) + "alice" +
             std::string(1, '\0') + "videos.example.test" + std::string(1, '\0'),
         std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), nullptr},
        {"a refusal", "ws://192.0.2.7:8080/feed", "socks4://",
         "\x04\x01" + port8080 + std::string("\xc0\x00\x02\x07\x00", 5),
         std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8), "request rejected"},
        {"a proxy that answers in SOCKS 5", "ws://192.0.2.7:8080/feed", "socks4://",
         "\x04\x01" + port8080 + std::string("\xc0\x00\x02\x07\x00", 5),
         std::string("\x05\x00\x00\x01\x00\x00\x00\x00", 8), "does not speak SOCKS 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawWebSocketServer proxy;
        auto delegate = std::make_shared<RecordingSocketDelegate>();
        auto socket = startThroughProxy(
            c.url, c.proxy + "127.0.0.1:" + std::to_string(proxy.port()), delegate, "all_proxy");
        auto peer = proxy.accept();
        ASSERT_TRUE(peer);
        EXPECT_EQ(readBytes(*peer, c.request.size()), c.request);
        // The server's first bytes may ride along with the proxy's answer.
        peer->write(c.reply + (c.failure ? "" : "HTTP/1.1 101 Switching"));
        if (c.failure) {
            auto failure = delegate->waitFor("fail");
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->error.code(), WSErrorCode::badResponseCode);
            EXPECT_NE(failure->error.localizedDescription().find(c.failure), std::string::npos)
                << failure->error.localizedDescription();
            continue;
        }
        std::string upgrade = peer->readUntil("\r\n\r\n");
        EXPECT_EQ("ws://" + RawPeer::headerValue(upgrade, "Host") + "/feed", c.url);
        peer->write(
            " Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            RawPeer::acceptFor(RawPeer::headerValue(upgrade, "Sec-WebSocket-Key")) + "\r\n\r\n");
        EXPECT_TRUE(delegate->waitFor("open"));
    }
}

TEST(WSProxyConnectTest, ASOCKS4ProxyCannotReachAnIPv6Address) {
    auto delegate = std::make_shared<RecordingSocketDelegate>();
    auto socket = startThroughProxy("ws://[2001:db8::1]/feed", "socks4://127.0.0.1:1080", delegate,
                                    "all_proxy");
    auto failure = delegate->waitFor("fail");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error.code(), WSErrorCode::badResponseCode);
    EXPECT_NE(failure->error.localizedDescription().find("SOCKS 4 cannot reach"),
              std::string::npos);
}

TEST(WSProxyConnectTest, ACloseWhileTheProxyHasNotAnsweredEndsTheConnectionAtOnce) {
    struct Case {
        const char* name;
        std::string scheme;
        const char* variable;
        std::size_t request;  // bytes the proxy reads; 0: a CONNECT head
    };
    const Case cases[] = {
        {"HTTP proxy", "", "http_proxy", 0},
        {"SOCKS proxy", "socks5://", "all_proxy", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawWebSocketServer proxy;
        auto delegate = std::make_shared<RecordingSocketDelegate>();
        auto socket = startThroughProxy("ws://videos.example.test/feed",
                                        c.scheme + "127.0.0.1:" + std::to_string(proxy.port()),
                                        delegate, c.variable);
        auto peer = proxy.accept();
        ASSERT_TRUE(peer);
        if (c.request)
            readBytes(*peer, c.request);
        else
            peer->readUntil("\r\n\r\n");
        // The proxy says nothing.
        socket->close();
        auto closed = delegate->waitFor("close");
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->code, 1006);
        EXPECT_FALSE(closed->clean);
        EXPECT_EQ(socket->readyState(), WSReadyState::closed);
        EXPECT_TRUE(peer->waitForEnd()) << "the connection to the proxy was left open";
        // Nothing keeps the socket alive any more.
        std::weak_ptr<WSWebSocket> weak = socket;
        socket.reset();
        EXPECT_TRUE(platform::MainThread::runUntil([&] { return weak.expired(); }, 10));
        EXPECT_EQ(delegate->kinds(), std::vector<std::string>{"close"});
    }
}

using WSProxyConnectTimeTest = platform::testing::VirtualTimeTest;

TEST_F(WSProxyConnectTimeTest, AProxysAnswerIsBounded) {
    RawWebSocketServer proxy;
    auto settings = platform::ProxySettings::fromVariables(
        [&](const std::string& name) -> std::optional<std::string> {
            if (name == "http_proxy")
                return "127.0.0.1:" + std::to_string(proxy.port());
            return std::nullopt;
        });
    auto connector = WSProxyConnect::create(
        *platform::URL::fromString("ws://videos.example.test/feed"), settings, nullptr, 3.0);
    std::promise<std::optional<platform::Error>> result;
    connector->openNetworkStream([&](const std::optional<platform::Error>& error,
                                     std::shared_ptr<platform::SocketStream>,
                                     platform::Data) { result.set_value(error); });
    auto peer = proxy.accept();
    ASSERT_TRUE(peer);
    peer->readUntil("\r\n\r\n");
    auto answered = result.get_future();
    advance(2.0);
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    advance(1.5);
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto error = answered.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::URLError::timedOut);
    EXPECT_EQ(error->localizedDescription(), "Timed out connecting to server.");
    EXPECT_TRUE(peer->waitForEnd());
}

}  // namespace
}  // namespace pindle

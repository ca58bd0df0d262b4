#include "platform/foundation/URL.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace pindle::platform {
namespace {

TEST(URLTest, RefusesTextAURLCannotHold) {
    const char* invalid[] = {
        "",
        "http://host/a b",
        "http://host/a\tb",
        "http://host/\x7f",
        "http://host/caf\xC3\xA9",
        "http://host/a\"b",
        "http://host/<a>",
        "http://host/a\\b",
        "http://host/a^b",
        "http://host/a`b",
        "http://host/{id}",
        "http://host/a|b",
        "http://host/a[1]",
        "http://host/?a[]=1",
        "http://[::1/x",
        "http://::1]/x",
        "http://[zz]/",
        "http://host/a#b#c",
        "http://host/%zz",
        "http://host/%4",
        "http://host:port/",
        "http://host:65536/",
        "1http://host/",
        "ht_tp://host/",
        "http://us[er@host/",
    };
    for (const char* text : invalid) {
        EXPECT_FALSE(URL::fromString(text).has_value()) << text;
    }
}

TEST(URLTest, SplitsComponents) {
    using Text = std::optional<std::string>;
    struct Case {
        const char* text;
        Text scheme;
        Text host;
        std::optional<int> port;
        std::string encodedPath;
        Text query;
        Text fragment;
    };
    const Case cases[] = {
        {"https://api.example.com/v1/videos?limit=10&offset=0#top", "https", "api.example.com",
         std::nullopt, "/v1/videos", "limit=10&offset=0", "top"},
        {"http://127.0.0.1:8080/sessions", "http", "127.0.0.1", 8080, "/sessions", {}, {}},
        {"http://[::1]:9/x", "http", "[::1]", 9, "/x", {}, {}},
        {"pinlet://media/abc.mp4", "pinlet", "media", std::nullopt, "/abc.mp4", {}, {}},
        {"file:///tmp/a%20b.mp4", "file", "", std::nullopt, "/tmp/a%20b.mp4", {}, {}},
        {"http://host", "http", "host", std::nullopt, "", {}, {}},
        {"http://host:/", "http", "host", std::nullopt, "/", {}, {}},
        {"http://host/?", "http", "host", std::nullopt, "/", "", {}},
        {"mailto:someone@example.com", "mailto", {}, std::nullopt, "someone@example.com", {}, {}},
        {"relative/path?q", {}, {}, std::nullopt, "relative/path", "q", {}},
        {"wss://h/notification/videos/app/?token=a%2Fb",
         "wss",
         "h",
         std::nullopt,
         "/notification/videos/app/",
         "token=a%2Fb",
         {}},
    };
    for (const Case& c : cases) {
        const std::optional<URL> url = URL::fromString(c.text);
        ASSERT_TRUE(url.has_value()) << c.text;
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->encodedPath(), c.encodedPath) << c.text;
        EXPECT_EQ(url->query(), c.query) << c.text;
        EXPECT_EQ(url->fragment(), c.fragment) << c.text;
    }
    const URL withUser = *URL::fromString("ftp://me:secret@host/");
    EXPECT_EQ(withUser.user(), "me");
    EXPECT_EQ(withUser.password(), "secret");
    EXPECT_EQ(withUser.host(), "host");
}

TEST(URLTest, SplitsUserInformationAndEmptyParts) {
    using Text = std::optional<std::string>;
    struct Case {
        const char* text;
        Text user;
        Text password;
        Text host;
        std::optional<int> port;
        std::string encodedPath;
        Text query;
        Text fragment;
    };
    const Case cases[] = {
        {"ftp://me@host:21/x", "me", {}, "host", 21, "/x", {}, {}},
        {"ftp://me:@host/", "me", "", "host", std::nullopt, "/", {}, {}},
        {"http://:pw@[::1]:8080/p?q#f", "", "pw", "[::1]", 8080, "/p", "q", "f"},
        {"http://a%40b:c%3Ad@h/", "a%40b", "c%3Ad", "h", std::nullopt, "/", {}, {}},
        {"http://h?q#f", {}, {}, "h", std::nullopt, "", "q", "f"},
        {"http://h#", {}, {}, "h", std::nullopt, "", {}, ""},
        {"http://h/p?#", {}, {}, "h", std::nullopt, "/p", "", ""},
        {"#only", {}, {}, {}, std::nullopt, "", {}, "only"},
        {"?q", {}, {}, {}, std::nullopt, "", "q", {}},
        {"a:b?c:d#e:f", {}, {}, {}, std::nullopt, "b", "c:d", "e:f"},
    };
    for (const Case& c : cases) {
        const std::optional<URL> url = URL::fromString(c.text);
        ASSERT_TRUE(url.has_value()) << c.text;
        EXPECT_EQ(url->user(), c.user) << c.text;
        EXPECT_EQ(url->password(), c.password) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->encodedPath(), c.encodedPath) << c.text;
        EXPECT_EQ(url->query(), c.query) << c.text;
        EXPECT_EQ(url->fragment(), c.fragment) << c.text;
        // A path edit keeps every other part as written.
        const URL edited = url->appendingPathComponent("z");
        EXPECT_EQ(edited.user(), c.user) << c.text;
        EXPECT_EQ(edited.host(), c.host) << c.text;
        EXPECT_EQ(edited.query(), c.query) << c.text;
        EXPECT_EQ(edited.fragment(), c.fragment) << c.text;
        EXPECT_TRUE(edited.encodedPath().ends_with("z")) << c.text;
    }
}

TEST(URLTest, PathComponentsFollowPlatformRules) {
    struct Case {
        const char* text;
        std::string path;
        std::string last;
        std::string extension;
    };
    const Case cases[] = {
        {"http://h/a/b/", "/a/b", "b", ""},
        {"http://h/", "/", "/", ""},
        {"http://h", "", "", ""},
        {"http://h/v/clip.final.mp4?x=1", "/v/clip.final.mp4", "clip.final.mp4", "mp4"},
        {"file:///tmp/a%20b.MOV", "/tmp/a b.MOV", "a b.MOV", "MOV"},
        {"file:///home/.profile", "/home/.profile", ".profile", ""},
        {"file:///home/name.", "/home/name.", "name.", ""},
        {"http://h/%FF", "/%FF", "%FF", ""},
    };
    for (const Case& c : cases) {
        const URL url = *URL::fromString(c.text);
        EXPECT_EQ(url.path(), c.path) << c.text;
        EXPECT_EQ(url.lastPathComponent(), c.last) << c.text;
        EXPECT_EQ(url.pathExtension(), c.extension) << c.text;
    }
}

TEST(URLTest, EditsPathsKeepingQueryAndFragment) {
    const URL base = *URL::fromString("https://h/v1?x=1#f");
    EXPECT_EQ(base.appendingPathComponent("videos").absoluteString(), "https://h/v1/videos?x=1#f");
    EXPECT_EQ(base.appendingPathComponent("a b/c").absoluteString(), "https://h/v1/a%20b/c?x=1#f");
    EXPECT_EQ(base.appendingPathComponent("d", true).absoluteString(), "https://h/v1/d/?x=1#f");
    EXPECT_EQ(URL::fromString("http://h")->appendingPathComponent("x").absoluteString(),
              "http://h/x");
    EXPECT_EQ(URL::fromString("http://h/dir/")->appendingPathComponent("x").absoluteString(),
              "http://h/dir/x");

    struct Case {
        const char* text;
        const char* withoutLast;
    };
    const Case deletions[] = {
        {"http://h/a/b", "http://h/a/"},
        {"http://h/a/b/", "http://h/a/"},
        {"http://h/a", "http://h/"},
        {"http://h/", "http://h/"},
        {"file:///tmp/x.mp4?q#f", "file:///tmp/?q#f"},
    };
    for (const Case& c : deletions) {
        EXPECT_EQ(URL::fromString(c.text)->deletingLastPathComponent().absoluteString(),
                  c.withoutLast)
            << c.text;
    }

    const URL file = *URL::fromString("file:///tmp/clip.mov");
    EXPECT_EQ(file.deletingPathExtension().absoluteString(), "file:///tmp/clip");
    EXPECT_EQ(file.deletingPathExtension().appendingPathExtension("mp4").absoluteString(),
              "file:///tmp/clip.mp4");
    EXPECT_EQ(URL::fromString("file:///tmp/.hidden")->deletingPathExtension().absoluteString(),
              "file:///tmp/.hidden");
}

TEST(URLTest, FileURLsFromPaths) {
    const URL url = URL::fileURLWithPath("/var/data/my clip#1.mp4");
    EXPECT_EQ(url.absoluteString(), "file:///var/data/my%20clip%231.mp4");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.path(), "/var/data/my clip#1.mp4");
    EXPECT_EQ(url.lastPathComponent(), "my clip#1.mp4");
    EXPECT_EQ(URL::fileURLWithPath("/var/data", true).absoluteString(), "file:///var/data/");
    EXPECT_EQ(URL::fileURLWithPath("/caf\xC3\xA9").path(), "/caf\xC3\xA9");

    const URL relative = URL::fileURLWithPath("relative.txt");
    EXPECT_TRUE(relative.path().starts_with("/"));
    EXPECT_EQ(relative.lastPathComponent(), "relative.txt");

    EXPECT_TRUE(URL::fromString("FILE:///x")->isFileURL());
    EXPECT_FALSE(URL::fromString("https://h/x")->isFileURL());
    EXPECT_FALSE(URL::fromString("x/y")->isFileURL());
}

TEST(URLTest, EqualityAndHashingGoByText) {
    const URL a = *URL::fromString("http://h/a");
    const URL same = *URL::fromString("http://h/a");
    const URL differentCase = *URL::fromString("HTTP://h/a");
    EXPECT_EQ(a, same);
    EXPECT_NE(a, differentCase);
    std::unordered_set<URL> set{a, same, differentCase};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace pindle::platform

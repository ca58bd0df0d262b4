// The host's preload of a video's head gets past a server's passing failure, and against one
// that keeps failing (or says nothing) ends after a few tries with what the server last did.
#include <gtest/gtest.h>

#include <fstream>

#include "PindleCore/model/PNErrorClassification.hpp"
#include "PindlePlayer/loading/PNPlayerCache.hpp"
#include "PindlePlayer/loading/PNVideoLoaderRequest.hpp"
#include "platform/files/FileError.hpp"
#include "tests/PindlePlayer/loading/LoaderTestSupport.hpp"

namespace pindle::testing {
namespace {

using Result = std::pair<bool, std::optional<platform::Error>>;

class PNPlayerCachePreloadRetryTest : public PlayerCacheFixture {
  protected:
    void SetUp() override {
        PlayerCacheFixture::SetUp();
        // The real clock, with the loader's schedule shortened: a window wide enough that
        // only the count of tries ends a run.
        PNVideoLoaderRequest::setRetryTimingForTesting(
            {.firstRetryDelay = 0.05, .retryWindow = 30.0, .stallTimeout = 0.3});
        cache_ = makeCache();
    }
    void TearDown() override {
        silence_->open();
        PNVideoLoaderRequest::setRetryTimingForTesting({});
        PlayerCacheFixture::TearDown();
    }

    std::size_t attempts(const std::string& path) { return rangesAsked(path).size(); }

    std::shared_ptr<emulator::FaultGate> silence_ = std::make_shared<emulator::FaultGate>();
    std::shared_ptr<PNPlayerCache> cache_;
};

TEST_F(PNPlayerCachePreloadRetryTest, APassingFailureIsAskedAgainAndTheHeadIsCached) {
    const std::string file = bytesOfSize(1'500'000);
    const struct {
        const char* id;
        std::function<void(emulator::HttpServer&, const std::string&)> fail;
    } cases[] = {
        {"busy",
         [](emulator::HttpServer& server, const std::string& path) {
             server.addReply("GET", path, emulator::Response::text(503, "busy", "text/plain"), 1);
         }},
        {"dropped",
         [](emulator::HttpServer& server, const std::string& path) {
             server.addFault(path, emulator::Fault::closeImmediately().times(1));
         }},
        {"cut",
         [](emulator::HttpServer& server, const std::string& path) {
             server.addFault(path, emulator::Fault::dropAfter(40'000).times(1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string path = std::string("/p/") + c.id + ".mp4";
        const auto url = serve(path, file);
        c.fail(emulator_.server(), path);
        const auto video = videoAt(url, c.id);
        Outcome<Result> done;
        cache_->preload(video, [&](bool preloaded, const auto& error) {
            done.set({preloaded, error});
        });
        const Result& result = done.wait();
        EXPECT_TRUE(result.first);
        EXPECT_FALSE(result.second);
        EXPECT_EQ(attempts(path), 2u);
        EXPECT_TRUE(cache_->isPreloaded(*video));
        std::ifstream in(*cache_->cacheFilePath(url), std::ios::binary);
        const std::string head{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(head, file.substr(0, head.size()));
    }
}

TEST_F(PNPlayerCachePreloadRetryTest, AServerThatKeepsFailingEndsThePreloadWithItsLastError) {
    const struct {
        const char* id;
        int status;  // 0: the server takes the request and says nothing
        std::size_t tries;
    } cases[] = {{"failing", 500, 4}, {"silent", 0, 4}, {"missing", 404, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string path = std::string("/f/") + c.id + ".mp4";
        const auto url = serve(path, bytesOfSize(1'500'000));
        if (c.status != 0) {
            emulator_.server().addReply(
                "GET", path,
                emulator::Response::text(static_cast<unsigned>(c.status), "no", "text/plain"));
        } else {
            emulator_.server().addFault(path, emulator::Fault::heldBy(silence_));
        }
        Outcome<Result> done;
        cache_->preload(videoAt(url, c.id), [&](bool preloaded, const auto& error) {
            done.set({preloaded, error});
        });
        const Result& result = done.wait();
        EXPECT_FALSE(result.first);
        ASSERT_TRUE(result.second) << "the host is told why";
        if (c.status != 0) {
            EXPECT_EQ(statusCode(*result.second), c.status);
        } else {
            EXPECT_TRUE(timedOut(*result.second)) << result.second->description();
        }
        EXPECT_EQ(attempts(path), c.tries);
        EXPECT_EQ(cache_->knownSize(url), std::nullopt);
    }
}

// Bytes that arrived are not bytes kept: a cache whose volume is nearly full takes the first
// write and refuses the appends, and the host hears that the video is not preloaded, and why.
TEST_F(PNPlayerCachePreloadRetryTest, APreloadTheCacheCannotKeepIsReportedNotPreloaded) {
    platform::FileManager::Options files;
    files.freeSpace = [](const std::string&) {
        return PNPlayerCache::minimumFreeSpace;
    };
    auto full = makeCache(std::move(files));
    const auto url = serve("/full/v.mp4", bytesOfSize(1'500'000));
    const auto video = videoAt(url, "full");
    Outcome<Result> done;
    full->preload(video, [&](bool preloaded, const auto& error) { done.set({preloaded, error}); });
    const Result& result = done.wait();
    EXPECT_FALSE(result.first);
    ASSERT_TRUE(result.second);
    EXPECT_EQ(result.second->code(), platform::FileErrorCode::writeOutOfSpace);
    EXPECT_FALSE(full->isPreloaded(*video));
    EXPECT_EQ(attempts("/full/v.mp4"), 1u);
}

}  // namespace
}  // namespace pindle::testing

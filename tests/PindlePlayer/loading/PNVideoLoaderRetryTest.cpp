// A loader whose download keeps failing tries again on the clock's schedule, not at once;
// a server that refuses the file for good fails the player's reads instead.
#include <gtest/gtest.h>

#include <algorithm>

#include "PindleCore/model/PNErrorClassification.hpp"
#include "PindlePlayer/loading/PNVideoLoader.hpp"
#include "PindlePlayer/loading/PNVideoLoaderListener.hpp"
#include "platform/dispatch/Clock.hpp"
#include "tests/PindlePlayer/loading/LoaderTestSupport.hpp"

namespace pindle::testing {
namespace {

constexpr const char* path = "/v/retried.mp4";

class PNVideoLoaderRetryTest : public PlayerCacheFixture {
  protected:
    void SetUp() override {
        PlayerCacheFixture::SetUp();
        platform::Clock::setCurrent(clock_);
        cache_ = makeCache();
        loader_ = PNVideoLoader::make(cache_);
    }
    void TearDown() override {
        loader_->setVideosToPreload({});
        EXPECT_TRUE(eventually([&] { return loader_->requests().empty(); }));
        for (const auto& request : requests_) request->cancel();
        for (const auto& listener : listeners_) listener->cancel();
        platform::Clock::setCurrent(nullptr);
        PlayerCacheFixture::TearDown();
    }

    std::size_t attempts(const std::string& asked = path) { return rangesAsked(asked).size(); }

    // Asks the loader to start what it may, and returns once that (and whatever it queued in
    // turn) has run.
    void pokeAndSettle() {
        auto loader = loader_;
        clock_->scheduleDelivery(clock_->uptime(), [loader] { loader->enqueu(); });
        clock_->advance(0.0);
    }

    // Waits for the attempt numbered `count` to have failed and held the request back.
    ::testing::AssertionResult heldBackAfter(std::size_t count, const std::string& asked = path) {
        if (eventually([&] {
                return attempts(asked) == count && !request_->isRequesting() &&
                       request_->isHeldBack();
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "attempts " << attempts(asked);
    }

    // The request is not started again before `delay` has passed, and once when it has.
    void expectRetryAfter(double delay, const std::string& asked = path) {
        const std::size_t before = attempts(asked);
        clock_->advance(delay - 0.001);
        pokeAndSettle();
        EXPECT_FALSE(request_->isRequesting()) << "started " << delay << " s too early";
        EXPECT_EQ(attempts(asked), before);
        clock_->advance(0.001);
        EXPECT_TRUE(eventually([&] { return attempts(asked) == before + 1; })) << "after " << delay;
    }

    // The player's first read of a video, as the player view hands it to the loader: the
    // content information and the first two bytes. Returns once the loader has taken the read:
    // it holds the read's listener, or has answered the read already (a refused file is
    // answered at once, and the listener leaves the loader as soon as it registered; a count
    // of listeners can miss both, as an earlier read's listener may leave meanwhile).
    // With a length, the read asks for that many bytes instead of the first two.
    platform::AssetResourceLoadingRequestPtr firstRead(const std::string& id,
                                                       std::int64_t length = 2) {
        auto read = platform::AssetResourceLoadingRequest::make(
            *platform::URL::fromString("pinlet://uid/" + id), true,
            platform::AssetResourceLoadingRequest::Range{0, length, false}, receiver_);
        auto listener = PNVideoLoaderListener::make(loader_, read);
        listeners_.push_back(listener);
        EXPECT_TRUE(eventually([&] {
            const auto registered = loader_->listeners();
            return read->isFinished() ||
                   std::find(registered.begin(), registered.end(), listener) != registered.end();
        })) << "the loader never took the read of "
            << id;
        return read;
    }

    // Makes the loader preload `video` and takes its request.
    void preload(const PNVideoPtr& video) {
        loader_->setVideosToPreload({video});
        ASSERT_TRUE(eventually([&] {
            const auto requests = loader_->requests();
            return requests.size() == 1 && requests.front()->video() == video;
        }));
        request_ = loader_->requests().front();
        requests_.push_back(request_);
    }

    std::shared_ptr<CollectingReceiver> receiver_ = std::make_shared<CollectingReceiver>();
    std::vector<PNVideoLoaderListenerPtr> listeners_;
    std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<PNPlayerCache> cache_;
    PNVideoLoaderPtr loader_;
    std::shared_ptr<PNVideoLoaderRequest> request_;
    std::vector<std::shared_ptr<PNVideoLoaderRequest>> requests_;
};

TEST_F(PNVideoLoaderRetryTest, AFailingDownloadWaitsADoublingDelayThatASuccessResets) {
    const auto url = serve(path, bytesOfSize(3'000'000));
    emulator_.server().addFault(path, emulator::Fault::closeImmediately().times(3));
    PNVideo::Fields fields;
    fields.videoID = "retried";
    fields.mediaMP4URL720p = url;
    fields.mediaMP4URL540p = url;
    fields.mediaMP4URL360p = url;
    loader_->setVideosToPreload({PNVideo::make(std::move(fields))});
    ASSERT_TRUE(eventually([&] { return loader_->requests().size() == 1; }));
    request_ = loader_->requests().front();
    requests_.push_back(request_);

    ASSERT_TRUE(heldBackAfter(1));
    expectRetryAfter(1.0);
    ASSERT_TRUE(heldBackAfter(2));
    expectRetryAfter(2.0);
    ASSERT_TRUE(heldBackAfter(3));
    expectRetryAfter(4.0);  // the fault is used up: this one loads the preload
    ASSERT_TRUE(eventually([&] { return request_->isCompleted() && !request_->isRequesting(); }));
    EXPECT_FALSE(request_->isHeldBack());

    // Loaded bytes end the run of failures: the next failure waits the first delay again.
    // This failure comes after the reply's head: a connection closed before any reply may be
    // one the transport had kept alive, which it rightly tries again on a fresh one.
    emulator_.server().addFault(path, emulator::Fault::dropAfter(0).times(1));
    loader_->setPreload("retried", false);
    ASSERT_TRUE(heldBackAfter(5));
    expectRetryAfter(1.0);
    EXPECT_TRUE(eventually([&] { return request_->isCompleted(); }));
}

TEST_F(PNVideoLoaderRetryTest, ABusyServersErrorPageIsAskedAgainAndTheWaitingReadIsServed) {
    const std::string file = bytesOfSize(3'000'000);
    const auto url = serve(path, file);
    // A page with a body of its own: its length is not the file's.
    emulator_.server().addReply(
        "GET", path, emulator::Response::text(503, "<html><body>busy</body></html>", "text/html"),
        1);
    auto read = firstRead("busy");
    preload(videoAt(url, "busy"));

    ASSERT_TRUE(heldBackAfter(1));
    EXPECT_FALSE(request_->isCompleted());
    EXPECT_FALSE(read->isFinished()) << "a passing refusal is no failure";
    EXPECT_EQ(cache_->knownSize(url), std::nullopt);
    expectRetryAfter(1.0);
    ASSERT_TRUE(eventually([&] { return read->isFinished(); }));
    EXPECT_FALSE(read->error());
    EXPECT_EQ(read->contentInformationRequest()->contentLength(),
              static_cast<std::int64_t>(file.size()));
    std::lock_guard lock(receiver_->mutex);
    EXPECT_EQ(receiver_->collected, platform::Data(file.begin(), file.begin() + 2));
}

// The file missing or gone is the server's last word at once; a refused signature only when
// it is refused again after the retry delay. The reads then fail with that status, and the
// file is not asked for again until a new read wants it.
TEST_F(PNVideoLoaderRetryTest, AFileTheServerRefusesFailsItsReadsAndIsNotAskedForAgain) {
    const struct {
        int status;
        std::size_t attemptsToFail;
    } cases[] = {{404, 1}, {410, 1}, {403, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string id = "refused" + std::to_string(c.status);
        const std::string asked = "/v/" + id + ".mp4";
        const auto url = serve(asked, bytesOfSize(100'000));
        emulator_.server().addReply("GET", asked,
                                    emulator::Response::text(static_cast<unsigned>(c.status),
                                                             "<html>no</html>", "text/html"));
        auto read = firstRead(id);
        preload(videoAt(url, id));
        if (c.attemptsToFail > 1) {
            ASSERT_TRUE(heldBackAfter(1, asked));
            EXPECT_FALSE(read->isFinished());
            expectRetryAfter(1.0, asked);
        }
        ASSERT_TRUE(eventually([&] { return read->isFinished(); }));
        ASSERT_TRUE(read->error());
        EXPECT_EQ(statusCode(*read->error()), c.status);
        EXPECT_EQ(attempts(asked), c.attemptsToFail);
        EXPECT_TRUE(eventually([&] { return loader_->listeners().empty(); }));

        // Neither the delay nor a change of mode brings the file back.
        EXPECT_FALSE(request_->isHeldBack());
        clock_->advance(PNVideoLoaderRequest::longestRetryDelay);
        loader_->setPreload(id, false);
        pokeAndSettle();
        EXPECT_TRUE(eventually([&] { return request_->isCompleted(); }));
        EXPECT_EQ(attempts(asked), c.attemptsToFail);

        // A new read asks once more, and hears the same at once.
        auto again = firstRead(id);
        ASSERT_TRUE(eventually([&] { return again->isFinished(); }));
        ASSERT_TRUE(again->error());
        EXPECT_EQ(statusCode(*again->error()), c.status);
        EXPECT_EQ(attempts(asked), c.attemptsToFail + 1);
    }
}

// A server that keeps failing is given a few tries over about ten seconds, then the reads fail
// with what it last did: an error status, or silence (no byte for the stall limit).
TEST_F(PNVideoLoaderRetryTest, AServerThatKeepsFailingFailsTheReadsWithItsLastError) {
    auto silent = std::make_shared<emulator::FaultGate>();
    const struct {
        const char* id;
        bool answers;  // false: the server takes the request and says nothing
    } cases[] = {{"failing", true}, {"silent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string asked = std::string("/v/") + c.id + ".mp4";
        const auto url = serve(asked, bytesOfSize(100'000));
        if (c.answers) {
            emulator_.server().addReply(
                "GET", asked, emulator::Response::text(500, "<html>down</html>", "text/html"));
        } else {
            emulator_.server().addFault(asked, emulator::Fault::heldBy(silent));
        }
        auto read = firstRead(c.id);
        preload(videoAt(url, c.id));
        // Each silent attempt ends only when the stall limit has passed without a byte.
        auto failAttempt = [&](std::size_t count) {
            if (!c.answers) {
                ASSERT_TRUE(eventually([&] { return attempts(asked) == count; }));
                clock_->advance(PNVideoLoaderRequest::stallTimeout);
            }
        };
        failAttempt(1);
        ASSERT_TRUE(heldBackAfter(1, asked));
        expectRetryAfter(1.0, asked);
        failAttempt(2);
        if (c.answers) {
            // 1 + 2 + 4 s of delays: the fourth failure in a row gives up.
            ASSERT_TRUE(heldBackAfter(2, asked));
            expectRetryAfter(2.0, asked);
            ASSERT_TRUE(heldBackAfter(3, asked));
            expectRetryAfter(4.0, asked);
        }
        // Silent attempts take long enough that the second is already past the window.
        const std::size_t tries = c.answers ? 4 : 2;
        ASSERT_TRUE(eventually([&] { return read->isFinished(); }));
        ASSERT_TRUE(read->error());
        if (c.answers) {
            EXPECT_EQ(statusCode(*read->error()), 500);
        } else {
            EXPECT_TRUE(timedOut(*read->error())) << read->error()->description();
        }
        EXPECT_EQ(attempts(asked), tries);
        EXPECT_TRUE(request_->isCompleted());
        clock_->advance(PNVideoLoaderRequest::longestRetryDelay);
        pokeAndSettle();
        EXPECT_EQ(attempts(asked), tries) << "given up, the file is asked for again";
    }
    silent->open();
}

// A reply that ends as if whole but short of what it announced, or without a byte, is a
// failure of the bounded run, not a success to go on from at once: a reply shorter than its
// Content-Range whose rest comes as an empty 206, a cut connection whose rest comes as an
// empty 200, and an empty 200 for the file.
TEST_F(PNVideoLoaderRetryTest, ARepliesShortOfWhatItAnnouncedFailInTheBoundedRun) {
    const std::string file = bytesOfSize(100'000);
    const std::string length = std::to_string(file.size());
    const auto partial = [&](std::size_t from, std::string body) {
        return emulator::Response::text(206, std::move(body), "video/mp4")
            .withHeader("Content-Range", "bytes " + std::to_string(from) + "-" +
                                             std::to_string(file.size() - 1) + "/" + length);
    };
    const auto emptyOK = emulator::Response::text(200, "", "video/mp4");
    const char* const cases[] = {"short", "cut", "empty"};
    for (const std::string id : cases) {
        SCOPED_TRACE(id);
        const std::string asked = "/v/" + id + ".mp4";
        const auto url = serve(asked, file);
        if (id == "short") {
            emulator_.server().addReply("GET", asked, partial(0, file.substr(0, 1000)), 1);
            emulator_.server().addReply("GET", asked, partial(1000, ""));
        } else if (id == "cut") {
            emulator_.server().addReply("GET", asked, partial(0, file), 1);
            emulator_.server().addFault(asked, emulator::Fault::dropAfter(1000).times(1));
            emulator_.server().addReply("GET", asked, emptyOK);
        } else {
            emulator_.server().addReply("GET", asked, emptyOK);
        }
        auto read = firstRead(id, static_cast<std::int64_t>(file.size()));
        preload(videoAt(url, id));
        ASSERT_TRUE(heldBackAfter(1, asked));
        expectRetryAfter(1.0, asked);
        ASSERT_TRUE(heldBackAfter(2, asked));
        expectRetryAfter(2.0, asked);
        ASSERT_TRUE(heldBackAfter(3, asked));
        expectRetryAfter(4.0, asked);
        ASSERT_TRUE(eventually([&] { return read->isFinished(); }));
        ASSERT_TRUE(read->error());
        EXPECT_EQ(read->error()->code(), platform::URLError::badServerResponse)
            << read->error()->description();
        EXPECT_EQ(attempts(asked), 4u);
        clock_->advance(PNVideoLoaderRequest::longestRetryDelay);
        pokeAndSettle();
        EXPECT_EQ(attempts(asked), 4u) << "given up, the file is asked for again";
    }
}

// A server that sends a little of each reply and then nothing fails like a silent one: its
// bytes do not start the run of failures again.
TEST_F(PNVideoLoaderRetryTest, AServerThatSendsALittleAndThenNothingFailsTheReads) {
    const std::string file = bytesOfSize(100'000);
    const auto url = serve(path, file);
    emulator_.server().addFault(path, emulator::Fault::stallAfter(1000));
    auto read = firstRead("trickle", static_cast<std::int64_t>(file.size()));
    preload(videoAt(url, "trickle"));
    // Each attempt brings its thousand bytes, then stalls.
    const auto stallAttempt = [&](std::int64_t count) {
        ASSERT_TRUE(eventually([&] { return cache_->dataSize(url) == count * 1000; }))
            << cache_->dataSize(url).value_or(-1);
        clock_->advance(PNVideoLoaderRequest::stallTimeout);
    };
    stallAttempt(1);
    ASSERT_TRUE(heldBackAfter(1));
    EXPECT_FALSE(read->isFinished());
    expectRetryAfter(1.0);
    // The second stall ends more than the retry window after the first: the reads fail.
    stallAttempt(2);
    ASSERT_TRUE(eventually([&] { return read->isFinished(); }));
    ASSERT_TRUE(read->error());
    EXPECT_TRUE(timedOut(*read->error())) << read->error()->description();
    EXPECT_EQ(attempts(), 2u);
    clock_->advance(PNVideoLoaderRequest::longestRetryDelay);
    pokeAndSettle();
    EXPECT_EQ(attempts(), 2u);
}

// A partly cached movie whose head and tail are both refused in the same moment has been
// refused once: it is asked again after the delay, and then served.
TEST_F(PNVideoLoaderRetryTest, TwoDownloadsRefusedTogetherCountAsOneRefusal) {
    const std::string file = bytesOfSize(3'000'000);
    const auto url = serve(path, file);
    // Preloaded: nothing is downloaded until the video plays.
    const auto head = static_cast<std::ptrdiff_t>(
        cache_->preloadLimit(static_cast<std::int64_t>(file.size()), PNVideoResolution::r720p));
    cache_->putData(url, platform::Data(file.begin(), file.begin() + head));
    cache_->recordSize(url, static_cast<std::int64_t>(file.size()));
    emulator_.server().addReply("GET", path,
                                emulator::Response::text(403, "<html>no</html>", "text/html"), 2);
    preload(videoAt(url, "tail"));
    constexpr std::int64_t tailAt = 2'500'000;
    auto tail = platform::AssetResourceLoadingRequest::make(
        *platform::URL::fromString("pinlet://uid/tail"), false,
        platform::AssetResourceLoadingRequest::Range{tailAt, 100'000, false}, receiver_);
    listeners_.push_back(PNVideoLoaderListener::make(loader_, tail));
    loader_->setPreload("tail", false);

    ASSERT_TRUE(heldBackAfter(2));
    EXPECT_FALSE(tail->isFinished()) << tail->error()->description();
    clock_->advance(PNVideoLoaderRequest::firstRetryDelay);
    ASSERT_TRUE(eventually([&] { return tail->isFinished(); }));
    EXPECT_FALSE(tail->error());
    std::lock_guard lock(receiver_->mutex);
    EXPECT_EQ(receiver_->collected,
              platform::Data(file.begin() + tailAt, file.begin() + tailAt + 100'000));
}

}  // namespace
}  // namespace pindle::testing

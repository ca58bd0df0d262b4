#include "PindleCore/uploads/PUploadClaim.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <future>

#include "PindleCore/uploads/private/PNUploadingPersistentStorage.hpp"
#include "UploadsTestSupport.hpp"
#include "platform/files/AppContainer.hpp"
#include "platform/files/FileLock.hpp"

namespace pindle::legacy {
namespace {

class PUploadClaimTest : public testing::UploadsTest {
  protected:
    static std::string claimPath(const std::string& videoID) {
        const std::string folder = platform::AppContainer::libraryPath() + "/" +
                                   PNUploadingPersistentStorage::folderName + "/" +
                                   PUploadClaim::claimsFolderName;
        EXPECT_TRUE(platform::FileManager::defaultManager().createDirectory(folder, true).ok());
        return folder + "/" + videoID;
    }
};

// Another process tidying stale claims holds each claim file it meets for a moment, then
// removes it: a new identifier's claim that comes just then waits that out. One that stays
// held is given up after the patience allowed.
TEST_F(PUploadClaimTest, AFreshIdentifiersClaimWaitsOutAnotherProcesssTidying) {
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000140";
    const std::string path = claimPath(id);
    auto tidier = platform::FileLock::tryAcquire(path);
    ASSERT_TRUE(tidier);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    auto claim = std::async(std::launch::async, [id] { return PUploadClaim::waitForVideo(id); });
    // Each look at the claim opens its file afresh: a second one means the first found it
    // held and the claim waits. Then the tidier finishes.
    int opens = 0;
    while (opens < 2) {
        pollfd event{watch, POLLIN, 0};
        if (::poll(&event, 1, 10'000) != 1)
            break;
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* seen = reinterpret_cast<const inotify_event*>(buffer + at);
            opens += (seen->mask & IN_OPEN) ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + seen->len);
        }
    }
    ::close(watch);
    EXPECT_GE(opens, 2) << "the claim did not look again";
    tidier->removeAndRelease();
    tidier.reset();
    ASSERT_EQ(claim.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto taken = claim.get();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(PUploadClaim::isVideoClaimed(id));
    EXPECT_FALSE(PUploadClaim::waitForVideo(id, 0.05));
    taken.reset();
    EXPECT_FALSE(PUploadClaim::isVideoClaimed(id));
}

}  // namespace
}  // namespace pindle::legacy

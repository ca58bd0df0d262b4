#include "PindleCore/uploads/PUploadingService.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OnlineUploadFixture.hpp"
#include "PindleCore/caches/PNLocalVideoCache.hpp"
#include "PindleCore/model/PNError.hpp"
#include "PindleCore/model/PNNotificationNames.hpp"
#include "PindleCore/model/PNTokenObject.hpp"
#include "PindleCore/uploads/PCacheManager.hpp"
#include "PindleCore/uploads/PNUploadingStateManager.hpp"
#include "PindleCore/uploads/PNUploads.hpp"
#include "PindleCore/uploads/PPublishService.hpp"
#include "PindleCore/uploads/PUploadClaim.hpp"
#include "PindleCore/uploads/private/PNUploadingPersistentStorage.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/files/AppContainer.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/FileLock.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/MediaError.hpp"
#include "platform/foundation/Status.hpp"
#include "platform/media/Image.hpp"
#include "platform/media/MediaWriter.hpp"
#include "tests/support/FreshProcess.hpp"
#include "tests/support/MediaFixtures.hpp"
#include "tests/support/MediaSummary.hpp"
#include "tests/support/SpinUntil.hpp"

namespace pindle::legacy {
namespace {

// Waits that span a conversion: converting a clip runs many times slower under the sanitizers,
// and a loaded machine stretches that to minutes.
constexpr std::chrono::seconds kConversionPatience{240};

// The service's notifications, in order, as "name" or "name:videoID". The observers share
// what they note rather than point into this object: a post already under way on an upload's
// thread may still call them after the test has ended and this object has gone.
class ServiceEvents {
  public:
    ServiceEvents() {
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const char* name :
             {kPVideosUploadingStartedNotification, kPVideosUploadingFinishedNotification,
              NotificationName::PNVideoIsUploaded, NotificationName::PNVideoUploadFailed,
              NotificationName::PNVideoUploadCanceled}) {
            registrations_.emplace_back(center.addObserverForName(
                name, nullptr, nullptr,
                [noted = noted_, name](const platform::Notification& notification) {
                    std::string event = name;
                    if (auto id = notification.userInfo.find("videoID");
                        id != notification.userInfo.end())
                        event += ":" + *id->second.asString();
                    std::lock_guard lock(noted->mutex);
                    noted->events.push_back(event);
                }));
        }
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(noted_->mutex);
        return noted_->events;
    }
    int count(const std::string& event) const {
        auto all = events();
        return static_cast<int>(std::count(all.begin(), all.end(), event));
    }
    bool waitFor(const std::string& event, std::chrono::seconds limit = kConversionPatience) {
        return testing::eventually([&] { return count(event) > 0; }, limit);
    }

  private:
    struct Noted {
        std::mutex mutex;
        std::vector<std::string> events;  // guarded by mutex
    };
    std::shared_ptr<Noted> noted_ = std::make_shared<Noted>();
    std::vector<platform::NotificationCenter::ScopedRegistration> registrations_;
};

class PUploadingServiceTest : public testing::OnlineUploadFixture {
  protected:
    void SetUp() override {
        OnlineUploadFixture::SetUp();
        folder_ = platform::AppContainer::temporaryDirectory() + "/incoming";
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        PPublishService::getInstance().setFileManager(nullptr);
        PUploadingService::getInstance().setFileManager(nullptr);
        for (const auto& id : PUploadingService::getInstance().videosInFlight())
            PUploadingService::getInstance().cancelUploadingVideoID(id);
        OnlineUploadFixture::TearDown();
    }

    // A short portrait recording: 64x48 frames turned a quarter for display.
    std::string recording(const std::string& name, int frames = 5) {
        const std::string path = folder_ + "/" + name;
        EXPECT_EQ(
            platform::testing::writeClip(
                path,
                {.width = 64, .height = 48, .fps = 10, .seconds = frames / 10.0, .rotation = 90}),
            std::nullopt);
        return path;
    }

    // A complete record of a converted video whose 720p file holds `size` bytes.
    std::string convertedRecord(const std::string& id, std::size_t size, bool converted = true) {
        const std::string path = *PCacheManager::getInstance().pathForVideoCache(id, "720p");
        EXPECT_TRUE(platform::FileManager::defaultManager()
                        .writeAtomically(path, platform::Data(size, 'v'))
                        .ok());
        PNUploadingState::Fields fields;
        fields.videoID = id;
        fields.shotOn = platform::Date::now();
        fields.createdAt = platform::Date::now();
        fields.resolutionsToUpload = {"720p"};
        fields.isRecordingComplete = true;
        fields.isConverted = converted;
        fields.isImported = true;
        PNUploadingStateManager::shared().put(std::make_shared<PNUploadingState>(fields),
                                              PNTokenObject::sharedInstance());
        return path;
    }

    static PNUploadingStatePtr stored(const std::string& id) {
        return PNUploadingStateManager::shared().uploading(id, PNTokenObject::sharedInstance());
    }
    static bool exists(const std::string& path) {
        return platform::FileManager::defaultManager().fileExists(path);
    }
    static std::vector<std::string> conversionOutputs() {
        return platform::FileManager::defaultManager()
            .contentsOfDirectory(PCacheManager::getInstance().conversionDirectoryPath())
            .value_or(std::vector<std::string>{});
    }
    // Hands a recording to the SDK; the new video's identifier.
    std::string upload(const std::string& source) {
        std::string id;
        PNUploads::shared().upload(platform::URL::fileURLWithPath(source), std::nullopt,
                                   std::nullopt,
                                   [&](const std::shared_ptr<PNVideo>& video,
                                       const std::optional<platform::Error>& error) {
                                       EXPECT_FALSE(error);
                                       if (video)
                                           id = video->videoID();
                                   });
        EXPECT_FALSE(id.empty());
        return id;
    }

    // Hands `source` to the SDK through a hand-over whose links go through `beforeLink`; the
    // error the completion heard, which must come without a video.
    std::optional<platform::Error> refusal(
        const std::string& source,
        std::function<platform::Status(const std::string&, const std::string&)> beforeLink) {
        platform::FileManager::Options options;
        options.beforeLink = std::move(beforeLink);
        PUploadingService::getInstance().setFileManager(
            std::make_shared<platform::FileManager>(std::move(options)));
        std::optional<platform::Error> heard;
        int calls = 0;
        PNUploads::shared().upload(platform::URL::fileURLWithPath(source), std::nullopt,
                                   std::nullopt,
                                   [&](const std::shared_ptr<PNVideo>& video,
                                       const std::optional<platform::Error>& error) {
                                       ++calls;
                                       EXPECT_FALSE(video);
                                       heard = error;
                                   });
        EXPECT_EQ(calls, 1);
        return heard;
    }
    static std::vector<std::string> mediaFiles() {
        return platform::FileManager::defaultManager()
            .contentsOfDirectory(PCacheManager::getInstance().cacheVideoDirectoryPath())
            .value_or(std::vector<std::string>{});
    }

    std::string folder_;
};

TEST_F(PUploadingServiceTest, EntryPointRefusesMissingFilesAndOtherTypes) {
    struct Case {
        std::string path;
        std::optional<PNError> error;
    };
    const std::string mov = folder_ + "/clip.mov";
    std::filesystem::copy_file(recording("clip.mp4"), mov);
    const Case cases[] = {
        {folder_ + "/missing.mov", PNError(PNError::uploadFileNotFound)},
        {folder_ + "/missing.mp4", PNError(PNError::uploadFileNotFound)},
        {mov, PNError(PNError::incorrectFileType)},
    };
    for (const Case& c : cases) {
        int calls = 0;
        PNUploads::shared().upload(
            platform::URL::fileURLWithPath(c.path), std::nullopt, std::nullopt,
            [&](const std::shared_ptr<PNVideo>& video,
                const std::optional<platform::Error>& error) {
                ++calls;
                EXPECT_EQ(video, nullptr);
                ASSERT_TRUE(error);
                EXPECT_EQ(PNError::fromPlatformError(*error), c.error) << c.path;
            });
        EXPECT_EQ(calls, 1);
    }
}

// A home that cannot take the host's file says why: the completion carries the file system's
// error, not "file not found", the host's file stays, and nothing of the video is left.
TEST_F(PUploadingServiceTest, AHomeThatCannotTakeTheFileReportsTheDisksError) {
    const std::string source = folder_ + "/clip.mp4";
    ASSERT_TRUE(platform::FileManager::defaultManager()
                    .createFile(source, platform::Data(200'000, 'x'))
                    .ok());
    const auto linkFails = [](int code) {
        return [code](const std::string&, const std::string& to) -> platform::Status {
            return platform::makeFileError(code, to, platform::FileAccess::writing, "link to");
        };
    };

    // A read-only home refuses the link.
    auto readOnly = refusal(source, linkFails(EROFS));
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(readOnly->domain(), platform::CocoaError::domain);
    EXPECT_EQ(platform::underlyingPOSIXCode(*readOnly), EROFS);
    EXPECT_TRUE(exists(source));
    EXPECT_TRUE(mediaFiles().empty());
    EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().empty());

    // A full one: the media folder is on another file system, and the copy meets the end of
    // the space this process may fill.
    testing::inFreshProcess([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        limit.rlim_cur = 16 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        auto full = refusal(source, linkFails(EXDEV));
        ASSERT_TRUE(full);
        EXPECT_EQ(platform::underlyingPOSIXCode(*full), EFBIG);
        EXPECT_TRUE(exists(source));
        EXPECT_TRUE(mediaFiles().empty());
    });

    // Room for the link, which writes nothing, but not for the record: without a record the
    // SDK's file would be a stray at the next start, so the host's file must keep its name.
    testing::inFreshProcess([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        limit.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        auto unrecorded = refusal(source, {});
        ASSERT_TRUE(unrecorded);
        EXPECT_EQ(platform::underlyingPOSIXCode(*unrecorded), EFBIG);
        EXPECT_TRUE(exists(source));
        for (const auto& name : mediaFiles()) EXPECT_FALSE(name.ends_with(".mov")) << name;
    });
}

// Anything but a regular file is refused before a byte of it is taken, linked or removed: a
// folder named like a movie stays whole where it was, and a symbolic link stays a link to the
// file it names; nothing enters the media folder and no record is made. So is an empty file,
// with that cause (taken over, the local cache dropped its video for having no bytes, and the
// host heard of a record that could not be written).
TEST_F(PUploadingServiceTest, AnythingButARegularFileIsRefusedBeforeAnythingIsTaken) {
    const std::string target = recording("target.mp4");
    const std::string link = folder_ + "/link.mp4";
    std::filesystem::create_symlink(target, link);
    const auto bytesBefore = std::filesystem::file_size(target);
    const std::string empty = folder_ + "/empty.mp4";
    std::ofstream(empty).flush();
    struct Case {
        std::string path;
        bool throughMovRoad;  // as a library movie is handed over, not through the facade
        const char* said;
    };
    const Case cases[] = {
        {folder_ + "/trip.mov", true, "is a folder"},
        {folder_ + "/trip.mp4", false, "is a folder"},
        {link, false, "is a symbolic link"},
        {empty, false, "is empty"},
        {empty, true, "is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.path.find("/trip.") != std::string::npos) {
            std::filesystem::create_directories(c.path + "/day1");
            std::ofstream(c.path + "/day1/beach.mov") << "the user's own clip";
        }
        std::optional<platform::Error> error;
        if (c.throughMovRoad) {
            EXPECT_FALSE(PUploadingService::getInstance().uploadVideoFile(
                platform::URL::fileURLWithPath(c.path), std::nullopt, std::nullopt, "", &error));
        } else {
            error = refusal(c.path, {});
        }
        ASSERT_TRUE(error);
        EXPECT_NE(error->localizedDescription().find(c.said), std::string::npos)
            << error->localizedDescription();
        if (c.path.find("/trip.") != std::string::npos) {
            std::ifstream kept(c.path + "/day1/beach.mov");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own clip");
        }
        for (const auto& name : mediaFiles()) EXPECT_EQ(name, "converting");
        EXPECT_TRUE(PNUploadingStateManager::shared().recordered().empty());
        EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().empty());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::file_size(target), bytesBefore);
    EXPECT_TRUE(std::filesystem::exists(empty));
}

// Sound alone converts to a file without a picture: that is no video to upload, and it fails
// as a file that is no movie does, kept for the host to remove.
TEST_F(PUploadingServiceTest, AFileWithSoundAloneFailsAsNoMovie) {
    const std::string source = folder_ + "/voice.mp4";
    platform::MediaWriter::Settings settings;
    settings.container = platform::MediaWriter::Container::mp4;
    settings.audio.emplace();
    platform::Error error;
    auto writer = platform::MediaWriter::create(source, settings, &error);
    ASSERT_TRUE(writer) << error.description();
    std::vector<std::int16_t> samples(44100 / 2 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(6000 * std::sin(static_cast<double>(i) * 0.03));
    ASSERT_EQ(writer->appendAudioSamples(samples.data(), samples.size() / 2), std::nullopt);
    ASSERT_EQ(writer->finish(), std::nullopt);

    ServiceEvents events;
    const std::string id = upload(source);
    ASSERT_TRUE(events.waitFor(std::string(NotificationName::PNVideoUploadFailed) + ":" + id));
    const auto failure = PUploadingService::getInstance().lastFailure(id);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), platform::MediaError::domain);
    EXPECT_EQ(failure->code(), platform::MediaError::noVideoTrack);
    ASSERT_TRUE(stored(id));
    EXPECT_FALSE(stored(id)->isConverted());
    ASSERT_TRUE(stored(id)->conversionFailure());
    EXPECT_EQ(stored(id)->conversionFailure()->code(), platform::MediaError::noVideoTrack);
    EXPECT_EQ(events.count(std::string(NotificationName::PNVideoIsUploaded) + ":" + id), 0);
    EXPECT_TRUE(conversionOutputs().empty());
}

// Bytes that are no movie cannot be converted: the failure comes at once with the video's
// identifier and the converter's error, the record keeps it with the file for the host to
// remove, and the next start says it again rather than converting once more.
TEST_F(PUploadingServiceTest, AFileThatIsNoMovieFailsAtOnceAndStaysFailed) {
    const std::string source = folder_ + "/garbage.mp4";
    platform::Data bytes(64 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7919 + 13) % 251);
    ASSERT_TRUE(platform::FileManager::defaultManager().createFile(source, bytes).ok());
    auto failures = std::make_shared<std::vector<std::pair<std::string, platform::Error>>>();
    auto failuresMutex = std::make_shared<std::mutex>();
    platform::NotificationCenter::ScopedRegistration registration(
        platform::NotificationCenter::defaultCenter().addObserverForName(
            NotificationName::PNVideoUploadFailed, nullptr, nullptr,
            [failures, failuresMutex](const platform::Notification& notification) {
                auto id = notification.userInfo.find("videoID");
                auto error = notification.userInfo.find("error");
                std::lock_guard lock(*failuresMutex);
                failures->emplace_back(
                    id != notification.userInfo.end() && id->second.asString()
                        ? *id->second.asString()
                        : std::string(),
                    error != notification.userInfo.end() && error->second.asError()
                        ? *error->second.asError()
                        : platform::Error("none", 0));
            }));
    const auto failuresOf = [&](const std::string& id) {
        std::lock_guard lock(*failuresMutex);
        std::vector<platform::Error> found;
        for (const auto& [video, error] : *failures)
            if (video == id)
                found.push_back(error);
        return found;
    };
    ServiceEvents events;
    const std::string id = upload(source);
    ASSERT_TRUE(testing::eventually([&] { return !failuresOf(id).empty(); }, kConversionPatience));
    EXPECT_EQ(failuresOf(id)[0].domain(), platform::MediaError::domain);
    EXPECT_TRUE(events.waitFor(kPVideosUploadingFinishedNotification));
    EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().empty());
    ASSERT_TRUE(stored(id));
    ASSERT_TRUE(stored(id)->conversionFailure());
    EXPECT_EQ(stored(id)->conversionFailure()->code(), failuresOf(id)[0].code());
    EXPECT_TRUE(stored(id)->isRecordingComplete());
    const std::string mov = *PCacheManager::getInstance().pathForMOVVideoCache(id);
    EXPECT_TRUE(exists(mov));
    for (const auto& entry : PNUploads::shared().uploads()) EXPECT_NE(entry->videoID(), id);

    // The next start reports it before it returns, and converts nothing.
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    EXPECT_EQ(failuresOf(id).size(), 2u);
    EXPECT_FALSE(PPublishService::getInstance().isPublishingVideoID(id));
    EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().empty());
    EXPECT_TRUE(exists(mov));

    PNUploads::shared().cancelUpload(id);
    EXPECT_FALSE(stored(id));
    EXPECT_FALSE(exists(mov));
}

TEST_F(PUploadingServiceTest, AFileIsConvertedUploadedAndReported) {
    const std::string source = recording("holiday.MP4");
    std::mutex mutex;
    std::vector<std::string> events;  // guarded by mutex
    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<platform::NotificationCenter::RegistrationPtr> registrations;
    for (const char* name :
         {kPVideosUploadingStartedNotification, kPVideosUploadingFinishedNotification,
          NotificationName::PNVideoUploadStarted, NotificationName::PNVideoIsUploaded,
          NotificationName::PNVideoUploadFailed, NotificationName::PNVideoUploadCanceled}) {
        registrations.push_back(center.addObserverForName(name, nullptr, nullptr,
                                                          [&, name](const platform::Notification&) {
                                                              std::lock_guard lock(mutex);
                                                              events.push_back(name);
                                                          }));
    }

    std::shared_ptr<PNVideo> video;
    PNUploads::shared().upload(
        platform::URL::fileURLWithPath(source), platform::StringSet{"trip"},
        platform::StringDictionary{{"place", "sea"}},
        [&](const std::shared_ptr<PNVideo>& made, const std::optional<platform::Error>& error) {
            EXPECT_FALSE(error);
            video = made;
        });
    ASSERT_TRUE(video);
    EXPECT_FALSE(std::filesystem::exists(source));  // a file in a writable folder is moved
    EXPECT_EQ(video->width(), 48);                  // the displayed size of the portrait recording
    EXPECT_EQ(video->height(), 64);
    const std::string id = video->videoID();

    ASSERT_TRUE(testing::eventually(
        [&] {
            std::lock_guard lock(mutex);
            return std::find(events.begin(), events.end(),
                             std::string(NotificationName::PNVideoIsUploaded)) != events.end();
        },
        kConversionPatience));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events.front(), kPVideosUploadingStartedNotification);
        EXPECT_EQ(std::count(events.begin(), events.end(),
                             std::string(NotificationName::PNVideoUploadFailed)),
                  0);
    }
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return events.back() == kPVideosUploadingFinishedNotification;
    }));

    // What reached storage is the converted MP4 of the video.
    auto object = emulator_.storage().object(id + "/imported.mp4");
    ASSERT_TRUE(object);
    const std::string copy = folder_ + "/uploaded.mp4";
    {
        std::ofstream out(copy, std::ios::binary);
        out << *object;
    }
    platform::Error error;
    auto probe = platform::testing::MediaSummary::read(copy, &error);
    ASSERT_TRUE(probe) << error.description();
    auto record = PNUploadingStateManager::shared().uploading(id, PNTokenObject::sharedInstance());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isUploaded());
    EXPECT_TRUE(record->isConverted());
    ASSERT_TRUE(emulator_.store().get(id));
    EXPECT_EQ(emulator_.store().get(id)->tags, std::vector<std::string>{"trip"});
    for (auto& registration : registrations) center.removeObserver(registration);
}

TEST_F(PUploadingServiceTest, TheFinishedNotificationFollowsTheLastVideoHoweverItEnds) {
    const std::string cancelled = "0a1b2c3d-0000-4000-8000-000000000101";
    const std::string uploaded = "0a1b2c3d-0000-4000-8000-000000000102";
    convertedRecord(cancelled, 300'000);
    convertedRecord(uploaded, 300'000);
    ServiceEvents events;
    // The first upload stands still on its first chunk until the host cancels it.
    emulator_.storage().holdChunk(1, emulator::StorageResource::Hold::beforeStoring);
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    ASSERT_TRUE(emulator_.storage().waitUntilHeld(std::chrono::seconds(20)));
    PNUploads::shared().cancelUpload(cancelled);

    ASSERT_TRUE(events.waitFor(kPVideosUploadingFinishedNotification));
    EXPECT_EQ(events.events(),
              (std::vector<std::string>{
                  kPVideosUploadingStartedNotification,
                  std::string(NotificationName::PNVideoUploadCanceled) + ":" + cancelled,
                  std::string(NotificationName::PNVideoIsUploaded) + ":" + uploaded,
                  kPVideosUploadingFinishedNotification}));
    EXPECT_FALSE(stored(cancelled));
    EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().empty());
}

TEST_F(PUploadingServiceTest, ARetryErrorIsTriedAgainNotReportedAsACancel) {
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000103";
    convertedRecord(id, 1000);
    ServiceEvents events;
    // Connections lost often enough in a row that the upload backs off and is queued again
    // (the transport may try a lost connection once more by itself, so twice as many).
    emulator_.server().addFault("/v1/videos/" + id + "/signedUrl",
                                emulator::Fault::closeImmediately().times(
                                    2 * PDataRangeUploadingOperation::failuresBeforeBackOff));
    PUploadingService::getInstance().uploadVideoID(id);
    ASSERT_TRUE(events.waitFor(std::string(NotificationName::PNVideoIsUploaded) + ":" + id));
    EXPECT_TRUE(events.waitFor(kPVideosUploadingFinishedNotification));
    EXPECT_EQ(events.count(std::string(NotificationName::PNVideoUploadCanceled) + ":" + id), 0);
    EXPECT_EQ(events.count(std::string(NotificationName::PNVideoUploadFailed) + ":" + id), 0);
    ASSERT_TRUE(stored(id));
    EXPECT_TRUE(stored(id)->isUploaded());
}

TEST_F(PUploadingServiceTest, AnUploadThatKeepsFailingLetsTheNextOneThrough) {
    const std::string failing = "0a1b2c3d-0000-4000-8000-000000000106";
    const std::string next = "0a1b2c3d-0000-4000-8000-000000000107";
    convertedRecord(failing, 1000);
    convertedRecord(next, 1000);
    emulator_.server().addJSONReply("POST", "/uploads/" + failing + "/imported.mp4", 503,
                                    {{"error", "busy"}});
    ServiceEvents events;
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    ASSERT_TRUE(events.waitFor(std::string(NotificationName::PNVideoIsUploaded) + ":" + next));
    // The failing one is still on its way, its record whole, waiting for its next turn. The
    // finished one lands just after its notification has gone out.
    EXPECT_TRUE(testing::eventually([&] {
        return PUploadingService::getInstance().videosInFlight() == std::set<std::string>{failing};
    }));
    EXPECT_EQ(PUploadingService::getInstance().videosInFlight(), std::set<std::string>{failing});
    EXPECT_TRUE(stored(failing));
    EXPECT_EQ(events.count(std::string(NotificationName::PNVideoUploadFailed) + ":" + failing), 0);
    EXPECT_EQ(events.count(kPVideosUploadingFinishedNotification), 0);
}

TEST_F(PUploadingServiceTest, CancellingDuringConversionLeavesNoFileBehind) {
    const std::string id = upload(recording("long.mp4", 300));
    PNUploads::shared().cancelUpload(id);
    ASSERT_TRUE(
        testing::eventually([&] { return !PPublishService::getInstance().isPublishingVideoID(id); },
                            kConversionPatience));
    auto& cache = PCacheManager::getInstance();
    EXPECT_FALSE(stored(id));
    EXPECT_FALSE(exists(*cache.pathForVideoCache(id, "720p")));
    EXPECT_FALSE(exists(*cache.pathForMOVVideoCache(id)));
    EXPECT_TRUE(conversionOutputs().empty());

    // What a crash left in the middle of a conversion goes at the next start.
    ASSERT_TRUE(
        platform::FileManager::defaultManager()
            .writeAtomically(*cache.pathForConversionOutput("0a1b2c3d-0000-4000-8000-000000000104"),
                             platform::Data(100, 'x'))
            .ok());
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    EXPECT_TRUE(conversionOutputs().empty());
}

// Another process sharing the home (its host's cancel, say) removes the record while this one
// converts the file: the upload ends here too, as cancelled, and the video leaves the set in
// flight.
TEST_F(PUploadingServiceTest, ARecordRemovedElsewhereDuringConversionEndsTheUpload) {
    ServiceEvents events;
    const std::string id = upload(recording("long.mp4", 100));
    ASSERT_TRUE(PPublishService::getInstance().isPublishingVideoID(id));
    PNUploadingStateManager::shared().removeUploading(id, PNTokenObject::sharedInstance());
    ASSERT_TRUE(events.waitFor(std::string(NotificationName::PNVideoUploadCanceled) + ":" + id,
                               kConversionPatience));
    EXPECT_TRUE(events.waitFor(kPVideosUploadingFinishedNotification));
    EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().empty());
    EXPECT_FALSE(exists(*PCacheManager::getInstance().pathForMOVVideoCache(id)));
    EXPECT_EQ(events.count(std::string(NotificationName::PNVideoUploadCanceled) + ":" + id), 1);
}

TEST_F(PUploadingServiceTest, AConversionThatCannotBeMovedIntoPlaceLosesNothing) {
    // The first move of an output into its cache name fails.
    auto refusals = std::make_shared<std::atomic<int>>(1);
    platform::FileManager::Options options;
    options.beforeMove = [refusals](const std::string&, const std::string& to) -> platform::Status {
        if (to.ends_with("_720p.mp4") && refusals->fetch_sub(1) > 0)
            return platform::makeFileError(EIO, to, platform::FileAccess::writing, "move to");
        return std::nullopt;
    };
    PPublishService::getInstance().setFileManager(
        std::make_shared<platform::FileManager>(std::move(options)));
    ServiceEvents events;
    const std::string id = upload(recording("clip.mp4"));
    // Ended: the conversion gone and the video landed, its claim let go.
    ASSERT_TRUE(testing::eventually(
        [&] {
            return !PPublishService::getInstance().isPublishingVideoID(id) &&
                   PUploadingService::getInstance().videosInFlight().empty();
        },
        kConversionPatience));
    auto& cache = PCacheManager::getInstance();
    EXPECT_TRUE(exists(*cache.pathForMOVVideoCache(id)));
    ASSERT_TRUE(stored(id));
    EXPECT_FALSE(stored(id)->isConverted());
    EXPECT_TRUE(conversionOutputs().empty());

    // The next start converts it again and uploads it.
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    ASSERT_TRUE(events.waitFor(std::string(NotificationName::PNVideoIsUploaded) + ":" + id));
    EXPECT_FALSE(exists(*cache.pathForMOVVideoCache(id)));
    EXPECT_TRUE(emulator_.storage().isComplete(id + "/imported.mp4"));
}

TEST_F(PUploadingServiceTest, ACancelWhileTheConversionIsMovedIntoPlaceLeavesNoFile) {
    // The host cancels at the moment the converted output is about to take its cache name.
    platform::FileManager::Options options;
    options.beforeMove = [](const std::string&, const std::string& to) -> platform::Status {
        const std::string suffix = "_720p.mp4";
        if (to.ends_with(suffix)) {
            const std::string name = std::filesystem::path(to).filename().string();
            PNUploads::shared().cancelUpload(name.substr(0, name.size() - suffix.size()));
        }
        return std::nullopt;
    };
    PPublishService::getInstance().setFileManager(
        std::make_shared<platform::FileManager>(std::move(options)));
    const std::string id = upload(recording("clip.mp4"));
    ASSERT_TRUE(
        testing::eventually([&] { return !PPublishService::getInstance().isPublishingVideoID(id); },
                            kConversionPatience));
    auto& cache = PCacheManager::getInstance();
    EXPECT_FALSE(stored(id));
    EXPECT_FALSE(exists(*cache.pathForVideoCache(id, "720p")));
    EXPECT_FALSE(exists(*cache.pathForMOVVideoCache(id)));
    EXPECT_TRUE(conversionOutputs().empty());
}

TEST_F(PUploadingServiceTest, AnUploadWhoseRecordWentBeforeItsTurnStillLands) {
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000108";
    convertedRecord(id, 3 * PDataRangeUploadingOperation::rangeSize);
    // An operation of the test's own holds the record while the service's waits its turn.
    emulator_.storage().holdChunk(1, emulator::StorageResource::Hold::beforeStoring);
    auto first = std::make_shared<PDataRangeUploadingOperation>(id);
    std::thread running([first] { first->main(); });
    ASSERT_TRUE(emulator_.storage().waitUntilHeld(std::chrono::seconds(20)));
    ServiceEvents events;
    PUploadingService::getInstance().uploadVideoID(id);
    PNUploadingStateManager::shared().removeUploading(id, PNTokenObject::sharedInstance());
    first->cancel();
    running.join();
    emulator_.storage().holdChunk(0, emulator::StorageResource::Hold::beforeStoring);

    ASSERT_TRUE(events.waitFor(kPVideosUploadingFinishedNotification));
    EXPECT_EQ(events.count(std::string(NotificationName::PNVideoUploadCanceled) + ":" + id), 1);
    EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().empty());
}

TEST_F(PUploadingServiceTest, AConvertedFileInPlaceCountsAsConvertedAtTheNextStart) {
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000105";
    const std::string path = convertedRecord(id, 0, false);
    platform::FileManager::defaultManager().removeItem(path).ignoreError();
    std::filesystem::copy_file(recording("converted.mp4"), path);
    ServiceEvents events;
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    ASSERT_TRUE(events.waitFor(std::string(NotificationName::PNVideoIsUploaded) + ":" + id));
    ASSERT_TRUE(stored(id));
    EXPECT_TRUE(stored(id)->isConverted());
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    EXPECT_EQ(emulator_.storage().object(id + "/imported.mp4"), bytes);
}

// Claims held by the test stand for another live process that shares the home and carries
// these videos: neither the tidying of a session's start nor the restart of unfinished uploads
// touches them until that process is gone.
TEST_F(PUploadingServiceTest, WhatAnotherProcessCarriesIsLeftAlone) {
    auto& cache = PCacheManager::getInstance();
    const auto& files = platform::FileManager::defaultManager();
    const std::string handingOver = "0a1b2c3d-0000-4000-8000-000000000111";
    const std::string converting = "0a1b2c3d-0000-4000-8000-000000000112";
    const std::string unconfirmed = "0a1b2c3d-0000-4000-8000-000000000113";
    const std::string reporting = "0a1b2c3d-0000-4000-8000-000000000114";
    const std::string sending = "0a1b2c3d-0000-4000-8000-000000000115";
    const std::string mov = *cache.pathForMOVVideoCache(handingOver);
    const std::string output = *cache.pathForConversionOutput(converting);
    for (const std::string& path : {mov, output, *cache.pathForMOVVideoCache(unconfirmed)})
        ASSERT_TRUE(files.writeAtomically(path, platform::Data(100, 'm')).ok());
    PNUploadingState::Fields fields;
    fields.videoID = unconfirmed;
    fields.shotOn = platform::Date::now();
    fields.createdAt = platform::Date::now();
    fields.resolutionsToUpload = {"720p"};
    PNUploadingStateManager::shared().put(std::make_shared<PNUploadingState>(fields),
                                          PNTokenObject::sharedInstance());
    convertedRecord(reporting, 1000);
    PNUploadingStateManager::shared().markUploaded(reporting, PNTokenObject::sharedInstance());
    const std::string sent = convertedRecord(sending, 1000);

    std::vector<std::unique_ptr<PUploadClaim>> claims;
    for (const auto& id : {handingOver, converting, unconfirmed, reporting, sending})
        claims.push_back(PUploadClaim::tryVideo(id));
    ASSERT_TRUE(
        std::all_of(claims.begin(), claims.end(), [](const auto& c) { return c != nullptr; }));
    EXPECT_TRUE(PUploadingService::getInstance().carriedByAnotherProcess(sending));
    PNLocalVideoCache::shared().resetCache();
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    EXPECT_TRUE(exists(mov));
    EXPECT_TRUE(exists(output));
    EXPECT_TRUE(stored(unconfirmed));
    EXPECT_TRUE(stored(reporting));
    EXPECT_TRUE(stored(sending));
    EXPECT_TRUE(exists(sent));
    EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().empty());

    // Once that process has ended, what it left is tidied and its upload taken up.
    claims.clear();
    EXPECT_FALSE(PUploadingService::getInstance().carriedByAnotherProcess(sending));
    PNLocalVideoCache::shared().resetCache();
    ServiceEvents events;
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    EXPECT_FALSE(exists(mov));
    EXPECT_FALSE(exists(output));
    EXPECT_FALSE(stored(unconfirmed));
    EXPECT_FALSE(stored(reporting));
    EXPECT_TRUE(events.waitFor(std::string(NotificationName::PNVideoIsUploaded) + ":" + sending));
}

// Videos handed over and stopped while converting leave their MOV files and records; a records
// file damaged afterwards must not make those files strays: they stay through every start, and
// the damaged file is kept aside for whoever can repair it. The records are those of a process
// that ended: this one never read them.
TEST_F(PUploadingServiceTest, DamagedRecordsKeepEveryMediaFileAndAreSetAside) {
    auto& cache = PCacheManager::getInstance();
    const auto& files = platform::FileManager::defaultManager();
    PNUploadingPersistentStorage ended(PNUploadingPersistentStorage::shared().uploadingsPath());
    std::vector<std::string> movs;
    for (const std::string id :
         {"0a1b2c3d-0000-4000-8000-000000000121", "0a1b2c3d-0000-4000-8000-000000000122"}) {
        movs.push_back(*cache.pathForMOVVideoCache(id));
        ASSERT_TRUE(files.writeAtomically(movs.back(), platform::Data(100, 'm')).ok());
        PNUploadingState::Fields fields;
        fields.videoID = id;
        fields.shotOn = platform::Date::now();
        fields.createdAt = platform::Date::now();
        fields.resolutionsToUpload = {"720p"};
        fields.isRecordingComplete = true;
        ended.put(std::make_shared<PNUploadingState>(fields));
    }
    const std::string records = PNUploadingPersistentStorage::shared().uploadingsPath();
    std::filesystem::resize_file(records, std::filesystem::file_size(records) / 2);

    for (int start = 0; start < 2; ++start) {
        PUploadingService::getInstance().startNonCompletedUploadingsAgain();
        for (const auto& mov : movs) EXPECT_TRUE(exists(mov)) << mov << " at start " << start;
    }
    const auto copies = PNUploadingPersistentStorage::shared().damagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_FALSE(exists(records));
    const auto error = PNUploads::shared().recordsError();
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find(copies[0]), std::string::npos);
    EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().empty());
}

// Three uploads under way, and the records file overwritten with noise at the first progress
// any of them makes: each goes on with the record its process holds and is uploaded; no
// upload ends as removed or cancelled, the noise is kept aside, and every record is back in
// the file.
TEST_F(PUploadingServiceTest, RecordsOverwrittenWhileUploadsRunEndNoneOfThem) {
    const std::vector<std::string> ids = {"0a1b2c3d-0000-4000-8000-000000000131",
                                          "0a1b2c3d-0000-4000-8000-000000000132",
                                          "0a1b2c3d-0000-4000-8000-000000000133"};
    std::vector<std::string> paths;
    for (const auto& id : ids) paths.push_back(convertedRecord(id, 300'000));
    const std::string records = PNUploadingPersistentStorage::shared().uploadingsPath();
    std::string noise(400, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 167 + 29) % 256);
    auto overwritten = std::make_shared<std::atomic<bool>>(false);
    auto registration = platform::NotificationCenter::defaultCenter().addObserverForName(
        NotificationName::PNVideoUploadProgress, nullptr, nullptr,
        [overwritten, records, noise](const platform::Notification& notification) {
            const auto found = notification.userInfo.find(PNUploads::uploadUserInfoKey);
            const auto upload = found == notification.userInfo.end()
                                    ? nullptr
                                    : found->second.asObjectOf<PNUpload>();
            if (upload && upload->progress() > 0 && !overwritten->exchange(true))
                std::ofstream(records, std::ios::binary | std::ios::trunc) << noise;
        });
    ServiceEvents events;
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    ASSERT_TRUE(events.waitFor(kPVideosUploadingFinishedNotification));
    registration.reset();
    EXPECT_TRUE(overwritten->load());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(events.count(std::string(NotificationName::PNVideoIsUploaded) + ":" + ids[i]), 1);
        EXPECT_EQ(events.count(std::string(NotificationName::PNVideoUploadCanceled) + ":" + ids[i]),
                  0);
        EXPECT_EQ(events.count(std::string(NotificationName::PNVideoUploadFailed) + ":" + ids[i]),
                  0);
        EXPECT_TRUE(exists(paths[i]));
        EXPECT_TRUE(PNUploadingPersistentStorage(records).contains(ids[i]));
        EXPECT_TRUE(emulator_.storage().isComplete(ids[i] + "/imported.mp4"));
    }
    const auto copies = PNUploadingPersistentStorage::shared().damagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(platform::FileManager::defaultManager().contentsOfFile(copies[0]),
              platform::Data(noise.begin(), noise.end()));
}

// One record of the file no longer reads (a key gone): its video's MOV file is no stray, while
// the record that reads stays in use.
TEST_F(PUploadingServiceTest, ARecordThatDoesNotReadKeepsItsMediaFile) {
    auto& cache = PCacheManager::getInstance();
    const auto& files = platform::FileManager::defaultManager();
    const std::string readable = "0a1b2c3d-0000-4000-8000-000000000125";
    const std::string unreadable = "0a1b2c3d-0000-4000-8000-000000000126";
    std::vector<std::string> movs;
    platform::Array list;
    for (const std::string& id : {readable, unreadable}) {
        movs.push_back(*cache.pathForMOVVideoCache(id));
        ASSERT_TRUE(files.writeAtomically(movs.back(), platform::Data(100, 'm')).ok());
        // Still recording: the restart leaves it alone.
        PNUploadingState::Fields fields;
        fields.videoID = id;
        fields.resolutionsToUpload = {"720p"};
        auto record = PNUploadingState(fields).encode();
        if (id == unreadable)
            record.erase("isConverted");
        list.emplace_back(std::move(record));
    }
    const std::string records = PNUploadingPersistentStorage::shared().uploadingsPath();
    ASSERT_TRUE(files.createDirectory(records.substr(0, records.rfind('/')), true).ok());
    const auto bytes = platform::Json::serializeToData(platform::Dictionary{{"data", list}});
    ASSERT_TRUE(bytes && files.writeAtomically(records, *bytes).ok());

    for (int start = 0; start < 2; ++start) {
        PUploadingService::getInstance().startNonCompletedUploadingsAgain();
        for (const auto& mov : movs) EXPECT_TRUE(exists(mov)) << mov << " at start " << start;
    }
    EXPECT_TRUE(stored(readable));
    const auto copies = PNUploadingPersistentStorage::shared().damagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(files.contentsOfFile(copies[0]), bytes);
    const auto error = PNUploads::shared().recordsError();
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find(copies[0]), std::string::npos);
}

// A source cut short since it was handed over (its kept size larger) is a failure of the file
// like one that is no movie: kept in the record, so that the next start reports it at once
// rather than converting it again.
TEST_F(PUploadingServiceTest, ASourceCutShortIsKeptAsAFailureOfTheFile) {
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000127";
    const std::string mov = *PCacheManager::getInstance().pathForMOVVideoCache(id);
    ASSERT_EQ(
        platform::testing::writeClip(mov, {.width = 64, .height = 48, .fps = 10, .seconds = 0.5}),
        std::nullopt);
    PNUploadingState::Fields fields;
    fields.videoID = id;
    fields.resolutionsToUpload = {"720p"};
    fields.isRecordingComplete = true;
    fields.sourceBytes = static_cast<std::int64_t>(std::filesystem::file_size(mov)) * 2;
    PNUploadingStateManager::shared().put(std::make_shared<PNUploadingState>(fields),
                                          PNTokenObject::sharedInstance());
    ServiceEvents events;
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    const std::string failed = std::string(NotificationName::PNVideoUploadFailed) + ":" + id;
    ASSERT_TRUE(events.waitFor(failed));
    ASSERT_TRUE(testing::eventually(
        [&] { return PUploadingService::getInstance().videosInFlight().empty(); },
        std::chrono::seconds(20)));
    const auto record = stored(id);
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->conversionFailure());
    EXPECT_EQ(record->conversionFailure()->code(), platform::FileErrorCode::readCorruptFile);
    EXPECT_TRUE(exists(mov));

    // The next start says so again without converting.
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    EXPECT_TRUE(
        testing::eventually([&] { return events.count(failed) == 2; }, std::chrono::seconds(20)));
    EXPECT_FALSE(PPublishService::getInstance().isPublishingVideoID(id));
    EXPECT_TRUE(conversionOutputs().empty());
}

// Counts PNVideoUploadStarted for one video and, at its first, runs `atFirst` on the poster's
// thread. The observer shares the count rather than point into this object (see ServiceEvents).
class StartedCounter {
  public:
    explicit StartedCounter(std::string videoID, std::function<void()> atFirst = {})
        : registration_(platform::NotificationCenter::defaultCenter().addObserverForName(
              NotificationName::PNVideoUploadStarted, nullptr, nullptr,
              [count = count_, videoID = std::move(videoID),
               atFirst = std::move(atFirst)](const platform::Notification& notification) {
                  auto id = notification.userInfo.find("videoID");
                  if (id == notification.userInfo.end() || !id->second.asString() ||
                      *id->second.asString() != videoID)
                      return;
                  if (count->fetch_add(1) == 0 && atFirst)
                      atFirst();
              })) {}
    int count() const { return count_->load(); }

  private:
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
    platform::NotificationCenter::ScopedRegistration registration_;
};

// At start-up, a converted file that is gone leaves nothing to send and its record goes; one
// emptied since it was converted (its size kept) is a damaged file, and its upload says so.
TEST_F(PUploadingServiceTest, TheRestartReportsAnEmptiedConvertedFileRatherThanDroppingIt) {
    const std::string emptied = "0a1b2c3d-0000-4000-8000-000000000123";
    const std::string gone = "0a1b2c3d-0000-4000-8000-000000000124";
    convertedRecord(emptied, 0);
    platform::FileManager::defaultManager().removeItem(convertedRecord(gone, 0)).ignoreError();
    for (const auto& id : {emptied, gone})
        PNUploadingStateManager::shared().updateFields(
            id, PNTokenObject::sharedInstance(),
            [](PNUploadingState& stored) { stored.setFileBytes("720p", 1000); });
    ServiceEvents events;
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    ASSERT_TRUE(events.waitFor(std::string(NotificationName::PNVideoUploadFailed) + ":" + emptied,
                               std::chrono::seconds(20)));
    EXPECT_TRUE(stored(emptied));
    EXPECT_FALSE(stored(gone));
}

// A converted file emptied in the home after part of it was sent: neither the session's start,
// which rebuilds the local cache, nor the restart drops its record or its file; every start
// reports the damaged file, as it does one cut short, until the host removes the upload.
TEST_F(PUploadingServiceTest, AConvertedFileEmptiedAfterPartWasSentStaysAFailureOfItsFile) {
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000128";
    const std::string path = convertedRecord(id, 0);
    PNUploadingStateManager::shared().updateFields(id, PNTokenObject::sharedInstance(),
                                                   [](PNUploadingState& stored) {
                                                       stored.setFileBytes("720p", 300'000);
                                                       stored.setBytesUploaded(262'144);
                                                   });
    const std::string failed = std::string(NotificationName::PNVideoUploadFailed) + ":" + id;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ServiceEvents events;
        PNLocalVideoCache::shared().resetCache();
        EXPECT_TRUE(stored(id));
        PUploadingService::getInstance().startNonCompletedUploadingsAgain();
        ASSERT_TRUE(events.waitFor(failed, std::chrono::seconds(20)));
        ASSERT_TRUE(testing::eventually(
            [&] { return PUploadingService::getInstance().videosInFlight().empty(); },
            std::chrono::seconds(20)));
        const auto failure = PUploadingService::getInstance().lastFailure(id);
        ASSERT_TRUE(failure);
        EXPECT_TRUE(PNUploadingState::isChangedFileError(*failure)) << failure->description();
        ASSERT_TRUE(stored(id));
        EXPECT_EQ(stored(id)->bytesUploaded(), 262'144);
        EXPECT_TRUE(exists(path));
    }
}

// Two processes sharing the home start together. While this one's restart takes up the first
// video on its list, the other (a records storage of its own on the same file) takes up the
// second, finishes it and lets it go, and removes the third. This restart listed all three
// before that: it must neither report the finished one again nor keep the removed one in
// flight, so that "all uploads finished" comes.
TEST_F(PUploadingServiceTest, TheRestartSkipsWhatAnotherProcessFinishedOrRemovedAfterItsList) {
    const std::string first = "0a1b2c3d-0000-4000-8000-000000000120";
    const std::string finished = "0a1b2c3d-0000-4000-8000-000000000121";
    const std::string removed = "0a1b2c3d-0000-4000-8000-000000000122";
    for (const auto& id : {first, finished, removed}) convertedRecord(id, 1000);
    PNUploadingPersistentStorage other(PNUploadingPersistentStorage::shared().uploadingsPath());
    bool otherClaimed = false;
    ServiceEvents events;
    StartedCounter started(first, [&] {
        if (auto claim = PUploadClaim::tryVideo(finished)) {
            otherClaimed = true;
            auto record = other.uploading(finished);
            ASSERT_TRUE(record);
            record->setIsUploaded(true);
            other.put(record);
        }
        other.removeUploading(removed);
    });
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    ASSERT_EQ(started.count(), 1);
    EXPECT_TRUE(otherClaimed) << "this restart claimed a video before it came to it";
    ASSERT_TRUE(events.waitFor(std::string(NotificationName::PNVideoIsUploaded) + ":" + first));
    EXPECT_TRUE(events.waitFor(kPVideosUploadingFinishedNotification, std::chrono::seconds(20)));
    EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().empty());
    EXPECT_EQ(events.count(std::string(NotificationName::PNVideoIsUploaded) + ":" + finished), 0);
    EXPECT_FALSE(emulator_.store().get(finished));
    EXPECT_FALSE(emulator_.store().get(removed));
    EXPECT_FALSE(PUploadClaim::isVideoClaimed(finished));
    EXPECT_FALSE(PUploadClaim::isVideoClaimed(removed));
}

// A restart while this process converts its own upload leaves that upload to go on as it is:
// it is neither confirmed nor announced again.
TEST_F(PUploadingServiceTest, TheRestartLeavesThisProcesssOwnUploadAsItIs) {
    // Counted from the hand-over on, when the identifier is known.
    const std::string id = upload(recording("own.mp4", 20));
    StartedCounter started(id);
    PUploadingService::getInstance().startNonCompletedUploadingsAgain();
    EXPECT_EQ(started.count(), 0);
    EXPECT_TRUE(PUploadingService::getInstance().videosInFlight().count(id));
}

// Whoever waits for the start-up's restart (a host about to end, say) takes its count to mean
// that the restart has ended: its tidying done, its uploads under way. This restart stands
// still on the records file's lock, held by the test as by another process sharing the home,
// while it drops a record that has nothing left to send: it counts only once it has gone on.
// While the test holds that lock it neither reads the records nor runs the main queue: both
// would wait for the lock behind the restart.
TEST_F(PUploadingServiceTest, ARestartCountsOnceItHasEnded) {
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000116";
    platform::FileManager::defaultManager().removeItem(convertedRecord(id, 0, false)).ignoreError();
    ASSERT_TRUE(stored(id));
    auto started = std::make_shared<std::atomic<bool>>(false);
    platform::NotificationCenter::ScopedRegistration registration(
        platform::NotificationCenter::defaultCenter().addObserverForName(
            NotificationName::PNVideoUploadStarted, nullptr, nullptr,
            [started, id](const platform::Notification& notification) {
                if (auto video = notification.userInfo.find("videoID");
                    video != notification.userInfo.end() && video->second.asString() &&
                    *video->second.asString() == id)
                    *started = true;
            }));
    auto recordsLock =
        platform::FileLock::acquire(PNUploadingPersistentStorage::shared().uploadingsPath() +
                                    PNUploadingPersistentStorage::lockSuffix);
    ASSERT_TRUE(recordsLock);
    auto& service = PUploadingService::getInstance();
    const int restarts = service.restartCount();
    std::thread restart([&] { service.startNonCompletedUploadingsAgain(); });
    struct Joined {
        std::unique_ptr<platform::FileLock>& lock;
        std::thread& thread;
        ~Joined() {
            lock.reset();
            thread.join();
        }
    } joined{recordsLock, restart};

    EXPECT_TRUE(testing::spinUntil([&] { return started->load(); }));
    EXPECT_EQ(service.restartCount(), restarts);
    recordsLock.reset();
    EXPECT_TRUE(testing::eventually([&] { return service.restartCount() == restarts + 1; }));
    EXPECT_FALSE(stored(id));
}

// After a back-off, an upload that got somewhere before it has to back off again pauses as
// briefly as the first time, however many back-offs came before.
TEST_F(PUploadingServiceTest, AnUploadThatGotSomewhereBacksOffBrieflyAgain) {
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000109";
    constexpr int chunks = 3;
    convertedRecord(id, chunks * PDataRangeUploadingOperation::rangeSize);
    // Before each chunk, enough refusals in a row to make the operation give the lane away.
    emulator::StorageResource::Faults faults;
    faults.unavailablePerChunk = PDataRangeUploadingOperation::failuresBeforeBackOff;
    emulator_.storage().setFaults(faults);
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setCurrent(clock);
    struct Restore {
        ~Restore() { platform::Clock::setCurrent(nullptr); }
    } restore;
    auto& service = PUploadingService::getInstance();
    const auto backedOff = [&] {
        return service.videosInFlight().count(id) > 0 && service.queuedVideoCount() == 0;
    };
    ServiceEvents events;
    // Started the way the clock delivers work, so that advancing it waits for the upload.
    auto queue = platform::DispatchQueue::create("test.upload");
    clock->scheduleDelivery(clock->uptime(), [queue, id] {
        queue->async([id] { PUploadingService::getInstance().uploadVideoID(id); });
    });
    clock->advance(0.0);
    // The video is made on the backend in the first run, and a chunk stored in each later one
    // before the next refusals: every back-off follows progress.
    for (int backOff = 1; backOff <= chunks; ++backOff) {
        SCOPED_TRACE(backOff);
        ASSERT_TRUE(testing::eventually(
            [&] {
                if (backedOff())
                    return true;
                clock->advance(PDataRangeUploadingOperation::passPause);
                return false;
            },
            kConversionPatience));
        clock->advance(PUploadingService::firstRetryDelay +
                       PDataRangeUploadingOperation::passPause / 2);
        EXPECT_FALSE(backedOff()) << "still waiting after " << PUploadingService::firstRetryDelay
                                  << " s";
    }
    ASSERT_TRUE(testing::eventually(
        [&] {
            if (events.count(std::string(NotificationName::PNVideoIsUploaded) + ":" + id) > 0)
                return true;
            clock->advance(PDataRangeUploadingOperation::passPause);
            return false;
        },
        kConversionPatience));
    EXPECT_TRUE(emulator_.storage().isComplete(id + "/imported.mp4"));
    EXPECT_EQ(emulator_.storage().resentAcknowledgedBytes(), 0);
}

}  // namespace
}  // namespace pindle::legacy

namespace pindle::legacy {
namespace {

TEST(PPublishServiceTest, ISO6709LocationsOfAnyPrecisionGiveLatitudeAndLongitude) {
    struct Case {
        std::string text;
        std::optional<std::pair<double, double>> coordinate;
    };
    const Case cases[] = {
        {"+37.3318-122.0312/", std::pair{37.3318, -122.0312}},
        {"+37.3318-122.03", std::pair{37.3318, -122.03}},
        {"+48.8577+002.295/", std::pair{48.8577, 2.295}},
        {"-33.86+151.21+058.000/", std::pair{-33.86, 151.21}},  // altitude ignored
        {"+40-074/", std::pair{40.0, -74.0}},
        {"+37.3318/", std::nullopt},
        {"north, far west!!", std::nullopt},
        {"+37.3x18-122.0312/", std::nullopt},
        {"", std::nullopt},
        {"+90.0-180.0/", std::pair{90.0, -180.0}},
        // Off the globe, or no number at all: no location.
        {"+90.5+010.0/", std::nullopt},
        {"-91-010/", std::nullopt},
        {"+45.0+180.01/", std::nullopt},
        {"+45.0-999.0/", std::nullopt},
        {"+inf+010.0/", std::nullopt},
        {"+45.0-nan/", std::nullopt},
    };
    for (const Case& c : cases) {
        auto coordinate = PPublishService::coordinatedFromISO6709String(c.text);
        if (!c.coordinate) {
            EXPECT_TRUE(coordinate.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(coordinate.size(), 2u) << c.text;
        EXPECT_DOUBLE_EQ(coordinate.at("lat"), c.coordinate->first) << c.text;
        EXPECT_DOUBLE_EQ(coordinate.at("long"), c.coordinate->second) << c.text;
    }
}

}  // namespace
}  // namespace pindle::legacy

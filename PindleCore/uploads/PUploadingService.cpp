#include "PindleCore/uploads/PUploadingService.hpp"

#include <algorithm>
#include <cerrno>

#include "PindleCore/caches/PNLocalVideoCache.hpp"
#include "PindleCore/caches/PNVideoCache.hpp"
#include "PindleCore/legacy/private/PUploadsRestart.hpp"
#include "PindleCore/logging/PLog.hpp"
#include "PindleCore/model/PNNotificationNames.hpp"
#include "PindleCore/model/PNTokenObject.hpp"
#include "PindleCore/uploads/PCacheManager.hpp"
#include "PindleCore/uploads/PNUploadingStateManager.hpp"
#include "PindleCore/uploads/PNUploadingStateToPNVideoMapper.hpp"
#include "PindleCore/uploads/PPublishService.hpp"
#include "PindleCore/uploads/PUploadClaim.hpp"
#include "PindleCore/uploads/private/PUploadingShorthands.hpp"
#include "platform/app/ProcessGate.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/files/FileError.hpp"
#include "platform/files/FileManager.hpp"
#include "platform/foundation/MediaError.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/media/URLAsset.hpp"

namespace pindle::legacy {

const char* const kPVideosUploadingStartedNotification = "kPVideosUploadingStartedNotification";
const char* const kPVideosUploadingFinishedNotification = "kPVideosUploadingFinishedNotification";

namespace {

// The error kept for `videoID`, if any.
std::optional<platform::Error> errorOf(const std::map<std::string, platform::Error>& errors,
                                       const std::string& videoID) {
    const auto found = errors.find(videoID);
    if (found == errors.end())
        return std::nullopt;
    return found->second;
}

void post(const char* name, platform::Dictionary userInfo = {}) {
    platform::NotificationCenter::defaultCenter().post(name, {}, std::move(userInfo));
}

// A full disk: the media layer's disk-full error, or a file operation that failed for want of
// space or quota.
bool isDiskFull(const platform::Error& error) {
    if (error.domain() == platform::MediaError::domain)
        return error.code() == PUploadingService::diskFullErrorCode;
    const std::optional<int> posix = error.domain() == platform::POSIXError::domain
                                         ? std::optional<int>(static_cast<int>(error.code()))
                                         : platform::underlyingPOSIXCode(error);
    return posix == ENOSPC || posix == EDQUOT;
}

// A conversion that failed for what the file holds (no movie, no video in it, nothing that
// decodes), which no later attempt can change.
bool isFailureOfTheFile(const platform::Error& error) {
    // A source cut short or changed since it was handed over stays so as well.
    if (PNUploadingState::isChangedFileError(error))
        return true;
    if (error.domain() != platform::MediaError::domain)
        return false;
    switch (error.code()) {
        case platform::MediaError::decodeFailed:
        case platform::MediaError::invalidSourceMedia:
        case platform::MediaError::fileFormatNotRecognized:
        case platform::MediaError::noVideoTrack:
        case platform::MediaError::operationNotSupportedForAsset:
            return true;
        default:
            return false;
    }
}

// Why the item at `path` cannot be handed over, when it is no regular file (a folder, perhaps
// named like a movie, a symbolic link, a device) or an empty one. Taking one over would link or
// copy it whole into the media folder and then remove it from the host's place, for a
// conversion that can only fail. Nothing for a regular file with bytes in it.
std::optional<platform::Error> refusalOfNoRegularFile(const platform::FileManager& files,
                                                      const std::string& path) {
    platform::Error error;
    const auto attributes = files.attributesOfItem(path, &error);
    if (!attributes)
        return error;
    // An empty file holds no movie; taken over, the local cache would drop its video (it has
    // no bytes) before its conversion could even fail.
    if (attributes->isRegularFile() && attributes->size == 0)
        return platform::MediaError::make(
            platform::MediaError::fileFormatNotRecognized,
            path + " is empty: there is no movie in it to upload; it was left as it is");
    if (attributes->isRegularFile())
        return std::nullopt;
    const bool folder = attributes->isDirectory();
    const platform::Error cause = platform::makeFileError(folder ? EISDIR : EINVAL, path,
                                                          platform::FileAccess::reading, "upload");
    platform::Dictionary info = cause.userInfo();
    info[platform::Error::localizedDescriptionKey] =
        path + " is " +
        (folder                         ? "a folder"
         : attributes->isSymbolicLink() ? "a symbolic link"
                                        : "no regular file") +
        ", not a movie file: only a regular file can be uploaded; it was left as it is";
    return platform::Error(cause.domain(), cause.code(), std::move(info));
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A converted file that a reader can open whole: the move into place is the last step of a
// conversion, so such a file is complete.
bool isCompleteMovie(const std::optional<std::string>& path) {
    if (!path || !platform::FileManager::defaultManager().fileExists(*path))
        return false;
    auto asset = platform::URLAsset::make(platform::URL::fileURLWithPath(*path));
    return !asset->tracksWithMediaType(platform::MediaType::video).empty();
}

// PSystem's launch restarts unfinished uploads through what it reads, since it may not include
// this service; installed as the library loads, before any launch can come due.
[[maybe_unused]] const bool uploadsRestartInstalled = [] {
    PUploadsRestart::install(
        [] { PUploadingService::getInstance().startNonCompletedUploadingsAgain(); });
    return true;
}();

}  // namespace

PUploadingService& PUploadingService::getInstance() {
    static PUploadingService* service = new PUploadingService;  // never destroyed
    return *service;
}

PUploadingService::PUploadingService() : queue_(platform::OperationQueue::create("PUploading")) {
    queue_->setMaxConcurrentOperationCount(1);
}

std::shared_ptr<PNVideo> PUploadingService::uploadVideoFile(
    const std::optional<platform::URL>& fileURL, const std::optional<platform::StringSet>& tags,
    const std::optional<platform::StringDictionary>& metadata, const std::string& title,
    std::optional<platform::Error>* failure) {
    std::string videoID = platform::UUID::random().uuidString();
    std::transform(videoID.begin(), videoID.end(), videoID.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!fileURL)
        return nullptr;

    // The host's file keeps its name until a record points at the SDK's own: a crash in
    // between leaves the host's file, never nothing.
    const std::string source = fileURL->path();
    const std::optional<std::string> destination =
        PCacheManager::getInstance().pathForMOVVideoCache(videoID);
    if (!destination)
        return nullptr;
    std::shared_ptr<const platform::FileManager> handOver;
    {
        std::lock_guard lock(mutex_);
        handOver = files_;
    }
    const platform::FileManager& files =
        handOver ? *handOver : platform::FileManager::defaultManager();
    // Refused before anything is linked, copied or removed.
    if (auto refusal = refusalOfNoRegularFile(files, source)) {
        PLOG_ERROR(PLog_Uploading, "(PLog_Uploading) %s not taken over: %s", source.c_str(),
                   refusal->description().c_str());
        if (failure)
            *failure = std::move(refusal);
        return nullptr;
    }
    // Claimed before its file enters the media folder, so that no other process sharing this
    // home takes the file for one a crash left behind. Nobody carries a new identifier, but
    // another process's tidying may hold its claim file for a moment: that is waited out.
    if (!hold(videoID, PUploadClaim::waitForVideo(videoID))) {
        PLOG_ERROR(PLog_Uploading,
                   "(PLog_Uploading) %s not taken over: the claim of video %s "
                   "stayed held",
                   source.c_str(), videoID.c_str());
        platform::Error unclaimed(platform::CocoaError::domain, platform::FileErrorCode::locking,
                                  {{platform::Error::localizedDescriptionKey,
                                    "the upload could not be claimed: another process "
                                    "sharing the application home holds its claim"}});
        post(NotificationName::PNVideoUploadFailed, {{"error", unclaimed}});
        if (failure)
            *failure = std::move(unclaimed);
        return nullptr;
    }
    // The claim goes with the video's landing; a video that never took off lets it go here.
    struct ReleasedUnlessInFlight {
        PUploadingService& service;
        const std::string& videoID;
        ~ReleasedUnlessInFlight() {
            if (!service.isInFlight(videoID))
                service.release(videoID);
        }
    } releasedUnlessInFlight{*this, videoID};
    const bool deletable = files.isWritableFile(parentOf(source));
    // The folder is made first, so that a home that cannot take it says so rather than the
    // link blaming the host's file.
    std::optional<platform::Error> error = files.createDirectory(parentOf(*destination), true);
    if (!error)
        error =
            deletable ? files.linkItem(source, *destination) : files.copyItem(source, *destination);
    // The host's path may have become a folder since it was looked at: what was made of it here
    // goes again, and the host's item stays.
    if (!error && (error = refusalOfNoRegularFile(files, *destination)))
        files.removeItem(*destination).ignoreError();
    if (error) {
        PLOG_ERROR(PLog_Uploading, "(PLog_Uploading) %s cannot be taken over: %s", source.c_str(),
                   error->description().c_str());
        if (isDiskFull(*error))
            post(NotificationName::PNVideoUploadFailed, {{"error", *error}});
        if (failure)
            *failure = std::move(error);
        return nullptr;
    }
    platform::ProcessGate::reach("upload.handedOver");
    // In flight from here on, so that a conversion that fails at once lands it for good.
    takeOff(videoID);
    std::shared_ptr<PPublishServiceContext> context = publish(videoID, tags, metadata, title);
    if (!context)
        land(videoID);
    confirm(videoID, false);
    platform::ProcessGate::reach("upload.confirmed");
    if (context && !manager().hasUploading(videoID, token())) {
        // No record names the SDK's file (it could not be written: a full home, say), so the
        // next start would take that file for a stray: the host's file keeps its name, the
        // SDK's copy goes, and the hand-over fails with the write's error.
        // The write's error when there was one, else the conversion's, which may have ended
        // the video meanwhile.
        platform::Error unrecorded =
            manager().recordsWriteError().value_or(lastFailure(videoID).value_or(platform::Error(
                platform::CocoaError::domain, platform::FileErrorCode::writeUnknown,
                {{platform::Error::localizedDescriptionKey,
                  "the upload record of video " + videoID + " could not be written"}})));
        PLOG_ERROR(PLog_Uploading, "(PLog_Uploading) %s not taken over: %s", source.c_str(),
                   unrecorded.description().c_str());
        PPublishService::getInstance().cancelPublishingVideoID(videoID);
        removeUploadingVideoID(videoID);
        files.removeItem(*destination).ignoreError();
        land(videoID);
        if (failure)
            *failure = std::move(unrecorded);
        return nullptr;
    }
    if (deletable)
        files.removeItem(source).ignoreError();
    return context ? context->video() : nullptr;
}

void PUploadingService::setFileManager(std::shared_ptr<const platform::FileManager> files) {
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
}

bool PUploadingService::hold(const std::string& videoID, std::unique_ptr<PUploadClaim> claim) {
    if (!claim)
        return false;
    std::lock_guard lock(mutex_);
    claims_[videoID] = std::move(claim);
    return true;
}

void PUploadingService::release(const std::string& videoID) {
    std::unique_ptr<PUploadClaim> claim;
    {
        std::lock_guard lock(mutex_);
        auto found = claims_.find(videoID);
        if (found == claims_.end())
            return;
        claim = std::move(found->second);
        claims_.erase(found);
    }
    // Dropped here, outside the mutex: letting it go removes its file.
}

bool PUploadingService::holds(const std::string& videoID) const {
    std::lock_guard lock(mutex_);
    return claims_.count(videoID) > 0;
}

bool PUploadingService::isInFlight(const std::string& videoID) const {
    std::lock_guard lock(mutex_);
    return inFlight_.count(videoID) > 0;
}

bool PUploadingService::carriedByAnotherProcess(const std::string& videoID) const {
    return !holds(videoID) && PUploadClaim::isVideoClaimed(videoID);
}

void PUploadingService::postStarted(const PNUploadingState& record) {
    const std::int64_t total = record.totalBytesToUpload();
    // Nothing to send yet (not converted) counts as no progress, not as a division by zero.
    const double progress =
        total > 0 ? static_cast<float>(record.bytesUploaded()) / static_cast<float>(total) : 0.0;
    post(NotificationName::PNVideoUploadStarted,
         {{"videoID", record.videoID()}, {"progress", progress}});
}

void PUploadingService::takeOff(const std::string& videoID) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = inFlight_.empty();
        inFlight_.insert(videoID);
        failures_.erase(videoID);
    }
    if (first)
        post(kPVideosUploadingStartedNotification);
}

void PUploadingService::land(const std::string& videoID, const char* endedAs) {
    bool wasInFlight = false;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        wasInFlight = inFlight_.erase(videoID) > 0;
        last = wasInFlight && inFlight_.empty();
        deferrals_.erase(videoID);
        setbacks_.erase(videoID);
        pendingRetries_.erase(videoID);
    }
    if (wasInFlight && endedAs)
        post(endedAs, {{"videoID", videoID}});
    // Its end has been reported: what is left of the video is for any process to tidy.
    release(videoID);
    if (last)
        post(kPVideosUploadingFinishedNotification);
}

void PUploadingService::postFailure(const std::string& videoID, const platform::Error& error) {
    {
        std::lock_guard lock(mutex_);
        failures_.insert_or_assign(videoID, error);
    }
    post(NotificationName::PNVideoUploadFailed, {{"videoID", videoID}, {"error", error}});
}

std::optional<platform::Error> PUploadingService::lastFailure(const std::string& videoID) const {
    std::lock_guard lock(mutex_);
    return errorOf(failures_, videoID);
}

std::optional<platform::Error> PUploadingService::lastSetback(const std::string& videoID) const {
    std::lock_guard lock(mutex_);
    return errorOf(setbacks_, videoID);
}

std::set<std::string> PUploadingService::videosInFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

void PUploadingService::confirmUploadingVideoID(const std::string& videoID) {
    confirm(videoID, true);
}

void PUploadingService::confirm(const std::string& videoID, bool takingOff) {
    manager().confirmRecording(videoID, token());
    PNUploadingStatePtr record = manager().uploading(videoID, token());
    // One whose conversion has failed already has landed, and said so.
    if (record && record->conversionFailure())
        record.reset();
    if (record) {
        if (PNVideoPtr video = PNUploadingStateToPNVideoMapper::videoObject(*record, token())) {
            PNLocalVideoCache::shared().put(video, token());
            PNVideoCache::shared().putVideoToCache(video);
        }
        if (takingOff)
            takeOff(videoID);
    }
    PLOG_INFO(PLog_TSUO, "PLog_TSUO video is confirmed %s", videoID.c_str());
    if (record)
        postStarted(*record);
}

std::shared_ptr<PDataRangeUploadingOperation> PUploadingService::createOperationForVideoID(
    const std::string& videoID) {
    return std::make_shared<PDataRangeUploadingOperation>(videoID);
}

void PUploadingService::forget(const std::string& videoID,
                               const PDataRangeUploadingOperation* operation) {
    std::lock_guard lock(mutex_);
    auto found = operationTable_.find(videoID);
    if (found != operationTable_.end() && found->second.get() == operation)
        operationTable_.erase(found);
}

double PUploadingService::retryDelay(int deferrals) {
    double delay = firstRetryDelay;
    for (int i = 1; i < deferrals && delay < maxRetryDelay; ++i) delay *= 2;
    return std::min(delay, maxRetryDelay);
}

void PUploadingService::scheduleRetry(const std::string& videoID, bool gotFurther) {
    double delay = 0;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        int& deferrals = deferrals_[videoID];
        // An upload that got somewhere before this back-off is past the outage that the
        // earlier ones waited for: its pauses start short again.
        if (gotFurther)
            deferrals = 0;
        delay = retryDelay(++deferrals);
        ticket = nextRetryTicket_++;
        pendingRetries_[videoID] = ticket;
    }
    PLOG_INFO(PLog_Uploading, "(PLog_Uploading) Upload video %s tried again in %.0f s",
              videoID.c_str(), delay);
    platform::DispatchQueue::global()->asyncAfter(delay, [this, videoID, ticket] {
        {
            std::lock_guard lock(mutex_);
            auto pending = pendingRetries_.find(videoID);
            if (pending == pendingRetries_.end() || pending->second != ticket)
                return;
            pendingRetries_.erase(pending);
        }
        uploadVideoID(videoID);
    });
}

void PUploadingService::uploadVideoID(const std::string& videoID) {
    PNUploadingStatePtr record = manager().uploading(videoID, token());
    if (!record) {
        // Removed meanwhile (by another process sharing the home, say) while it waited for its
        // turn: its upload ends here, unless an operation or the conversion still runs, which
        // reports that end itself.
        bool queued = false;
        {
            std::lock_guard lock(mutex_);
            queued = operationTable_.count(videoID) > 0;
        }
        if (!queued && !PPublishService::getInstance().isPublishingVideoID(videoID))
            land(videoID, NotificationName::PNVideoUploadCanceled);
        return;
    }
    if (!record->isConverted())
        return;
    std::shared_ptr<PDataRangeUploadingOperation> operation;
    {
        std::lock_guard lock(mutex_);
        // A second request for a video joins the upload that is queued or running.
        if (operationTable_.count(videoID))
            return;
        pendingRetries_.erase(videoID);
        operation = createOperationForVideoID(videoID);
        operationTable_[videoID] = operation;
    }
    takeOff(videoID);
    PLOG_INFO(PLog_Uploading, "(PLog_Uploading) Upload video %s started", videoID.c_str());
    const PDataRangeUploadingOperation* key = operation.get();
    operation->setUploadCompletionBlock([this, videoID, key](
                                            const std::shared_ptr<PNVideo>&, bool cancelled,
                                            const std::optional<platform::Error>& error) {
        forget(videoID, key);
        if (cancelled) {
            PLOG_INFO(PLog_Uploading, "(PLog_Uploading) Upload video %s cancelled",
                      videoID.c_str());
            post(NotificationName::PNVideoUploadCanceled, {{"videoID", videoID}});
        } else if (!error) {
            PLOG_INFO(PLog_Uploading, "(PLog_Uploading) Upload video %s success", videoID.c_str());
            post(NotificationName::PNVideoIsUploaded, {{"videoID", videoID}});
        } else {
            PLOG_ERROR(PLog_Uploading, "(PLog_Uploading) Upload video %s failed with error %s",
                       videoID.c_str(), error->description().c_str());
            postFailure(videoID, *error);
        }
        land(videoID);
    });
    operation->setDeferralBlock(
        [this, videoID, key](const platform::Error& cause, bool gotFurther) {
            {
                std::lock_guard lock(mutex_);
                setbacks_.insert_or_assign(videoID, cause);
            }
            forget(videoID, key);
            scheduleRetry(videoID, gotFurther);
        });
    queue_->addOperation(operation);
    PLOG_INFO(PLog_Uploading, "PLog_Uploading queued upload for %s", videoID.c_str());
}

void PUploadingService::removeUploadingVideoID(const std::string& videoID) {
    manager().removeUploading(videoID, token());
    PNLocalVideoCache::shared().remove(videoID);
}

void PUploadingService::cancelUploadingVideoID(const std::string& videoID) {
    PPublishService::getInstance().cancelPublishingVideoID(videoID);
    removeUploadingVideoID(videoID);
    std::shared_ptr<PDataRangeUploadingOperation> operation;
    {
        std::lock_guard lock(mutex_);
        auto found = operationTable_.find(videoID);
        if (found != operationTable_.end())
            operation = found->second;
    }
    if (operation) {
        // Its completion posts the cancellation and lands the video.
        operation->cancel();
    } else {
        land(videoID, NotificationName::PNVideoUploadCanceled);
    }
}

std::shared_ptr<PPublishServiceContext> PUploadingService::publish(
    const std::string& videoID, const std::optional<platform::StringSet>& tags,
    const std::optional<platform::StringDictionary>& metadata, const std::string& title) {
    return PPublishService::getInstance().publishVideoID(
        videoID, tags, metadata,
        [this, videoID](const std::shared_ptr<PPublishServiceContext>&, bool cancelled,
                        const std::optional<platform::Error>& failure) {
            if (!failure && !cancelled)
                return;
            if (failure && !cancelled) {
                PLOG_ERROR(PLog_Uploading,
                           "(PLog_Uploading) Upload video %s failed: it cannot be converted: %s",
                           videoID.c_str(), failure->description().c_str());
                // A file that is no movie (or was cut short) stays so: its record keeps the
                // failure, so that it is reported at once, not converted again, until the host
                // removes it. A full disk
                // or a file that could not be moved may clear by the next start.
                if (isFailureOfTheFile(*failure))
                    manager().updateFields(videoID, token(), [&](PNUploadingState& record) {
                        record.setIsRecordingComplete(true);
                        record.setConversionFailure(*failure);
                    });
                // Said once, however many publishes of the video share the conversion.
                if (isInFlight(videoID))
                    postFailure(videoID, *failure);
            }
            manager().cancelUploading(videoID, token());
            // A conversion cancelled by this process's host has landed the video already; one
            // whose record went meanwhile (removed by another process sharing the home) ends
            // here, as a removed record does in an operation.
            land(videoID, cancelled ? NotificationName::PNVideoUploadCanceled : nullptr);
        },
        title);
}

void PUploadingService::removeStrayFiles() {
    PUploadClaim::removeStaleClaims();
    const platform::FileManager& files = platform::FileManager::defaultManager();
    PCacheManager& cache = PCacheManager::getInstance();
    PPublishService& publishing = PPublishService::getInstance();
    // Whatever is left of a video is removed only under its claim, so never while the process
    // that carries it (this one or another sharing the home) lives.
    const std::string outputs = cache.conversionDirectoryPath();
    for (const std::string& name :
         files.contentsOfDirectory(outputs).value_or(std::vector<std::string>{})) {
        const std::string videoID = name.substr(0, name.rfind('.'));
        if (publishing.isPublishingVideoID(videoID))
            continue;
        if (auto claim = PUploadClaim::tryVideo(videoID))
            files.removeItem(outputs + "/" + name).ignoreError();
    }
    // A host's file linked in just before a crash, with no record made for it yet. While the
    // records cannot be read, a file no record names may be one of theirs: it stays.
    if (const auto unreadable = manager().recordsError()) {
        PLOG_ERROR(PLog_Uploading, "PLog_Uploading media files without a record kept: %s",
                   unreadable->localizedDescription().c_str());
        return;
    }
    const std::string folder = cache.cacheVideoDirectoryPath();
    for (const std::string& name :
         files.contentsOfDirectory(folder).value_or(std::vector<std::string>{})) {
        if (!name.ends_with(".mov"))
            continue;
        const std::string videoID = name.substr(0, name.size() - 4);
        if (holds(videoID) || publishing.isPublishingVideoID(videoID))
            continue;
        auto claim = PUploadClaim::tryVideo(videoID);
        if (claim && !manager().hasUploading(videoID, token()))
            files.removeItem(folder + "/" + name).ignoreError();
    }
}

void PUploadingService::startNonCompletedUploadingsAgain() {
    // A records file that cannot be read is kept, not written over by the first change.
    manager().setAsideDamagedRecords(token());
    removeStrayFiles();
    PPublishService& publishing = PPublishService::getInstance();
    // The list says only where to look. Another process may finish or remove a video after the
    // list was read and let its claim go before this one takes it, so each video is taken up
    // from its record as it stands once claimed.
    for (const PNUploadingStatePtr& listed : manager().recorderedNonUploaded(token())) {
        const std::string& videoID = listed->videoID();
        if (holds(videoID)) {
            // This process's own upload, handed over or taken up before, is under way already
            // (converting, queued, or waiting to be tried again, which it may do now). It is
            // neither confirmed nor announced a second time.
            if (isInFlight(videoID) && !publishing.isPublishingVideoID(videoID))
                uploadVideoID(videoID);
            continue;
        }
        // Another live process's uploads are that process's to finish.
        if (!hold(videoID, PUploadClaim::tryVideo(videoID)))
            continue;
        PNUploadingStatePtr record = manager().uploading(videoID, token());
        if (!record || record->isUploaded() || !record->isRecordingComplete()) {
            release(videoID);
            continue;
        }
        takeOff(videoID);
        if (const auto& failure = record->conversionFailure(); failure && !record->isConverted()) {
            // Its file was found to be no movie: said again at once, and left for the host to
            // remove.
            postFailure(videoID, *failure);
            manager().cancelUploading(videoID, token());
            land(videoID);
            continue;
        }
        postStarted(*record);
        restart(*record);
    }
    // Counted only now: whoever waits for the restart (a host about to end, say) must find
    // its tidying done and its uploads under way, not merely begun.
    ++restarts_;
}

void PUploadingService::restart(const PNUploadingState& record) {
    const std::string& videoID = record.videoID();
    const platform::FileManager& files = platform::FileManager::defaultManager();
    PCacheManager& cache = PCacheManager::getInstance();
    if (record.isConverted()) {
        // The converted file stands for the source now; a crash may have kept it.
        if (auto mov = cache.pathForMOVVideoCache(videoID); mov && files.fileExists(*mov))
            files.removeItem(*mov).ignoreError();
        // Nothing to send is a video whose files are gone; one emptied since it was converted
        // is a damaged file, which its upload reports.
        const auto emptied = [&](const std::string& resolution) {
            const auto path = cache.pathForVideoCache(videoID, resolution);
            return record.expectedBytes(resolution).value_or(0) > 0 && path &&
                   files.fileExists(*path);
        };
        const auto& resolutions = record.resolutionsToUpload();
        if (record.totalBytesToUpload() < 1 &&
            std::none_of(resolutions.begin(), resolutions.end(), emptied)) {
            removeUploadingVideoID(videoID);
            land(videoID);
        } else {
            uploadVideoID(videoID);
        }
    } else if (auto mov = cache.pathForMOVVideoCache(videoID); mov && files.fileExists(*mov)) {
        publish(videoID, record.tags(), record.metadata(), record.title());
        confirm(videoID, false);
    } else if (isCompleteMovie(cache.pathForVideoCache(videoID, "720p"))) {
        // Converted and moved into place, but stopped before the record said so.
        const auto converted = cache.pathForVideoCache(videoID, "720p");
        const auto version = files.versionOfItem(*converted);
        manager().updateFields(videoID, token(), [&](PNUploadingState& stored) {
            stored.setIsConverted(true);
            if (version) {
                stored.setFileBytes("720p", version->size);
                stored.setFileStamp("720p", PNUploadingState::FileStamp::of(*version));
            }
        });
        uploadVideoID(videoID);
    } else {
        removeUploadingVideoID(videoID);
        land(videoID);
    }
}

std::size_t PUploadingService::queuedVideoCount() const {
    return queue_->operationCount();
}

}  // namespace pindle::legacy

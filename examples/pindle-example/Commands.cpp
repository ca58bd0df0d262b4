#include "examples/pindle-example/Commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "PindleCore/api/PNAPIConstants.hpp"
#include "PindleCore/api/PNSession.hpp"
#include "PindleCore/capture/PCaptureSession.hpp"
#include "PindleCore/library/PNVideoImporter.hpp"
#include "PindleCore/model/PNBackendDate.hpp"
#include "PindleCore/model/PNError.hpp"
#include "PindleCore/model/PNNotificationNames.hpp"
#include "PindleCore/uploads/PCacheManager.hpp"
#include "PindleCore/uploads/PNUploadingStateManager.hpp"
#include "PindleCore/uploads/PNUploads.hpp"
#include "PindleCore/uploads/PUploadingService.hpp"
#include "PindleCore/uploads/PVideoConverter.hpp"
#include "examples/pindle-example/DeviceChoice.hpp"
#include "examples/pindle-example/Interruption.hpp"
#include "examples/pindle-example/MicrophoneWatch.hpp"
#include "examples/pindle-example/RecordWindow.hpp"
#include "platform/capture/CaptureConnection.hpp"
#include "platform/capture/CaptureHardware.hpp"
#include "platform/capture/CaptureSession.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "platform/files/AppContainer.hpp"
#include "platform/files/FileManager.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Status.hpp"
#include "platform/foundation/UUID.hpp"
#include "platform/media/MediaWriter.hpp"
#include "platform/net/NetworkReachabilitySource.hpp"
#include "platform/net/reachability/ScriptedReachabilitySource.hpp"
#include "platform/photos/PhotoLibrary.hpp"

namespace pindle::example {

namespace {

// How often resume looks whether the launch's restart of unfinished uploads has run.
constexpr auto restartPoll = std::chrono::milliseconds(50);
// Interrupted, the program ends within Interruption::graceSeconds of the signal. The
// recording's stop has this long to finish its files (a file whose ordinary movie is not made
// by then is kept as the fragmented movie it was written as), and the command this long to
// say what is on disk, whether the stop has answered or not.
constexpr double hurriedStopSeconds = Interruption::graceSeconds * 0.5;
constexpr double hurriedSummarySeconds = Interruption::graceSeconds * 0.8;

// Enough of a media file to recognise its container.
constexpr std::size_t signatureBytes = 16;

std::chrono::milliseconds timeoutOf(const CommandLine& line) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(line.timeoutSeconds * 1000));
}

bool isLoopback(const std::string& gateway) {
    return gateway.starts_with("127.") || gateway.starts_with("localhost") ||
           gateway.starts_with("[::1]");
}

// An upload record as one JSON object; one whose file could not be converted, or was changed
// since it was made, says why, and how to remove it.
Json recordJson(const PNUploadingState& record) {
    Json line = {{"videoID", record.videoID()},
                 {"title", record.title()},
                 {"bytesUploaded", record.bytesUploaded()},
                 {"totalBytes", record.totalBytesToUpload()},
                 {"isRecordingComplete", record.isRecordingComplete()},
                 {"isConverted", record.isConverted()},
                 {"isSynced", record.isSynced()},
                 {"isUploaded", record.isUploaded()},
                 {"hasSession", record.urlToUpload().has_value()}};
    if (const auto& failure = record.conversionFailure()) {
        line["conversionFailure"] = JsonLines::error(*failure);
        line["remove"] = "cancel-upload " + record.videoID();
    } else if (const auto changed = record.changedFile()) {
        // Emptied or cut short since it was made: its upload can only fail.
        line["fileError"] = JsonLines::error(*changed);
        line["remove"] = "cancel-upload " + record.videoID();
    }
    return line;
}

// Every stored upload record; the plain lists need no token.
std::vector<PNUploadingStatePtr> allRecords() {
    auto records = PNUploadingStateManager::shared().recordered();
    auto unfinished = PNUploadingStateManager::shared().nonRecordered();
    records.insert(records.end(), unfinished.begin(), unfinished.end());
    return records;
}

// What every stored record says of its upload's progress, as one text that changes whenever
// one of them moves.
std::string progressOfAllRecords() {
    std::string text;
    for (const auto& record : allRecords()) {
        text += record->videoID() + ":" + std::to_string(record->bytesUploaded()) + ":" +
                std::to_string(record->resolutionsUploaded().size()) +
                (record->isConverted() ? "c" : "") + (record->isSynced() ? "s" : "") +
                (record->isUploaded() ? "u" : "") + ";";
    }
    return text;
}

// The record allRecords() would list first for `videoID`. Asked once a range while an upload
// runs, so the unfinished recordings are read only when the finished ones lack it.
PNUploadingStatePtr recordOf(const std::string& videoID) {
    const auto find = [&](std::vector<PNUploadingStatePtr> records) -> PNUploadingStatePtr {
        for (auto& record : records)
            if (record->videoID() == videoID)
                return std::move(record);
        return nullptr;
    };
    const auto& manager = PNUploadingStateManager::shared();
    if (auto record = find(manager.recordered()))
        return record;
    return find(manager.nonRecordered());
}

platform::Error cannotWrite(const std::string& path) {
    return platform::Error(platform::CocoaError::domain, platform::CocoaError::fileWriteUnknown,
                           {{platform::Error::localizedDescriptionKey, "cannot write " + path}});
}

// "30 s", "0.5 s": seconds as a person writes them.
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g s", seconds);
    return text;
}

bool isURL(const std::string& text) {
    return text.starts_with("http://") || text.starts_with("https://");
}

platform::Error failure(const std::string& text) {
    return platform::Error(PNError::platformErrorDomain, PNError::unknown,
                           {{platform::Error::localizedDescriptionKey, text}});
}

// Waits for `done` at most `seconds`; false when that passes, or the program is interrupted,
// first.
bool waitFor(platform::DispatchSemaphore& done, double seconds) {
    constexpr double interruptionCheck = 0.05;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!Interruption::requested()) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        if (done.wait(platform::DispatchTime::after(std::min(left, interruptionCheck))))
            return true;
    }
    return false;
}

}  // namespace

Commands::Commands(CommandLine line, JsonLines& out, PlayRunner play)
    : line_(std::move(line)), out_(out), client_(timeoutOf(line_)), play_(play) {}

int Commands::run() {
    if (line_.command == "devices") {
        if (const platform::Status listed = DeviceChoice::list(out_); !listed.ok())
            return printFailure(listed.error());
        out_.print(summary(true));
        return Interruption::requested() ? failed : succeeded;
    }
    // The commands that run the main loop (a player, a window) make this thread the main
    // thread before anything can send work to the main queue: the session's start does, and
    // would otherwise bind the main queue to a thread of its own.
    if ((line_.command == "play" || line_.window) && !platform::MainThread::adoptCurrentThread() &&
        !platform::MainThread::isMainThread())
        return printFailure(failure("the main queue runs on another thread"));
    if (line_.command == "record" && !line_.uploadRecording)
        return record();
    if (line_.gateway)
        PNAPIConstants::setGateway(*line_.gateway, !line_.local);
    // A backend on this machine is always within reach, whatever the machine's own network
    // says; the SDK waits for the network before it uploads.
    if (isLoopback(PNAPIConstants::gatewayHost())) {
        platform::NetworkReachabilitySource::setCurrent(
            std::make_shared<platform::ScriptedReachabilitySource>(
                platform::NetworkReachabilityFlag::reachable));
    } else if (line_.local)
        PNAPIConstants::setGateway(PNAPIConstants::gatewayHost(), false);

    auto started = line_.sessionToken ? client_.adoptSession(*line_.sessionToken)
                                      : client_.startSession(*line_.apiToken, *line_.identity);
    if (!started.ok()) {
        Json failure = summary(false);
        failure["stage"] = "session";
        failure["error"] = JsonLines::error(*started.error);
        out_.print(failure);
        return failed;
    }
    started_ = std::move(started.value);

    using Command = int (Commands::*)();
    static const std::map<std::string, Command> commands = {
        {"session", &Commands::session},
        {"get", &Commands::get},
        {"list", &Commands::list},
        {"by-tags", &Commands::byTags},
        {"by-identity", &Commands::byIdentity},
        {"by-ids", &Commands::byIds},
        {"count", &Commands::count},
        {"delete", &Commands::remove},
        {"sync", &Commands::sync},
        {"download", &Commands::download},
        {"upload", &Commands::upload},
        {"import", &Commands::importToLibrary},
        {"resume", &Commands::resume},
        {"uploads", &Commands::uploads},
        {"cancel-upload", &Commands::cancelUpload},
        {"play", &Commands::play},
        {"record", &Commands::record},
    };
    auto command = commands.find(line_.command);
    if (command == commands.end())
        return printFailure(PNError(PNError::unknown).toPlatformError());
    return (this->*command->second)();
}

Json Commands::summary(bool ok) const {
    Json line = {{"command", line_.command}, {"ok", ok && !Interruption::requested()}};
    if (Interruption::requested()) {
        line["interrupted"] = Interruption::signalName();
        line["error"] = JsonLines::error(Interruption::error());
    }
    return line;
}

int Commands::printFailure(const platform::Error& error) {
    Json line = summary(false);
    // Interrupted, the failure is most likely the interruption's doing: summary() says so.
    if (!Interruption::requested())
        line["error"] = JsonLines::error(error);
    out_.print(line);
    return failed;
}

int Commands::session() {
    const auto& session = PNSession::current();
    Json line = summary(true);
    line["state"] = JsonLines::stateName(started_.state);
    line["gateway"] = PNAPIConstants::apiProtocol() + "://" + PNAPIConstants::apiRoot();
    line["identity"] = session->identity();
    if (auto appID = session->appID())
        line["appID"] = *appID;
    if (auto expiresAt = session->expiresAt())
        line["expiresAt"] = JsonLines::date(*expiresAt);
    if (auto token = session->sessionToken())
        line["sessionToken"] = *token;
    out_.print(line);
    return succeeded;
}

int Commands::get() {
    auto result = client_.video(line_.operands[0]);
    if (!result.ok())
        return printFailure(*result.error);
    Json line = summary(true);
    line["video"] = JsonLines::video(*result.value);
    out_.print(line);
    return succeeded;
}

int Commands::printVideos(const BlockingClient::Result<std::shared_ptr<PNVideosResponse>>& result) {
    if (!result.ok())
        return printFailure(*result.error);
    out_.printVideos(result.value->videos());
    Json line = summary(true);
    line["count"] = result.value->videos().size();
    line["totalCount"] = result.value->totalCount();
    out_.print(line);
    return succeeded;
}

int Commands::list() {
    PNVideoFilter filter(line_.metadata, line_.tags, line_.title.value_or(""),
                         line_.owner.value_or(""));
    filter.page = line_.page;
    filter.limit = line_.perPage;
    return printVideos(client_.videosByFilter(filter, line_.sortOrder));
}

int Commands::byTags() {
    return printVideos(client_.videosByTags(line_.tags, line_.metadata, line_.page, line_.perPage,
                                            line_.sortOrder));
}

int Commands::byIdentity() {
    return printVideos(
        client_.videosByIdentity(line_.operands[0], line_.page, line_.perPage, line_.sortOrder));
}

int Commands::byIds() {
    return printVideos(client_.videosByIds(line_.operands));
}

int Commands::count() {
    auto result = client_.count(line_.tags, line_.metadata);
    if (!result.ok())
        return printFailure(*result.error);
    Json line = summary(true);
    line["count"] = result.value;
    out_.print(line);
    return succeeded;
}

int Commands::remove() {
    auto result = client_.deleteVideo(line_.operands[0]);
    if (!result.ok())
        return printFailure(*result.error);
    Json line = summary(true);
    line["id"] = line_.operands[0];
    out_.print(line);
    return succeeded;
}

int Commands::sync() {
    auto since = CommandLine::date(line_.operands[0]);
    if (!since)  // CommandLine::parse() refuses such a date; a hand-made line may not
        return printFailure(PNError(PNError::unknown).toPlatformError());
    auto result = client_.sync(*since, line_.tags, line_.metadata);
    if (!result.ok())
        return printFailure(*result.error);
    Json line = summary(true);
    line["since"] = JsonLines::date(*since);
    // Each list as the backend gives it: the identifiers of the videos, in reply order.
    const auto entries = [](const std::vector<std::string>& ids) {
        Json list = Json::array();
        for (const std::string& id : ids) list.push_back(Json{{"id", id}});
        return list;
    };
    Json changes = Json::object();
    if (result.value) {
        changes["created"] = entries(result.value->created());
        changes["updated"] = entries(result.value->updated());
        changes["deleted"] = entries(result.value->deleted());
    }
    line["changes"] = changes;
    out_.print(line);
    return succeeded;
}

int Commands::download() {
    const std::string& target = line_.operands[0];
    std::optional<platform::URL> url;
    if (isURL(target)) {
        url = platform::URL::fromString(target);
    } else {
        auto video = client_.video(target);
        if (!video.ok())
            return printFailure(*video.error);
        url = video.value->mp4URL(line_.resolution);
    }
    if (!url)
        return printFailure(PNError(PNError::noPlayableURL).toPlatformError());

    // The body goes straight to the file as it arrives, so memory stays bounded by one chunk
    // whatever the length asked for.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    if (line_.outputFile) {
        file.reset(std::fopen(line_.outputFile->c_str(), "wb"));
        if (!file)
            return printFailure(cannotWrite(*line_.outputFile));
        // Chunks are large: unbuffered, each is one write instead of a buffer's worth and the
        // rest.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    }
    bool writeFailed = false;  // only touched on the delegate queue, read after the completion
    BlockingClient::ChunkSink sink;
    if (file) {
        sink = [&file, &writeFailed](const platform::Data& chunk) {
            if (!writeFailed && !chunk.empty() &&
                std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size())
                writeFailed = true;
        };
    }
    auto result = client_.download(*url, {line_.offset, line_.length}, std::move(sink));
    if (!result.ok())
        return printFailure(*result.error);
    if (file && (writeFailed || std::fclose(file.release()) != 0))
        return printFailure(cannotWrite(*line_.outputFile));
    Json line = summary(true);
    line["url"] = url->absoluteString();
    line["offset"] = line_.offset;
    line["bytes"] = result.value.received;
    line["totalSize"] = result.value.totalSize;
    line["head"] = JsonLines::hexPrefix(result.value.head, signatureBytes);
    if (line_.outputFile)
        line["output"] = *line_.outputFile;
    out_.print(line);
    return succeeded;
}

int Commands::upload() {
    return uploadFile(line_.operands[0], "upload");
}

int Commands::importToLibrary() {
    const std::string path = line_.operands[0];
    const std::string source =
        path.starts_with("/") ? path : std::filesystem::absolute(path).string();
    // The photo library of this home; a first run asks for access, and the host's user
    // allows it (the scripted answer).
    auto& library = platform::PhotoLibrary::shared();
    library.setRoot(platform::AppContainer::home() + "/Device/PhotoLibrary");
    const auto before = library.assets(platform::PhotoAsset::MediaType::video).size();

    PNVideoImporter importer;
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    auto answer = std::make_shared<std::pair<bool, std::optional<platform::Error>>>();
    importer.putToCameraRoll(platform::URL::fileURLWithPath(source),
                             [done, answer](bool success, std::optional<platform::Error> error) {
                                 *answer = {success, std::move(error)};
                                 done->signal();
                             });
    if (!waitFor(*done, line_.timeoutSeconds))
        return printFailure(PNError(PNError::unknown).toPlatformError());
    if (!answer->first) {
        return printFailure(answer->second.value_or(platform::Error(
            platform::PhotoLibrary::errorDomain, platform::PhotoLibrary::accessDenied,
            {{platform::Error::localizedDescriptionKey, "the photo library refused the movie"}})));
    }
    const auto videos = library.assets(platform::PhotoAsset::MediaType::video);
    if (videos.size() <= before)
        return printFailure(PNError(PNError::unknown).toPlatformError());
    const auto& asset = videos.back();
    out_.print({{"command", "import"},
                {"libraryAsset", asset->localIdentifier()},
                {"referenceURL", asset->referenceURL().absoluteString()}});

    // The upload road takes its file over, so it gets a copy: the library keeps its own.
    const std::string copy = platform::AppContainer::temporaryDirectory() + "/" +
                             platform::UUID::random().uuidString() + ".mov";
    if (platform::Status failure =
            platform::FileManager::defaultManager().copyItem(asset->path(), copy);
        !failure.ok())
        return printFailure(failure.error());
    return uploadFile(copy, "import");
}

int Commands::uploadFile(const std::string& path, const char* command) {
    const platform::URL file = platform::URL::fileURLWithPath(
        path.starts_with("/") ? path : std::filesystem::absolute(path).string());
    const auto tags = line_.tags.empty() ? std::nullopt : std::optional(line_.tags);
    const auto metadata = line_.metadata.empty() ? std::nullopt : std::optional(line_.metadata);
    std::optional<platform::Error> refusal;
    std::string videoID;
    if (file.pathExtension() == "mov") {
        // A library movie takes the recording's road: the SDK converts it to MP4 itself.
        if (auto video = legacy::PUploadingService::getInstance().uploadVideoFile(
                file, tags, metadata, line_.title.value_or(""), &refusal))
            videoID = video->videoID();
    } else {
        PNUploads::shared().upload(file, tags, metadata, line_.title.value_or(""),
                                   [&](const std::shared_ptr<PNVideo>& video,
                                       const std::optional<platform::Error>& error) {
                                       refusal = error;
                                       if (video)
                                           videoID = video->videoID();
                                   });
    }
    if (refusal)
        return printFailure(*refusal);
    if (videoID.empty())
        return printFailure(PNError(PNError::uploadFileNotFound).toPlatformError());
    out_.print({{"command", command}, {"videoID", videoID}, {"accepted", true}});
    return waitForUploads({videoID}, command) ? succeeded : failed;
}

int Commands::record() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::absolute(line_.outputFile.value_or("."));
    std::error_code folderError;
    fs::create_directories(folder, folderError);
    const auto capture = legacy::PCaptureSession::make();
    // Whether capture reached `state` within `seconds`; false as soon as the program is
    // interrupted.
    const auto reached = [&](int state, double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline && !Interruption::requested()) {
            capture->captureQueue()->sync([] {});
            if (capture->state() == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    if (const auto cameraFailure = DeviceChoice::prepareRecording(line_))
        return printFailure(failure(*cameraFailure));
    // A camera that fails while recording (unplugged), or a microphone whose sound server goes
    // away, stops capture; the files made so far are finished and kept, and the command says
    // what failed.
    std::mutex cameraMutex;
    std::optional<platform::Error> cameraError;  // guarded by cameraMutex
    auto cameraWatch = platform::NotificationCenter::defaultCenter().addObserverForName(
        platform::CaptureSession::runtimeErrorNotification, nullptr, nullptr,
        [&](const platform::Notification& note) {
            platform::Error error = failure("capture failed");
            if (const auto found = note.userInfo.find(platform::CaptureSession::errorKey);
                found != note.userInfo.end())
                if (const auto reported = found->second.asError())
                    error = *reported;
            std::lock_guard lock(cameraMutex);
            cameraError = error;
        });
    // Removed on every way out: the observer refers to this frame.
    struct RemovedOnExit {
        platform::NotificationCenter::RegistrationPtr registration;
        ~RemovedOnExit() { registration->remove(); }
    } cameraWatchRemoval{cameraWatch};
    const auto cameraFailed = [&] {
        std::lock_guard lock(cameraMutex);
        return cameraError;
    };
    capture->startCaptureWithCaptureSessionMode(legacy::PCaptureModeBackCamera);
    if (!reached(legacy::PCaptureSessionStateCapturing, line_.timeoutSeconds))
        return printFailure(failure("the camera did not start"));
    // The recording begins once the microphone is heard, so that it holds sound from its
    // start. One that stays silent is said, and the recording begins without its sound, which
    // it takes if it comes later.
    const auto microphone = MicrophoneWatch::start(capture->captureSession());
    if (microphone && !microphone->awaitSound(line_.soundPatienceSeconds) &&
        !Interruption::requested())
        std::fprintf(stderr, "pindle-example: %s gave no sound within %s; recording without it\n",
                     platform::CaptureHardware::shared().microphoneChoice().c_str(),
                     secondsText(line_.soundPatienceSeconds).c_str());
    // What the summary says of a recording the microphone gave nothing to.
    const auto noteSilence = [&](Json& line) {
        if (!microphone || microphone->heard())
            return;
        const std::string why = "the recording has no sound: the microphone (" +
                                platform::CaptureHardware::shared().microphoneChoice() +
                                ") gave none";
        std::fprintf(stderr, "pindle-example: %s\n", why.c_str());
        line["noSound"] = why;
    };
    // The preview shows before recording begins, so that a missing desktop records nothing.
    std::optional<RecordWindow> preview;
    if (line_.window) {
        preview.emplace(out_);
        const auto orientation = static_cast<platform::CaptureConnection::VideoOrientation>(
            capture->getCurrentVideoOrientation());
        if (const platform::Status status = preview->show(capture->captureSession(), orientation);
            !status.ok()) {
            capture->stopCapture();
            capture->captureQueue()->sync([] {});
            return printFailure(status.error());
        }
    }
    const std::string stamp = std::to_string(
        static_cast<long long>(platform::Date::now().timeIntervalSince1970() * 1000));
    const std::vector<std::string> resolutions = {"720p", "540p", "360p"};
    // Interrupted before the recording began (while the microphone came up): nothing to keep.
    if (Interruption::requested()) {
        capture->stopCapture();
        capture->captureQueue()->sync([] {});
        Json line = summary(false);
        line["files"] = Json::array();
        out_.print(line);
        return failed;
    }
    // Whether the recording started, or why not, as soon as the capture queue knows; shared
    // with the answer, which may come after a time-out has ended this frame.
    struct StartAnswer {
        std::mutex mutex;
        std::optional<std::optional<platform::Error>> answer;  // guarded by mutex
    };
    const auto startAnswer = std::make_shared<StartAnswer>();
    capture->startRecordingWithFileNamePattern(
        (folder / ("recording-" + stamp + "-%@.mp4")).string(), resolutions,
        [startAnswer](std::optional<platform::Error> why) {
            std::lock_guard lock(startAnswer->mutex);
            startAnswer->answer = std::move(why);
        });
    const auto answered = [&] {
        std::lock_guard lock(startAnswer->mutex);
        return startAnswer->answer;
    };
    const auto startDeadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(line_.timeoutSeconds);
    while (!answered() && !Interruption::requested() &&
           std::chrono::steady_clock::now() < startDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const auto answer = answered(); answer && *answer) {
        capture->stopCapture();
        capture->captureQueue()->sync([] {});
        return printFailure(**answer);
    }
    // Interrupted while it starts, the recording is stopped and kept as any other.
    if (!answered() && !Interruption::requested())
        return printFailure(failure("the recording did not start"));
    const auto recordUntil =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(line_.recordSeconds);
    const auto recorded = [&] {
        return std::chrono::steady_clock::now() >= recordUntil || cameraFailed() ||
               Interruption::requested();
    };
    if (preview)
        preview->runUntil(recorded, line_.recordSeconds + line_.timeoutSeconds);
    else
        while (!recorded()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (cameraFailed()) {
        // A device's failure stops capture, which finishes the files as it stops; the stop
        // asked for below then only waits for them.
        reached(legacy::PCaptureSessionStateIdle, line_.timeoutSeconds);
    }
    // What the recording left: the files that are whole, and why any other is missing. The
    // promise is shared with the answer, which may come after this frame has given up on it.
    const auto stopped = std::make_shared<std::promise<legacy::PRecordingOutcome>>();
    auto outcomeFuture = stopped->get_future();
    const auto answer = [stopped](const legacy::PRecordingOutcome& outcome) {
        stopped->set_value(outcome);
    };
    using Clock = std::chrono::steady_clock;
    const auto after = [](double seconds) {
        return Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    auto giveUpAt = after(line_.timeoutSeconds);
    // Decided once: a signal that lands after this still shortens the wait below.
    bool hurried = Interruption::requested();
    if (hurried) {
        capture->stopRecordingWithResultBlock(answer,
                                              platform::DispatchTime::after(hurriedStopSeconds));
        giveUpAt = after(hurriedSummarySeconds);
    } else {
        capture->stopRecordingWithResultBlock(answer);
    }
    while (outcomeFuture.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           Clock::now() < giveUpAt)
        if (Interruption::requested() && !std::exchange(hurried, true))
            giveUpAt = std::min(giveUpAt, after(hurriedSummarySeconds));
    if (outcomeFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // Still finishing: released, the capture object would cancel the writers it has not
        // reached yet, and they would remove their parts. It stays for the rest of the run.
        static auto* const unfinished = new std::vector<std::shared_ptr<legacy::PCaptureSession>>;
        unfinished->push_back(capture);
        return printOnDisk(folder, stamp, resolutions, failure("the recording did not finish"));
    }
    const legacy::PRecordingOutcome outcome = outcomeFuture.get();
    capture->stopCapture();
    capture->captureQueue()->sync([] {});
    preview.reset();

    // Only files that are there are listed: a rendition whose writer failed has none.
    Json files = Json::array();
    for (const auto& resolution : resolutions) {
        const auto found = outcome.files.find(resolution);
        std::error_code ignored;
        if (found != outcome.files.end() && fs::is_regular_file(found->second, ignored))
            files.push_back(found->second);
    }
    // Movies kept as they were written (fragmented, they play): a file whose ordinary copy did
    // not fit, or the part of a rendition that failed, with the seconds it holds and why.
    Json kept = Json::object();
    for (const auto& [resolution, movie] : outcome.kept)
        kept[resolution] = {{"file", movie.path},
                            {"seconds", movie.seconds},
                            {"why", JsonLines::error(movie.reason)}};
    for (const auto& file : files) {
        Json line = {{"recorded", file}};
        for (const auto& [resolution, movie] : outcome.kept)
            if (movie.path == file.get<std::string>())
                line["fragmented"] = true;
        out_.print(line);
    }
    const auto withKept = [&kept](Json line) {
        if (!kept.empty())
            line["kept"] = kept;
        return line;
    };
    cameraWatch->remove();
    if (const auto error = cameraFailed()) {
        Json line = summary(false);
        line["error"] = JsonLines::error(platform::Error(
            error->domain(), error->code(),
            {{platform::Error::localizedDescriptionKey,
              "a capture device failed while recording: " + error->localizedDescription()}}));
        line["files"] = files;
        noteSilence(line);
        out_.print(withKept(line));
        return failed;
    }
    if (!outcome.failures.empty()) {
        Json line = summary(false);
        Json failures = Json::object();
        for (const auto& [resolution, why] : outcome.failures)
            failures[resolution] = JsonLines::error(why);
        // Named after the first of the renditions that failed, in the order asked for.
        auto first = outcome.failures.begin();
        for (const auto& resolution : resolutions)
            if (const auto found = outcome.failures.find(resolution);
                found != outcome.failures.end()) {
                first = found;
                break;
            }
        const auto& [resolution, why] = *first;
        // Interrupted, the summary names the interruption (a stop before the first picture
        // records nothing); `failed` still says why each file is missing.
        if (!Interruption::requested())
            line["error"] = JsonLines::error(platform::Error(
                why.domain(), why.code(),
                {{platform::Error::localizedDescriptionKey,
                  "the " + resolution + " recording failed: " + why.localizedDescription()}}));
        line["failed"] = failures;
        line["files"] = files;
        noteSilence(line);
        out_.print(withKept(line));
        return failed;
    }
    if (!line_.uploadRecording || Interruption::requested()) {
        Json line = summary(true);
        line["files"] = files;
        noteSilence(line);
        out_.print(withKept(line));
        return Interruption::requested() ? failed : succeeded;
    }
    const std::string upload = files.front().get<std::string>();
    line_.operands = {upload};
    return this->upload();
}

int Commands::printOnDisk(const std::filesystem::path& folder, const std::string& stamp,
                          const std::vector<std::string>& resolutions, const platform::Error& why) {
    namespace fs = std::filesystem;
    Json line = summary(false);
    if (!Interruption::requested())
        line["error"] = JsonLines::error(why);
    Json files = Json::array();
    Json parts = Json::array();
    for (const auto& resolution : resolutions) {
        const fs::path file = folder / ("recording-" + stamp + "-" + resolution + ".mp4");
        const fs::path part = file.string() + platform::MediaWriter::partSuffix;
        std::error_code ignored;
        if (fs::is_regular_file(file, ignored)) {
            files.push_back(file.string());
        } else if (fs::is_regular_file(part, ignored)) {
            // Read packet by packet: a part cut at any byte has no index that could tell.
            const double seconds =
                platform::MediaWriter::playableSeconds(part.string()).value_or(0);
            parts.push_back({{"file", part.string()}, {"seconds", seconds}});
        }
    }
    line["files"] = files;
    line["parts"] = parts;
    out_.print(line);
    return failed;
}

int Commands::resume() {
    // The records the launch restarts: complete and not uploaded yet.
    std::set<std::string> unfinished;
    for (const auto& record : PNUploadingStateManager::shared().recordered())
        if (!record->isUploaded())
            unfinished.insert(record->videoID());
    // The session's start scheduled the restart; wait for it, so that what it tidies is tidied
    // before this process ends.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<std::int64_t>(line_.timeoutSeconds * 1000));
    auto& service = legacy::PUploadingService::getInstance();
    while (service.restartCount() == 0 && std::chrono::steady_clock::now() < deadline &&
           !Interruption::requested())
        std::this_thread::sleep_for(restartPoll);
    // Another process sharing this home carries these; it reports their end, not this one.
    std::erase_if(unfinished,
                  [&](const std::string& id) { return service.carriedByAnotherProcess(id); });
    bool ok = waitForUploads(unfinished, nullptr);
    // Records that could not be read are uploads nobody can resume until they are dealt with.
    const auto unreadable = PNUploads::shared().recordsError();
    ok = ok && !unreadable;
    Json line = summary(ok);
    line["restarted"] = unfinished.size();
    if (unreadable && !Interruption::requested()) {
        line["error"] = JsonLines::error(*unreadable);
        line["keptMedia"] = PNUploads::shared().keptMediaFiles();
    }
    out_.print(line);
    return ok ? succeeded : failed;
}

int Commands::uploads() {
    const auto records = allRecords();
    for (const auto& record : records) out_.print({{"upload", recordJson(*record)}});
    const auto unreadable = PNUploads::shared().recordsError();
    Json line = summary(!unreadable);
    line["count"] = records.size();
    if (unreadable) {
        line["error"] = JsonLines::error(*unreadable);
        // Where the media of the uploads that are not listed lie: each can be uploaded again.
        line["keptMedia"] = PNUploads::shared().keptMediaFiles();
    }
    out_.print(line);
    return unreadable ? failed : succeeded;
}

int Commands::cancelUpload() {
    const std::string& videoID = line_.operands[0];
    if (!recordOf(videoID))
        return printFailure(failure("no upload " + videoID + " in this home"));
    // A home that cannot be written keeps the record: the upload is still there, and says why.
    std::optional<platform::Error> kept;
    PNUploads::shared().cancelUpload(videoID, &kept);
    Json line = summary(!kept);
    line["videoID"] = videoID;
    line["removed"] = !kept;
    if (kept && !Interruption::requested())
        line["error"] = JsonLines::error(*kept);
    out_.print(line);
    return kept ? failed : succeeded;
}

bool Commands::waitForUploads(std::set<std::string> videoIDs, const char* lastLineCommand) {
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::string> uploaded;                  // guarded by mutex
        std::map<std::string, platform::Error> failed;   // guarded by mutex
        std::set<std::string> cancelled;                 // guarded by mutex
        std::chrono::steady_clock::time_point lastNews;  // guarded by mutex
    };
    auto progress = std::make_shared<Progress>();
    progress->lastNews = std::chrono::steady_clock::now();
    auto& center = platform::NotificationCenter::defaultCenter();
    auto news = [progress](auto change, bool wake = true) {
        {
            std::lock_guard lock(progress->mutex);
            change(*progress);
            progress->lastNews = std::chrono::steady_clock::now();
        }
        if (wake)
            progress->changed.notify_all();
    };
    auto idOf = [](const platform::Notification& notification) -> std::string {
        auto id = notification.userInfo.find("videoID");
        return id != notification.userInfo.end() && id->second.asString() ? *id->second.asString()
                                                                          : std::string();
    };
    std::vector<platform::NotificationCenter::ScopedRegistration> registrations;
    registrations.emplace_back(center.addObserverForName(
        NotificationName::PNVideoUploadProgress, nullptr, nullptr,
        [this, news, videoIDs](const platform::Notification& notification) {
            auto entry = notification.userInfo.find(PNUploads::uploadUserInfoKey);
            auto upload = entry == notification.userInfo.end()
                              ? nullptr
                              : entry->second.asObjectOf<PNUpload>();
            if (!upload || !videoIDs.count(upload->videoID()))
                return;
            Json line = {{"videoID", upload->videoID()}, {"progress", upload->progress()}};
            if (auto record = recordOf(upload->videoID()))
                line["bytes"] = record->bytesUploaded();
            out_.print(line);
            // Progress only holds off the idle timeout: waking the wait for it would cost the
            // uploading thread a hand-off per range and change nothing the wait decides.
            news([](Progress&) {}, false);
        }));
    registrations.emplace_back(
        center.addObserverForName(NotificationName::PNVideoIsUploaded, nullptr, nullptr,
                                  [news, idOf](const platform::Notification& n) {
                                      news([&](Progress& p) { p.uploaded.insert(idOf(n)); });
                                  }));
    registrations.emplace_back(
        center.addObserverForName(NotificationName::PNVideoUploadCanceled, nullptr, nullptr,
                                  [news, idOf](const platform::Notification& n) {
                                      news([&](Progress& p) { p.cancelled.insert(idOf(n)); });
                                  }));
    registrations.emplace_back(center.addObserverForName(
        NotificationName::PNVideoUploadFailed, nullptr, nullptr,
        [news, idOf](const platform::Notification& n) {
            auto error = n.userInfo.find("error");
            platform::Error reason = PNError(PNError::unknown).toPlatformError();
            if (error != n.userInfo.end() && error->second.asError())
                reason = *error->second.asError();
            news([&](Progress& p) { p.failed.insert_or_assign(idOf(n), reason); });
        }));

    // A failure posted before these observers were there (one the restart at session start
    // met at once, say) is still known to the SDK.
    for (const auto& id : videoIDs)
        if (auto failed = legacy::PUploadingService::getInstance().lastFailure(id))
            news([&](Progress& p) { p.failed.try_emplace(id, *failed); });

    // An upload counts as done once the SDK reports it or its record says so; the wait ends
    // when nothing has moved for the timeout. Another process sharing this home moving its
    // uploads counts as a move: this one's may be waiting for its turn to send.
    const auto idle =
        std::chrono::milliseconds(static_cast<std::int64_t>(line_.timeoutSeconds * 1000));
    std::set<std::string> pending = videoIDs;
    std::set<std::string> done;
    std::string homeProgress = progressOfAllRecords();
    std::map<std::string, double> conversionShown;  // the last part converted printed, by video
    bool ok = true;
    while (!pending.empty()) {
        // The uploads go on in the SDK's records: `resume` takes them up in the next run.
        if (Interruption::requested()) {
            for (const auto& id : pending) {
                Json line = summary(false);
                line["videoID"] = id;
                out_.print(line);
            }
            return false;
        }
        if (std::string now = progressOfAllRecords(); now != homeProgress) {
            homeProgress = std::move(now);
            news([](Progress&) {}, false);
        }
        {
            std::unique_lock lock(progress->mutex);
            progress->changed.wait_for(lock, std::chrono::milliseconds(200));
            if (std::chrono::steady_clock::now() - progress->lastNews > idle) {
                lock.unlock();
                const std::string stalled = "no progress for " + secondsText(line_.timeoutSeconds);
                for (const auto& id : pending) {
                    Json line = summary(false);
                    line["videoID"] = id;
                    // An upload that keeps backing off says why, as the SDK last heard it.
                    if (auto setback = legacy::PUploadingService::getInstance().lastSetback(id)) {
                        line["error"] = JsonLines::error(*setback);
                        line["stalled"] = stalled;
                    } else {
                        line["error"] = JsonLines::error(failure(stalled));
                    }
                    out_.print(line);
                }
                return false;
            }
        }
        // A conversion that moves on is progress too: a long movie converts for minutes before
        // its first byte is sent.
        for (const auto& id : pending) {
            const auto mov = legacy::PCacheManager::getInstance().pathForMOVVideoCache(id);
            const auto converted =
                mov ? legacy::PVideoConverter::getInstance().progressOfConverting(
                          platform::URL::fileURLWithPath(*mov))
                    : std::nullopt;
            if (!converted)
                continue;
            const double percent = std::floor(*converted * 100.0);
            auto shown = conversionShown.try_emplace(id, -1.0).first;
            if (percent > shown->second) {
                shown->second = percent;
                out_.print({{"videoID", id}, {"converting", percent / 100.0}});
                news([](Progress&) {}, false);
            }
        }
        std::map<std::string, PNUploadingStatePtr> records;
        for (const auto& id : pending) records[id] = recordOf(id);
        // Read after the records: an upload whose record went after its end was reported
        // counts as reported.
        std::set<std::string> uploadedNow;
        std::map<std::string, platform::Error> failedNow;
        std::set<std::string> cancelledNow;
        {
            std::lock_guard lock(progress->mutex);
            uploadedNow = progress->uploaded;
            failedNow = progress->failed;
            cancelledNow = progress->cancelled;
        }
        for (auto it = pending.begin(); it != pending.end();) {
            const std::string id = *it;
            const PNUploadingStatePtr& record = records[id];
            if (uploadedNow.count(id) || (record && record->isUploaded())) {
                auto video = client_.video(id);
                Json line = {
                    {"video", video.ok() ? JsonLines::video(*video.value) : Json(nullptr)}};
                if (lastLineCommand) {
                    line["command"] = lastLineCommand;
                    line["ok"] = video.ok();
                    if (!video.ok())
                        line["error"] = JsonLines::error(*video.error);
                }
                out_.print(line);
                ok = ok && video.ok();
            } else if (!record && !failedNow.count(id) && !lastLineCommand) {
                // Dropped by the SDK at start-up: nothing was left to send.
                out_.print({{"videoID", id}, {"removed", true}});
            } else if (!record || failedNow.count(id) || cancelledNow.count(id) ||
                       record->conversionFailure()) {
                // The upload this command started ended without reaching the backend.
                Json line = summary(false);
                line["videoID"] = id;
                // A file that could not be converted stays until it is removed.
                if (record && record->conversionFailure())
                    line["remove"] = "cancel-upload " + id;
                if (failedNow.count(id))
                    line["error"] = JsonLines::error(failedNow.at(id));
                else if (record && record->conversionFailure())
                    line["error"] = JsonLines::error(*record->conversionFailure());
                else if (cancelledNow.count(id))
                    line["error"] = JsonLines::error(failure("cancelled"));
                else
                    line["error"] = JsonLines::error(failure("removed"));
                out_.print(line);
                ok = false;
            } else {
                ++it;
                continue;
            }
            it = pending.erase(it);
        }
    }
    return ok;
}

int Commands::play() {
    if (!play_) {
        return printFailure(platform::Error(
            "pindle-example", 1,
            {{platform::Error::localizedDescriptionKey, "no player in this host"}}));
    }
    auto outcome = play_(line_, out_, client_);
    // What was played before a failure goes with it. Interrupted, the interruption is what
    // ended it, and summary() says so.
    Json line = summary(!outcome.error);
    if (outcome.error && !Interruption::requested())
        line["error"] = JsonLines::error(*outcome.error);
    line.update(outcome.fields);
    out_.print(line);
    return line["ok"] == true ? succeeded : failed;
}

}  // namespace pindle::example

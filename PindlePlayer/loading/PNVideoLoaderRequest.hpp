// PNVideoLoaderRequest: loads one video for one video loader. It chooses the video's media
// address once (the resolution already preloaded in the player cache, else the one the
// throughput suggests), serves its listeners (the player's byte-range reads) from the cache,
// downloads the ranges that are neither cached nor already downloading, extends the cached
// head of the file with what it downloads (up to about four minutes past the preload limit),
// hands every chunk to its listeners, and tells its loader when a download ends.
//
// In preload mode (the mode it starts in) it loads the head of the file up to the preload
// limit, whatever its listeners ask; in full mode it loads what they ask, to the end of the
// file. Downloads overlap as little as possible: needs whose starts lie within 51,200 bytes
// are merged, and a running download that is still needed keeps running.
//
// A download that fails (not cancelled), with or without bytes before, holds the request
// back: its loader does not start it again until a retry delay has passed on the clock (1 s,
// doubling with every such failure in a row), and is told to look again when it has.
// Downloads that fail together (started before the last failure's delay was up) count as one
// failure. Only a download that brings all it was started for (its range, or the preload),
// or that kept bringing bytes for `retryWindow`, ends the run of failures (a failure of the
// latter starts a new one); a listener added starts it again at once. A download that brings
// no byte for `stallTimeout` is ended and counts as a failure, so a server that accepts and
// then says nothing is treated like one that fails; so does a reply that ends as if whole but
// short of the bytes it announced, or without a byte.
// The run is bounded: at the `attemptsBeforeGivingUp`-th failure in a row, or at a failure
// `retryWindow` or more after the run's first, the request gives up as on a refusal below.
// A status error never tells the file's length, and the download that got it has loaded
// nothing. A busy or slow server (408, 429, 5xx) is asked again on that schedule; any other
// status (a missing file, a refused one; a 403 only when a download started after the first
// 403's delay is refused again) is the server's last word: every read of the request fails
// with it at once, and nothing more is downloaded until a new read is added.
//
// A damaged cache is repaired as it is met: a 416 for a download from the cached end means
// the cache holds the whole file (its length, lost or recorded wrong, is recorded), or, when
// the reply names a shorter file, that the cached bytes are not it (they are dropped and
// loaded again); cached bytes that cannot be read are dropped once and loaded again. A recorded
// length shorter than the cached bytes (which the cache never keeps past it) is forgotten and
// learnt again from a download from the cached end.
//
// A running download is kept for a read added meanwhile only where its bytes still reach
// that read: it hands each chunk to the listeners of the moment, so bytes it handed on before
// the read came, and that the cache did not keep (a nearly full disk, past the caching
// bound), are asked for again for that read. Once the cache no longer follows its download,
// its cached end is past the caching bound, or its volume takes no appends, a full-mode
// request loads only what its reads ask, each from where that read is (the head it would load
// is for a cache that does not take it); a preload goes on from where its download is.
//
// A recorded video that has no media address yet but has its file on this device is served
// from that file (read-only; no download starts).
//
// Thread-safety: every operation may be called from any thread. start, addListener,
// removeListener, setPreload and all listener calls run on the request's serial queue; the
// download callbacks run on the downloader's callback queue and hop to that queue for the
// listeners. cancel() runs on the caller's thread and is final: a plan under way on the
// request's queue either finishes before it (and its downloads are cancelled) or finds the
// request no longer requesting and starts nothing. The request's state is guarded by one
// mutex that is never held while calling out (the player cache included); the download lock
// is held while downloads are kept, cancelled and started (calling the downloader and the
// downloads' cancelIt), never while calling a listener or the loader.
//
// A reply without a length keeps its bytes; when it runs to its end they are the whole
// file, and its length is recorded then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PindleCore/api/PNDownloader.hpp"
#include "PindleCore/model/PNCancellable.hpp"
#include "PindleCore/model/PNVideo.hpp"
#include "PindlePlayer/loading/PNPlayerCache.hpp"
#include "PindlePlayer/loading/PNVideoLoaderRequestDelegate.hpp"
#include "PindlePlayer/loading/PNVideoLoaderRequestListener.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/WeakDelegate.hpp"

namespace pindle {

class PNVideoLoaderRequest : public std::enable_shared_from_this<PNVideoLoaderRequest> {
  public:
    // Needs whose starts lie closer than this share one download.
    static constexpr std::int64_t mergeDistance = 51200;
    // Bytes are cached only below this many seconds of playback past the preload limit.
    static constexpr std::int64_t cachedSecondsPastPreload = 240;
    static constexpr const char* queueLabel = "local.pindle.pinlet.videoloaderrequest";
    // The wait after a first failed download, doubled per failure in a row up to the longest.
    static constexpr platform::TimeInterval firstRetryDelay = 1.0;
    static constexpr platform::TimeInterval longestRetryDelay = 30.0;
    // A run of failures ends in giving up at this many failures, or at a failure this long
    // after its first.
    static constexpr int attemptsBeforeGivingUp = 4;
    static constexpr platform::TimeInterval retryWindow = 10.0;
    // A download that brings no byte for this long is ended as failed.
    static constexpr platform::TimeInterval stallTimeout = 10.0;
    // A refusal that may pass: taken as final only when a download started after the first
    // one's delay is refused too.
    static constexpr std::int64_t forbiddenStatus = 403;

    // How failing downloads are retried; the defaults are the constants above.
    struct RetryTiming {
        platform::TimeInterval firstRetryDelay = PNVideoLoaderRequest::firstRetryDelay;
        platform::TimeInterval retryWindow = PNVideoLoaderRequest::retryWindow;
        platform::TimeInterval stallTimeout = PNVideoLoaderRequest::stallTimeout;
    };
    // A test seam for programs that run on the real clock: shorter delays and stall limit,
    // for the requests made afterwards and those running.
    static void setRetryTimingForTesting(RetryTiming timing);
    static RetryTiming retryTiming();

    // A new request in preload mode; it serves what the cache already holds at once.
    // `cache` defaults to the process's player cache.
    static std::shared_ptr<PNVideoLoaderRequest> make(
        PNVideoPtr video, std::vector<PNVideoLoaderRequestListenerPtr> listeners,
        std::shared_ptr<PNPlayerCache> cache = nullptr);

    PNVideoLoaderRequest(const PNVideoLoaderRequest&) = delete;
    PNVideoLoaderRequest& operator=(const PNVideoLoaderRequest&) = delete;

    void setDelegate(std::weak_ptr<PNVideoLoaderRequestDelegate> delegate);

    // Begins downloading when the cache does not hold what is needed.
    void start();
    void addListener(PNVideoLoaderRequestListenerPtr listener,
                     std::function<void()> completion = nullptr);
    // Drops every listener whose id equals the given one's.
    void removeListener(const PNVideoLoaderRequestListenerPtr& listener);
    // Switches the mode; the completion (on the request's queue) gets true when it changed.
    // Starts or stops no download by itself.
    void setPreload(bool isPreload, std::function<void(bool changed)> completion = nullptr);
    // Cancels every running download; their completions still arrive, but once it returns
    // none of them writes to the cache (a chunk being written is waited for).
    void cancel();
    ~PNVideoLoaderRequest();

    const PNVideoPtr& video() const { return video_; }
    std::optional<platform::URL> url() const;
    std::optional<PNVideoResolution> resolution() const;
    bool isCached() const;
    bool isRequesting() const;
    bool isCompleted() const;
    bool isPreload() const;
    // Whether a failed download keeps the request from being started again for now.
    bool isHeldBack() const;
    std::vector<PNVideoLoaderRequestListenerPtr> listeners() const;
    // The ranges of the running downloads.
    std::vector<PNByteRange> runningRanges() const;

    // Whether `added` is a candidate for merging into the listed need `listed`.
    static bool checkRangesOverlap(PNByteRange listed, PNByteRange added);
    // The end (exclusive) up to which `range` must be loaded.
    std::int64_t rangeEnd(PNByteRange range, std::optional<std::int64_t> size) const;
    // The part of `range` still to load from `from`.
    PNByteRange buildRange(PNByteRange range, std::int64_t from) const;

    struct Private {
        explicit Private() = default;
    };
    PNVideoLoaderRequest(Private, PNVideoPtr video,
                         std::vector<PNVideoLoaderRequestListenerPtr> listeners,
                         std::shared_ptr<PNPlayerCache> cache);

  private:
    struct Download;
    struct Running {
        PNByteRange range;
        PNCancellablePtr token;
        std::shared_ptr<Download> download;
    };

    void updateRequestParams();
    void sendPreloaded();
    void updateListeners(std::vector<PNVideoLoaderRequestListenerPtr> listeners);
    void updateRequests();
    // REQUIRES: downloadLock_.
    PNCancellablePtr startDownload(PNByteRange range);
    void didReceive(const std::shared_ptr<Download>& download, const platform::SharedData& chunk,
                    std::int64_t total);
    void didComplete(const std::shared_ptr<Download>& download, std::int64_t total,
                     const std::optional<platform::Error>& error);
    void completeAll(const std::optional<platform::Error>& error);
    // Ends the download when it has brought nothing for stallTimeout; looks again later while
    // it runs.
    void watchForStall(const std::shared_ptr<Download>& download);
    // The failure of a download whose reply ended without error but short of the bytes it
    // announced (`total` is the file's length it told, 0 for none), or without a byte.
    std::optional<platform::Error> shortReplyError(const Download& download,
                                                   std::int64_t total) const;
    // Whether a download's failure without a byte is the server's last word on the file.
    // REQUIRES: mutex_.
    bool isRefusalLocked(const platform::Error& error, const Download& download) const;
    struct LocalFile {
        std::string path;
        std::int64_t size;
    };
    // The recording of the video on this device, when it has one.
    std::optional<LocalFile> localFile() const;
    void log(const std::string& message) const;
    PNByteRange primaryRange() const;

    const PNVideoPtr video_;
    const std::shared_ptr<PNPlayerCache> cache_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
    // Held while downloads are kept, cancelled and started; taken before mutex_.
    std::mutex downloadLock_;

    platform::WeakDelegate<PNVideoLoaderRequestDelegate> delegate_;

    mutable std::mutex mutex_;
    std::vector<PNVideoLoaderRequestListenerPtr> listeners_;  // guarded by mutex_
    std::vector<Running> requests_;                           // guarded by mutex_
    std::optional<PNVideoResolution> resolution_;             // guarded by mutex_
    std::optional<platform::URL> url_;                        // guarded by mutex_
    bool isCached_ = false;                                   // guarded by mutex_
    bool isRequesting_ = false;                               // guarded by mutex_
    bool isCompleted_ = false;                                // guarded by mutex_
    bool isPreload_ = true;                                   // guarded by mutex_
    int failuresInARow_ = 0;                                  // guarded by mutex_
    // Uptime of the run's first failure.
    platform::Clock::Duration firstFailureAt_{};  // guarded by mutex_
    // Uptime at which the last counted failure's delay ends: a download started before it
    // that fails is part of that failure.
    std::optional<platform::Clock::Duration> roundEndsAt_;  // guarded by mutex_
    // The status of the last download that failed without a byte, when it had one.
    std::optional<std::int64_t> lastFailedStatus_;  // guarded by mutex_
    // The server refused the file for good: nothing is downloaded until a new read asks.
    bool refused_ = false;  // guarded by mutex_
    // Cached bytes could not be read once, and were dropped. Touched only on queue_.
    bool cacheReadFailed_ = false;
    // Uptime before which a start would only fail again; none when not held back.
    std::optional<platform::Clock::Duration> retryAt_;  // guarded by mutex_
};

// "{location, length}", the form ranges take in log lines.
std::string describe(PNByteRange range);

}  // namespace pindle

#include "PindlePlayer/loading/PNVideoLoaderRequest.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "PindleCore/caches/PNLocalVideoCache.hpp"
#include "PindleCore/caches/PNThroughputManager.hpp"
#include "PindleCore/model/PNError.hpp"
#include "PindleCore/model/PNErrorClassification.hpp"
#include "PindlePlayer/loading/private/PNCachingDownload.hpp"
#include "platform/files/FileManager.hpp"
#include "platform/foundation/Weakly.hpp"

namespace pindle {

namespace {

bool isOpen(PNByteRange range) {
    return range.length < 0;
}
std::int64_t lowerBound(PNByteRange range) {
    return range.location;
}
std::int64_t upperBound(PNByteRange range) {
    return range.location + range.length;
}
bool isBounded(PNByteRange range) {
    return lowerBound(range) < upperBound(range);
}

std::string describe(const std::vector<PNByteRange>& ranges) {
    std::string text = "[";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        text += (i == 0 ? "" : ", ") + describe(ranges[i]);
    }
    return text + "]";
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

// Cached bytes go to a read in slices of this size.
constexpr std::int64_t servingSlice = 256 << 10;

// The address the loader downloads from: marked as the loader's, keeping any query (and so
// a signature) intact.
platform::URL loaderURL(const platform::URL& url) {
    std::string text = url.absoluteString();
    const std::size_t fragment = std::min(text.find('#'), text.size());
    const bool hasQuery = text.substr(0, fragment).find('?') != std::string::npos;
    text.insert(fragment, hasQuery ? "&loader" : "?loader");
    return platform::URL::fromString(text).value_or(url);
}

std::mutex timingMutex;
PNVideoLoaderRequest::RetryTiming timing;  // guarded by timingMutex

// The file's length that a 416 reply tells in its "Content-Range: bytes */<length>", as the
// requester keeps the reply's description; nothing when it tells none.
std::optional<std::int64_t> lengthToldByRefusedRange(const platform::Error& error) {
    const auto response = error.userInfo().find("response");
    const std::string* text =
        response == error.userInfo().end() ? nullptr : response->second.asString();
    if (!text)
        return std::nullopt;
    const std::size_t star = text->find("bytes */");
    if (star == std::string::npos)
        return std::nullopt;
    std::int64_t length = 0;
    std::size_t at = star + 8;
    const std::size_t digits = at;
    constexpr std::int64_t largest = std::int64_t{1} << 53;
    for (; at < text->size() && std::isdigit(static_cast<unsigned char>((*text)[at])); ++at) {
        length = length * 10 + ((*text)[at] - '0');
        if (length > largest)
            return std::nullopt;
    }
    if (at == digits)
        return std::nullopt;
    return length;
}

std::string secondsText(platform::TimeInterval value) {
    std::ostringstream text;
    text << value << " s";
    return text.str();
}

platform::Clock::Duration durationOfSeconds(platform::TimeInterval seconds) {
    return std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(seconds));
}

}  // namespace

void PNVideoLoaderRequest::setRetryTimingForTesting(RetryTiming value) {
    std::lock_guard lock(timingMutex);
    timing = value;
}

PNVideoLoaderRequest::RetryTiming PNVideoLoaderRequest::retryTiming() {
    std::lock_guard lock(timingMutex);
    return timing;
}

std::string describe(PNByteRange range) {
    return "{" + std::to_string(range.location) + ", " + std::to_string(range.length) + "}";
}

// One running download's own state, touched by its chunks (which never overlap) and read by
// its completion, which runs after the last chunk.
struct PNVideoLoaderRequest::Download {
    Download(PNByteRange range, platform::URL url, PNVideoResolution resolution)
        : range(range), url(std::move(url)), resolution(resolution) {}

    PNByteRange range;
    platform::URL url;
    PNVideoResolution resolution;
    std::int64_t total = 0;
    std::int64_t offset = 0;
    bool appendable = false;
    // Guards the cache against this download's chunks once it is cancelled.
    std::shared_ptr<PNCachingDownload> caching = std::make_shared<PNCachingDownload>();
    platform::Clock::Duration startedAt{};
    // The end of the bytes handed to the listeners so far: a listener added now gets this
    // download's bytes from here on only. Touched only on the request's queue.
    std::int64_t delivered = 0;
    // Uptime of the last sign of life (the start, then each chunk), in nanoseconds.
    std::atomic<std::int64_t> lastProgress{0};
    // Ended for bringing nothing for too long.
    std::atomic<bool> stalled{false};
    // Stopped by the request itself, having brought the preload it was for.
    std::atomic<bool> reachedPreload{false};
};

std::shared_ptr<PNVideoLoaderRequest> PNVideoLoaderRequest::make(
    PNVideoPtr video, std::vector<PNVideoLoaderRequestListenerPtr> listeners,
    std::shared_ptr<PNPlayerCache> cache) {
    auto request =
        std::make_shared<PNVideoLoaderRequest>(Private{}, std::move(video), std::move(listeners),
                                               cache ? std::move(cache) : PNPlayerCache::shared());
    request->updateRequestParams();
    {
        std::lock_guard lock(request->mutex_);
        request->isCompleted_ = request->isCached_;
    }
    request->queue_->async(
        platform::weakly(request, [](PNVideoLoaderRequest& self) { self.sendPreloaded(); }));
    return request;
}

PNVideoLoaderRequest::PNVideoLoaderRequest(Private, PNVideoPtr video,
                                           std::vector<PNVideoLoaderRequestListenerPtr> listeners,
                                           std::shared_ptr<PNPlayerCache> cache)
    : video_(std::move(video)),
      cache_(std::move(cache)),
      queue_(platform::DispatchQueue::create(queueLabel)),
      listeners_(std::move(listeners)) {}

void PNVideoLoaderRequest::setDelegate(std::weak_ptr<PNVideoLoaderRequestDelegate> delegate) {
    delegate_.set(std::move(delegate));
}

// --- State ---

std::optional<platform::URL> PNVideoLoaderRequest::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}
std::optional<PNVideoResolution> PNVideoLoaderRequest::resolution() const {
    std::lock_guard lock(mutex_);
    return resolution_;
}
bool PNVideoLoaderRequest::isCached() const {
    std::lock_guard lock(mutex_);
    return isCached_;
}
bool PNVideoLoaderRequest::isRequesting() const {
    std::lock_guard lock(mutex_);
    return isRequesting_;
}
bool PNVideoLoaderRequest::isCompleted() const {
    std::lock_guard lock(mutex_);
    return isCompleted_;
}
bool PNVideoLoaderRequest::isPreload() const {
    std::lock_guard lock(mutex_);
    return isPreload_;
}
bool PNVideoLoaderRequest::isHeldBack() const {
    std::lock_guard lock(mutex_);
    return retryAt_ && platform::Clock::current()->uptime() < *retryAt_;
}
std::vector<PNVideoLoaderRequestListenerPtr> PNVideoLoaderRequest::listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_;
}
std::vector<PNByteRange> PNVideoLoaderRequest::runningRanges() const {
    std::lock_guard lock(mutex_);
    std::vector<PNByteRange> ranges;
    for (const Running& running : requests_) ranges.push_back(running.range);
    return ranges;
}

PNByteRange PNVideoLoaderRequest::primaryRange() const {
    PNVideoLoaderRequestListenerPtr first;
    {
        std::lock_guard lock(mutex_);
        if (!listeners_.empty())
            first = listeners_.front();
    }
    return first ? first->range() : PNByteRange{0, -1};
}

void PNVideoLoaderRequest::log(const std::string& message) const {
    if (auto delegate = delegate_.get())
        delegate->log(video_->videoID() + " " + message);
}

// --- Range arithmetic ---

bool PNVideoLoaderRequest::checkRangesOverlap(PNByteRange listed, PNByteRange added) {
    if (isOpen(listed) && !isOpen(added))
        return lowerBound(listed) < upperBound(added);
    if (!isOpen(listed) && isOpen(added))
        return lowerBound(added) < upperBound(listed);
    if (isOpen(listed) && isOpen(added))
        return true;
    const std::int64_t start = std::max<std::int64_t>(lowerBound(listed) - mergeDistance, 0);
    const std::int64_t end = start + listed.length + mergeDistance;
    const auto contains = [&](std::int64_t x) {
        return start <= x && x < end;
    };
    return contains(lowerBound(added)) || contains(upperBound(added));
}

std::int64_t PNVideoLoaderRequest::rangeEnd(PNByteRange range,
                                            std::optional<std::int64_t> size) const {
    std::optional<platform::URL> url;
    std::optional<PNVideoResolution> resolution;
    bool preload = true;
    {
        std::lock_guard lock(mutex_);
        url = url_;
        resolution = resolution_;
        preload = isPreload_;
    }
    if (url && resolution) {
        if (const auto total = cache_->knownSize(*url)) {
            if (preload)
                return cache_->preloadLimit(*total, *resolution);
            return isBounded(range) ? upperBound(range) : *total;
        }
    }
    return isBounded(range) ? upperBound(range) : size.value_or(lowerBound(range)) - 1;
}

PNByteRange PNVideoLoaderRequest::buildRange(PNByteRange range, std::int64_t from) const {
    const std::int64_t end = rangeEnd(range, from);
    return {from, end - from < 0 ? -1 : end - from};
}

// --- Choosing what to load ---

std::optional<PNVideoLoaderRequest::LocalFile> PNVideoLoaderRequest::localFile() const {
    const auto file = PNLocalVideoCache::shared().videoLocalMediaURL(video_->videoID());
    if (!file || !file->isFileURL())
        return std::nullopt;
    const auto attributes = platform::FileManager::defaultManager().attributesOfItem(file->path());
    if (!attributes || !attributes->isRegularFile())
        return std::nullopt;
    return LocalFile{file->path(), static_cast<std::int64_t>(attributes->size)};
}

void PNVideoLoaderRequest::updateRequestParams() {
    std::optional<platform::URL> url = this->url();
    if (!url) {
        const PNVideoResolution chosen = cache_->getClosestPreloadedResolution(*video_).value_or(
            PNThroughputManager::shared().resolution());
        if (auto found = video_->mp4URL(chosen)) {
            std::lock_guard lock(mutex_);
            // Chosen once: a later throughput change never moves a started video.
            if (!url_) {
                url_ = found;
                resolution_ = chosen;
            }
            url = url_;
        }
    }
    bool cached = false;
    if (!url) {
        cached = localFile().has_value();
    } else {
        std::int64_t total = cache_->knownSize(*url).value_or(0);
        const auto size = cache_->dataSize(*url);
        if (size && total > 0 && *size > total) {
            // The cache never grows a file past its recorded length: more bytes than that
            // mean the length was recorded wrong (a damaged sizes file). Served by it, the
            // player would take the file for that short. Forgotten, it is learnt again from
            // the next download from the cached end.
            log("size_below_cached_" + std::to_string(total) + "_" + std::to_string(*size));
            cache_->forgetSize(*url);
            total = 0;
        }
        if (!size) {
            cached = false;
        } else if (total == 0) {
            // Bytes of a file whose length is not known yet (a reply without one, or totals
            // dropped by a memory warning) are kept: the next download goes on after them.
            cached = false;
        } else if (*size < 1) {
            cached = false;
        } else if (*size == total) {
            cached = true;
        } else {
            cached = rangeEnd(primaryRange(), std::nullopt) <= *size;
        }
    }
    {
        std::lock_guard lock(mutex_);
        isCached_ = cached;
    }
    log("request_params_" + (url ? url->absoluteString() : std::string("none")) + "_" +
        flag(cached));
}

// --- Queue operations ---

void PNVideoLoaderRequest::start() {
    queue_->async(platform::weakly(this, [](PNVideoLoaderRequest& self) {
        self.updateRequestParams();
        bool begin = false;
        bool requesting = false;
        bool cached = false;
        {
            std::lock_guard lock(self.mutex_);
            requesting = self.isRequesting_;
            cached = self.isCached_;
            begin = !cached && !requesting;
            if (begin)
                self.isRequesting_ = true;
        }
        self.log("request_start_" + flag(requesting) + "_cached_" + flag(cached));
        if (begin)
            self.updateRequests();
    }));
}

void PNVideoLoaderRequest::addListener(PNVideoLoaderRequestListenerPtr listener,
                                       std::function<void()> completion) {
    queue_->async(
        platform::weakly(this, [listener = std::move(listener),
                                completion = std::move(completion)](PNVideoLoaderRequest& self) {
            self.log("add_listener_" + describe(listener->range()));
            {
                // Someone waits for these bytes now: worth an attempt before the delay is up,
                // or after a refusal.
                std::lock_guard lock(self.mutex_);
                self.retryAt_.reset();
                self.refused_ = false;
            }
            auto list = self.listeners();
            list.push_back(listener);
            self.updateListeners(std::move(list));
            if (completion)
                completion();
        }));
}

void PNVideoLoaderRequest::removeListener(const PNVideoLoaderRequestListenerPtr& listener) {
    queue_->async(platform::weakly(this, [listener](PNVideoLoaderRequest& self) {
        self.log("remove_listener_" + describe(listener->range()));
        auto list = self.listeners();
        const std::string id = listener->id();
        std::erase_if(list, [&](const auto& other) { return other->id() == id; });
        self.updateListeners(std::move(list));
    }));
}

void PNVideoLoaderRequest::setPreload(bool isPreload, std::function<void(bool)> completion) {
    queue_->async(platform::weakly(
        this, [isPreload, completion = std::move(completion)](PNVideoLoaderRequest& self) {
            bool changed = false;
            {
                std::lock_guard lock(self.mutex_);
                changed = self.isPreload_ != isPreload;
                self.isPreload_ = isPreload;
            }
            if (changed) {
                self.log("request_preload_" + flag(isPreload));
                self.updateRequestParams();
                std::lock_guard lock(self.mutex_);
                if (self.isCompleted_ && !self.isCached_ && !self.refused_)
                    self.isCompleted_ = false;
            }
            if (completion)
                completion(changed);
        }));
}

PNVideoLoaderRequest::~PNVideoLoaderRequest() {
    // Nothing can reach the request any more: what it downloads would go nowhere.
    for (const Running& download : requests_) download.token->cancelIt();
}

void PNVideoLoaderRequest::cancel() {
    {
        std::vector<Running> running;
        // A plan under way either ran before this (and its downloads are cancelled here) or
        // runs after it and finds the request no longer requesting.
        std::lock_guard downloads(downloadLock_);
        {
            std::lock_guard lock(mutex_);
            running.swap(requests_);
            isRequesting_ = false;
        }
        for (const Running& download : running) download.token->cancelIt();
    }
    log("request_cancel");
}

void PNVideoLoaderRequest::updateListeners(std::vector<PNVideoLoaderRequestListenerPtr> list) {
    std::vector<PNByteRange> ranges;
    for (const auto& listener : list) ranges.push_back(listener->range());
    log("new_listeners_" + describe(ranges));
    {
        std::lock_guard lock(mutex_);
        listeners_ = std::move(list);
    }
    updateRequestParams();
    sendPreloaded();
    bool requesting = false;
    {
        std::lock_guard lock(mutex_);
        requesting = isRequesting_;
        if (!requesting)
            isCompleted_ = isCached_ || refused_;
    }
    if (requesting)
        updateRequests();
}

void PNVideoLoaderRequest::completeAll(const std::optional<platform::Error>& error) {
    for (const auto& listener : listeners()) listener->completed(error);
}

void PNVideoLoaderRequest::sendPreloaded() {
    const auto url = this->url();
    std::optional<LocalFile> file;
    std::optional<std::int64_t> total;
    if (url) {
        total = cache_->knownSize(*url);
    } else if ((file = localFile())) {
        total = file->size;
    } else {
        log("send_preloaded_no_url");
        return;
    }
    if (!total) {
        log("send_preloaded_no_size");
        return;
    }
    const auto list = listeners();
    if (list.empty()) {
        log("send_preloaded_no_listener");
        return;
    }
    for (const auto& listener : list) listener->size(*total);
    // A local recording is whole: its size is the cached size.
    const auto cached = url ? cache_->dataSize(*url) : total;
    if (!cached) {
        log("send_preloaded_no_data_size");
        return;
    }
    const PNByteRange primary = list.front()->range();
    const std::int64_t end = isBounded(primary) ? std::min(*cached, upperBound(primary)) : *cached;
    bool dropped = false;
    for (const auto& listener : list) {
        const std::int64_t current = listener->dataOffset();
        log("send_preloaded_" + std::to_string(current) + "-" + std::to_string(end));
        // In slices: a long cached file never sits in memory whole, and the slices' memory
        // is reused from one to the next.
        bool failed = false;
        for (std::int64_t from = current; from < end && !failed; from += servingSlice) {
            const std::int64_t to = std::min(end, from + servingSlice);
            auto bytes =
                url ? cache_->data(*url, from, to) : PNPlayerCache::readFile(file->path, from, to);
            if (!bytes && url && !std::exchange(cacheReadFailed_, true)) {
                // Cached bytes that cannot be read (removed meanwhile, a failing disk) are
                // dropped, and the reads are served by a download once more.
                log("send_preloaded_read_failed_" + std::to_string(from));
                cache_->clearCacheFor(*url);
                dropped = true;
                break;
            }
            if (!bytes) {
                listener->completed(PNError(PNError::valuesTooLarge).toPlatformError());
                failed = true;
            } else {
                listener->dataBlock(*bytes, from);
            }
        }
        if (dropped)
            break;
        if (!failed && end == *total)
            listener->completed(std::nullopt);
    }
    if (dropped) {
        updateRequestParams();
        bool requesting = false;
        {
            std::lock_guard lock(mutex_);
            requesting = isRequesting_;
            isCompleted_ = false;
        }
        if (requesting)
            updateRequests();
        else if (auto loader = delegate_.get())
            loader->enqueu();
    }
}

void PNVideoLoaderRequest::updateRequests() {
    const auto url = this->url();
    if (!url) {
        completeAll(PNError(PNError::videoUnavailable).toPlatformError());
        // Nothing will ever download: the slot goes to another video.
        {
            std::lock_guard lock(mutex_);
            isRequesting_ = false;
            isCompleted_ = true;
        }
        log("request_completed_true_unavailable");
        if (auto loader = delegate_.get())
            loader->enqueu();
        return;
    }
    const std::int64_t cached = cache_->dataSize(*url).value_or(0);
    std::vector<Running> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = requests_;
    }
    // Where each running download's bytes still reach a listener added now. One that began
    // at or before the cached end and still fills the cache has handed on no more than the
    // cache holds; one that went past it (the cache refused its bytes, or they lie past the
    // caching bound) has handed on bytes that are nowhere now.
    const auto stillDelivers = [cached](const Running& download) {
        return download.range.location <= cached
                   ? std::max(cached, download.download->delivered)
                   : std::max(download.range.location, download.download->delivered);
    };
    // The head of the file is loaded from where the cache ends, or, when the cache has not
    // followed its download, from where that download is: the bytes between are not worth
    // fetching again for a cache that does not take them. Reads that still need them ask
    // for them below.
    std::int64_t headFrom = cached;
    for (const Running& download : snapshot) {
        if (download.range.location <= cached)
            headFrom = std::max(headFrom, stillDelivers(download));
    }
    // Past the caching bound the cache keeps nothing: a head loaded from there would be
    // loaded again each time the request plans, for no one.
    bool pastCachingBound = false;
    if (const auto total = cache_->knownSize(*url); total && *total > 0) {
        if (const auto resolution = this->resolution()) {
            pastCachingBound =
                headFrom >= cachedSecondsPastPreload * cache_->videoBytesPerSecond(*resolution) +
                                cache_->preloadLimit(*total, *resolution);
        }
    }
    // A nearly full volume takes no appends: a head loaded for them would be loaded again at
    // each plan. A first chunk makes a new file, which the volume does not guard.
    const bool appendsRefused = cached > 0 && !cache_->hasRoomToAppend();
    std::vector<PNByteRange> needed{buildRange({headFrom, -1}, headFrom)};
    if ((headFrom > cached || pastCachingBound || appendsRefused) && !isPreload()) {
        // In full mode the head is loaded for the cache, which does not take it: the reads'
        // own needs below are what is left to load.
        needed.clear();
    } else if (headFrom > cached && cache_->knownSize(*url) &&
               rangeEnd({headFrom, -1}, headFrom) <= headFrom) {
        // Past the head's end already: the open range would read as "to the end".
        needed.clear();
    }
    if (!isPreload()) {
        for (const auto& listener : listeners()) {
            const PNByteRange range = listener->range();
            if (upperBound(range) <= cached)
                continue;
            // From what the read still waits for: the cache serves it up to the cached end,
            // and a download that went past that end handed it the bytes beyond.
            const std::int64_t from = std::max({lowerBound(range), cached, listener->dataOffset()});
            const PNByteRange need = buildRange(range, from);
            bool merged = false;
            for (PNByteRange& listed : needed) {
                if (!checkRangesOverlap(listed, need))
                    continue;
                if (std::llabs(lowerBound(listed) - lowerBound(need)) < mergeDistance) {
                    const std::int64_t location = std::min(lowerBound(listed), lowerBound(need));
                    const std::int64_t length =
                        isOpen(listed) || isOpen(need)
                            ? -1
                            : std::max(upperBound(listed), upperBound(need)) - location;
                    listed = {location, length};
                    merged = true;
                    break;
                }
            }
            if (!merged)
                needed.push_back(need);
        }
    }
    // An empty range has nothing to load; sent, it would read as "to the end of the file".
    std::erase_if(needed, [](PNByteRange range) { return range.length == 0; });
    log("video_requests_" + describe(needed));

    // Keeping, cancelling and starting are one step against cancel(); the loader's log is
    // not called under the download lock.
    std::vector<std::string> lines;
    {
        std::lock_guard downloads(downloadLock_);
        std::vector<Running> running;
        {
            std::lock_guard lock(mutex_);
            if (!isRequesting_) {
                lines.push_back("video_requests_cancelled");
                needed.clear();
            }
            running.swap(requests_);
        }
        std::vector<Running> kept;
        for (Running& download : running) {
            const PNByteRange remaining = buildRange(download.range, stillDelivers(download));
            auto same = std::find(needed.begin(), needed.end(), remaining);
            if (same != needed.end()) {
                lines.push_back("video_request_exist_" + describe(download.range) + "_" +
                                describe(*same));
                needed.erase(same);
                kept.push_back(std::move(download));
            } else {
                lines.push_back("video_request_cancel_" + describe(download.range));
                download.token->cancelIt();
            }
        }
        {
            std::lock_guard lock(mutex_);
            requests_.insert(requests_.begin(), kept.begin(), kept.end());
        }
        for (const PNByteRange& range : needed) {
            if (startDownload(range))
                lines.push_back("video_request_created_" + describe(range));
        }
        std::lock_guard lock(mutex_);
        // A plan that left nothing to download holds no slot.
        isRequesting_ = !requests_.empty();
    }
    for (const std::string& line : lines) log(line);
}

// --- Downloads ---

PNCancellablePtr PNVideoLoaderRequest::startDownload(PNByteRange range) {
    std::optional<platform::URL> url;
    std::optional<PNVideoResolution> resolution;
    {
        std::lock_guard lock(mutex_);
        url = url_;
        resolution = resolution_;
    }
    if (!url || !resolution)
        return nullptr;
    auto download = std::make_shared<Download>(range, *url, *resolution);
    download->startedAt = platform::Clock::current()->uptime();
    download->lastProgress = download->startedAt.count();
    download->total = cache_->knownSize(*url).value_or(0);
    download->offset = range.location;
    download->delivered = range.location;
    download->appendable = range.location == cache_->dataSize(*url).value_or(0);

    PNCancellablePtr transfer = PNDownloader::data(
        loaderURL(*url), range,
        platform::weakly(
            this, [download](PNVideoLoaderRequest& self, const platform::SharedData& chunk,
                             std::int64_t total) { self.didReceive(download, chunk, total); }),
        platform::weakly(this, [download](PNVideoLoaderRequest& self, std::int64_t total,
                                          const std::optional<platform::Error>& error) {
            self.queue_->async(
                platform::weakly(&self, [download, total, error](PNVideoLoaderRequest& self) {
                    self.didComplete(download, total, error);
                }));
        }));
    download->caching->setTransfer(std::move(transfer));
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({range, download->caching, download});
    }
    watchForStall(download);
    return download->caching;
}

void PNVideoLoaderRequest::watchForStall(const std::shared_ptr<Download>& download) {
    const auto quiet = platform::Clock::Duration(download->lastProgress.load());
    const platform::TimeInterval limit = retryTiming().stallTimeout;
    const auto deadline = platform::DispatchTime(quiet) + limit;
    queue_->asyncAfter(
        deadline, platform::weakly(this, [download, limit](PNVideoLoaderRequest& self) {
            {
                std::lock_guard lock(self.mutex_);
                const bool running =
                    std::any_of(self.requests_.begin(), self.requests_.end(),
                                [&](const Running& r) { return r.token == download->caching; });
                if (!running)
                    return;
            }
            const auto now = platform::Clock::current()->uptime();
            const auto last = platform::Clock::Duration(download->lastProgress.load());
            if (now - last < durationOfSeconds(limit)) {
                self.watchForStall(download);
                return;
            }
            self.log("video_request_stalled_" + describe(download->range));
            download->stalled = true;
            download->caching->stopTransfer();
        }));
}

void PNVideoLoaderRequest::didReceive(const std::shared_ptr<Download>& download,
                                      const platform::SharedData& chunk, std::int64_t total) {
    download->lastProgress = platform::Clock::current()->uptime().count();
    if (download->total == 0 && total > 0) {
        download->total = total;
        download->caching->write([&] { cache_->recordSize(download->url, total); });
        queue_->async(
            platform::weakly(this, [](PNVideoLoaderRequest& self) { self.sendPreloaded(); }));
    }
    const std::int64_t preloadLimit = cache_->preloadLimit(download->total, download->resolution);
    if (download->appendable) {
        const std::int64_t cachingBound =
            cachedSecondsPastPreload * cache_->videoBytesPerSecond(download->resolution) +
            preloadLimit;
        download->caching->write([&] {
            if (download->offset == 0) {
                cache_->putData(download->url, *chunk);
            } else if (download->offset < cachingBound) {
                cache_->appendData(download->url, *chunk, download->offset);
            }
        });
    }
    // The listeners take the chunk itself on the request's queue: its bytes are never copied on
    // the way to the player.
    const std::int64_t offset = download->offset;
    queue_->async(platform::weakly(this, [chunk, offset, download](PNVideoLoaderRequest& self) {
        for (const auto& listener : self.listeners()) listener->dataBlock(*chunk, offset);
        download->delivered =
            std::max(download->delivered, offset + static_cast<std::int64_t>(chunk->size()));
    }));
    download->offset += static_cast<std::int64_t>(chunk->size());
    // Without a known total there is no limit to stop at. What is already on its way is
    // still cached.
    if (isPreload() && download->total > 0 && download->offset >= preloadLimit) {
        download->reachedPreload = true;
        download->caching->stopTransfer();
    }
}

void PNVideoLoaderRequest::didComplete(const std::shared_ptr<Download>& download,
                                       std::int64_t total,
                                       const std::optional<platform::Error>& reported) {
    // Ended for its silence: that is its failure, not a cancellation.
    std::optional<platform::Error> error =
        download->stalled ? platform::makeURLError(platform::URLError::timedOut,
                                                   "the media server sent nothing for " +
                                                       secondsText(retryTiming().stallTimeout))
                          : reported;
    // A reply that ended as if whole, but short of the bytes it announced or without a
    // byte, has failed like a dropped one: taken as done, what it left out would be asked
    // for again at once, and answered the same, for ever.
    if (!error)
        error = shortReplyError(*download, total);
    {
        // By the download itself: a newer download of the same range, started after a
        // cancel, is not this one.
        std::lock_guard lock(mutex_);
        std::erase_if(requests_,
                      [&](const Running& running) { return running.token == download->caching; });
        isRequesting_ = !requests_.empty();
    }
    // Nothing left to load past the cached end: the cache holds the whole file, though its
    // length was not known (a damaged or lost sizes file) or recorded wrong. A file shorter
    // than what is cached means the cached bytes are not this file: they go, and the file is
    // loaded again.
    bool reloadNow = false;
    if (error && isRangeNotSatisfied(*error) && download->appendable &&
        download->range.location > 0 &&
        cache_->dataSize(download->url) == download->range.location) {
        const std::int64_t cached = download->range.location;
        const std::int64_t length = lengthToldByRefusedRange(*error).value_or(cached);
        if (length == cached) {
            log("range_not_satisfiable_cached_whole_" + std::to_string(cached));
            cache_->recordSize(download->url, cached);
            error.reset();
            updateRequestParams();
            sendPreloaded();
        } else if (length < cached) {
            log("range_not_satisfiable_cache_dropped_" + std::to_string(cached) + "_" +
                std::to_string(length));
            cache_->clearCacheFor(download->url);
            cache_->recordSize(download->url, length);
            reloadNow = true;
        }
    }
    // A reply without a length that ran to its end without error has brought the whole
    // file: when the cache holds all of it, that is the file's length, and the reads can be
    // told it and served.
    if (!error && isOpen(download->range) && !cache_->knownSize(download->url) &&
        cache_->dataSize(download->url) == download->offset) {
        cache_->recordSize(download->url, download->offset);
        updateRequestParams();
        sendPreloaded();
    } else {
        updateRequestParams();
    }
    // Bytes before the failure do not make it less of one: a server that sends a little and
    // then stops or goes silent, every time, is a failing server.
    const bool failed = error && !isCancelled(*error) && !reloadNow;
    // Bytes that kept coming for a retry window: a working download, whatever ended it. One
    // that failed starts a run of failures of its own rather than end one begun long before.
    const bool lasted =
        platform::Clock::Duration(download->lastProgress.load()) - download->startedAt >=
        durationOfSeconds(retryTiming().retryWindow);
    // Brought all it was started for, or worked for long: the server works, and the run of
    // failures is over. A short download cancelled for a new plan tells nothing either way.
    const bool succeeded = !failed && (!error || download->reachedPreload || lasted);
    // A download that ran to its end without error while the file's length stayed unknown
    // has loaded everything there is; left incomplete it would be restarted for ever. One
    // that failed has loaded all it will, whatever its reply claimed.
    const auto known = cache_->knownSize(download->url);
    const std::int64_t length = total > 0 ? total : known.value_or(0);
    const bool completed =
        !failed && !reloadNow &&
        ((length > 0 && download->offset >= rangeEnd({0, -1}, std::nullopt)) || (!error && !known));
    const auto now = platform::Clock::current()->uptime();
    bool refused = false;
    bool gaveUp = false;
    PNVideoLoaderRequestListenerPtr primary;
    std::optional<platform::DispatchTime> retryAt;
    {
        std::lock_guard lock(mutex_);
        if (succeeded) {
            failuresInARow_ = 0;
            retryAt_.reset();
            roundEndsAt_.reset();
            lastFailedStatus_.reset();
            refused_ = false;
        } else if (failed && (refused = isRefusalLocked(*error, *download))) {
            // Asked again, the server would answer the same: the reads hear it now, and
            // nothing is downloaded until a new read asks.
            failuresInARow_ = 0;
            retryAt_.reset();
            roundEndsAt_.reset();
            refused_ = true;
        } else if (failed && !lasted && roundEndsAt_ && download->startedAt < *roundEndsAt_) {
            // Started before the last failure's delay was up, it failed with it: the same
            // failure, which has its retry planned already. Until then the request waits.
            if (now < *roundEndsAt_) {
                retryAt_ = *roundEndsAt_;
                retryAt = platform::DispatchTime(*roundEndsAt_);
            }
        } else if (failed) {
            // Restarted at once, a download that failed without a byte (a dead or busy host)
            // would fail again at once; asked for ever, the reads would wait for ever.
            if (lasted)
                failuresInARow_ = 0;
            if (failuresInARow_ == 0)
                firstFailureAt_ = now;
            ++failuresInARow_;
            const RetryTiming timing = retryTiming();
            const bool exhausted = failuresInARow_ >= attemptsBeforeGivingUp ||
                                   now - firstFailureAt_ >= durationOfSeconds(timing.retryWindow);
            if (exhausted) {
                gaveUp = true;
                failuresInARow_ = 0;
                retryAt_.reset();
                roundEndsAt_.reset();
                refused_ = true;
            } else {
                const platform::TimeInterval delay =
                    std::min(longestRetryDelay,
                             timing.firstRetryDelay * std::ldexp(1.0, failuresInARow_ - 1));
                retryAt = platform::DispatchTime(now) + delay;
                retryAt_ = retryAt->uptime();
                roundEndsAt_ = retryAt_;
            }
        }
        if (failed)
            lastFailedStatus_ = statusCode(*error);
        isCompleted_ = completed || refused_;
        if (!listeners_.empty())
            primary = listeners_.front();
    }
    if (isBounded(download->range) && download->offset == upperBound(download->range) && primary)
        primary->completed(error && !isCancelled(*error) ? error : std::nullopt);
    log("request_completed_" + flag(completed) + "_" + (error ? error->description() : "nil"));
    if (gaveUp)
        log("request_gave_up_" + error->description());
    if (refused || gaveUp) {
        for (const auto& listener : listeners()) listener->failed(*error);
    }
    if (retryAt) {
        auto retry = platform::weakly(
            delegate_.weak(), [](PNVideoLoaderRequestDelegate& loader) { loader.enqueu(); });
        queue_->asyncAfter(*retryAt, std::move(retry));
    }
    if (auto delegate = delegate_.get())
        delegate->enqueu();
    // The head is in: its first frame can be made (once per file). A download that ended
    // short of it, cancelled or failed, has nothing to show yet.
    if (completed)
        cache_->prepareThumb(video_->videoID(), download->url);
}

std::optional<platform::Error> PNVideoLoaderRequest::shortReplyError(const Download& download,
                                                                     std::int64_t total) const {
    const std::int64_t from = download.range.location;
    if (download.offset == from) {
        return platform::makeURLError(
            platform::URLError::badServerResponse,
            "the media server's reply from byte " + std::to_string(from) + " held no byte");
    }
    // The file's end, as the reply told it or the cache knows it; a reply that told none and
    // ran to its end brought the whole file.
    const std::int64_t length = total > 0 ? total : cache_->knownSize(download.url).value_or(0);
    std::int64_t end = isBounded(download.range) ? upperBound(download.range) : length;
    if (length > 0)
        end = std::min(end, length);
    if (end <= 0 || download.offset >= end)
        return std::nullopt;
    return platform::makeURLError(platform::URLError::badServerResponse,
                                  "the media server's reply ended at byte " +
                                      std::to_string(download.offset) + " of " +
                                      std::to_string(from) + "-" + std::to_string(end - 1));
}

bool PNVideoLoaderRequest::isRefusalLocked(const platform::Error& error,
                                           const Download& download) const {
    const auto status = statusCode(error);
    if (!status || isRetryableStatus(error))
        return false;
    // A refused signature may be one the server has not taken in yet: only a refusal of a
    // download started after the first refusal's delay is taken at its word. Two downloads
    // refused in the same moment are one refusal.
    if (*status != forbiddenStatus)
        return true;
    // Once refused for good, a refusal stays final.
    return lastFailedStatus_ == forbiddenStatus &&
           (!roundEndsAt_ || download.startedAt >= *roundEndsAt_);
}

}  // namespace pindle

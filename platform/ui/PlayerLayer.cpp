#include "platform/ui/PlayerLayer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Weakly.hpp"
#include "platform/ui/UIThreadChecker.hpp"
#include "platform/ui/private/UILock.hpp"

namespace pindle::platform::ui {

PlayerLayerPtr PlayerLayer::make(PlayerPtr player) {
    auto layer = std::make_shared<PlayerLayer>();
    if (player)
        layer->setPlayer(std::move(player));
    return layer;
}

PlayerLayer::~PlayerLayer() {
    if (itemObservation_)
        itemObservation_->invalidate();
    if (statusObservation_)
        statusObservation_->invalidate();
}

PlayerPtr PlayerLayer::player() const {
    UIGuard lock(UILock::mutex());
    return player_;
}

void PlayerLayer::setPlayer(PlayerPtr player) {
    UIThreadChecker::recordMutation("PlayerLayer::setPlayer");
    KeyValueObservationPtr oldItem, oldStatus;
    {
        UIGuard lock(UILock::mutex());
        player_ = player;
        oldItem = std::move(itemObservation_);
        oldStatus = std::move(statusObservation_);
    }
    if (oldItem)
        oldItem->invalidate();
    if (oldStatus)
        oldStatus->invalidate();
    if (!player) {
        readyForDisplay_.set(false);
        return;
    }
    auto items =
        player->observe("currentItem", static_cast<unsigned>(KVOOption::initial),
                        weakly(this, [](PlayerLayer& self, const KVOChange& change) {
                            if (auto player = std::dynamic_pointer_cast<Player>(change.object))
                                self.itemChanged(player->currentItem());
                        }));
    auto statuses = player->observe(
        "currentItem.status", static_cast<unsigned>(KVOOption::initial),
        weakly(this, [](PlayerLayer& self, const KVOChange& change) {
            auto player = std::dynamic_pointer_cast<Player>(change.object);
            if (!player)
                return;
            auto item = player->currentItem();
            const bool ready = item && item->status() == PlayerItem::Status::readyToPlay;
            if (ready != self.isReadyForDisplay())
                self.readyForDisplay_.set(ready);
        }));
    UIGuard lock(UILock::mutex());
    if (player_ == player) {
        itemObservation_ = std::move(items);
        statusObservation_ = std::move(statuses);
    } else {
        // Replaced meanwhile by another call: these observations belong to no one.
        items->invalidate();
        statuses->invalidate();
    }
}

void PlayerLayer::itemChanged(const PlayerItemPtr& item) {
    if (!item)
        return;
    for (const auto& output : item->outputs()) {
        if (output == output_)
            return;
    }
    item->addOutput(output_);
}

VideoGravity PlayerLayer::videoGravity() const {
    UIGuard lock(UILock::mutex());
    return gravity_;
}

void PlayerLayer::setVideoGravity(VideoGravity gravity) {
    UIThreadChecker::recordMutation("PlayerLayer::setVideoGravity");
    UIGuard lock(UILock::mutex());
    gravity_ = gravity;
}

ImagePtr PlayerLayer::currentImage() const {
    PlayerPtr player = this->player();
    if (!player || !player->currentItem())
        return nullptr;
    return output_->copyImage(player->currentTime());
}

Layer::VideoContent PlayerLayer::videoContent(double hostTime) const {
    VideoContent content;
    PlayerPtr player = this->player();
    PlayerItemPtr item = player ? player->currentItem() : nullptr;
    if (!item)
        return content;
    MediaTime time = player->currentTime();
    const double rate = player->rate();
    const bool playing =
        rate != 0 && player->timeControlStatus() == Player::TimeControlStatus::playing;
    if (playing) {
        const double now = std::chrono::duration<double>(Clock::current()->uptime()).count();
        const double ahead = std::clamp((hostTime - now) * rate, -1.0, 1.0);
        time = time + MediaTime::makeWithSeconds(ahead);
        if (time < MediaTime::zero())
            time = MediaTime::zero();
    }
    for (const auto& track : item->asset()->tracks())
        if (track.mediaType == MediaType::video && track.nominalFrameRate > 0) {
            content.frameDuration = 1.0 / track.nominalFrameRate;
            break;
        }
    // Run on to the refresh, the time can come out behind one already shown: the timeline held
    // meanwhile (for a sound that started late), the display's delay shrank, or a redraw asks
    // for now after a refresh asked for later. What is on screen stays rather than step back.
    const std::uint64_t generation = item->audioGeneration();
    {
        std::lock_guard lock(pickedMutex_);
        const bool sameRun =
            rate >= 0 && picked_.generation == generation && picked_.item.lock() == item;
        if (sameRun && time < picked_.time)
            time = picked_.time;
        const double lastFrame =
            sameRun ? picked_.frameTime : std::numeric_limits<double>::quiet_NaN();
        // Late for the frame after the last one given (its time on screen is over before this
        // refresh's picture is up), but by less than half a frame: that frame is shown rather
        // than passed over. The next refresh, a refresh later (half a frame at 60 Hz and
        // 30 fps), is given the frame after it, and so the screen catches up. Only once in a
        // row: a screen that refreshes at the frame rate would be as late at its next refresh,
        // and the one after, for good; it passes over a frame instead.
        const double duration = content.frameDuration;
        bool late = false;
        if (playing && rate > 0 && duration > 0 && std::isfinite(lastFrame) && !picked_.late) {
            const double next = lastFrame + duration;
            const double asked = time.seconds();
            if (asked >= next + duration && asked < next + duration * 1.5) {
                time = MediaTime::makeWithSeconds(next + duration / 2);
                late = true;
            }
        }
        picked_ = {item, generation, time, lastFrame, late};
    }
    MediaTime shown;
    content.frame = output_->copyFrame(time, &shown);
    if (!content.frame)
        return content;
    content.frameTime = shown.seconds();
    {
        std::lock_guard lock(pickedMutex_);
        if (picked_.generation == generation && picked_.item.lock() == item)
            picked_.frameTime = content.frameTime;
    }
    const VideoGravity gravity = videoGravity();
    content.fit = gravity == VideoGravity::resize ? GraphicsContext::ContentFit::fill
                  : gravity == VideoGravity::resizeAspectFill
                      ? GraphicsContext::ContentFit::aspectFill
                      : GraphicsContext::ContentFit::aspectFit;
    return content;
}

void PlayerLayer::drawContents(GraphicsContext& context, const Rect& bounds) const {
    Layer::drawContents(context, bounds);
    ImagePtr image = currentImage();
    if (!image)
        return;
    const VideoGravity gravity = videoGravity();
    const auto fit = gravity == VideoGravity::resize ? GraphicsContext::ContentFit::fill
                     : gravity == VideoGravity::resizeAspectFill
                         ? GraphicsContext::ContentFit::aspectFill
                         : GraphicsContext::ContentFit::aspectFit;
    context.drawImage(*image, bounds, fit, true);
}

}  // namespace pindle::platform::ui

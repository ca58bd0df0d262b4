#include "platform/ui/ActivityIndicatorView.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/Clock.hpp"
#include "platform/ui/private/UILock.hpp"

namespace pindle::platform::ui {
namespace {

constexpr int spokes = 12;
// One turn a second, a spoke at a time.
constexpr double turnSeconds = 1.0;
// The dimmest spoke, at the tail of the fade.
constexpr double tailAlpha = 0.25;

double sideOf(ActivityIndicatorView::Style style) {
    return style == ActivityIndicatorView::Style::whiteLarge ? 37 : 20;
}

Color colourOf(ActivityIndicatorView::Style style) {
    return style == ActivityIndicatorView::Style::gray ? Color::white(0.5, 1) : Color::whiteColor();
}

// The distance from `p` to the segment from `a` to `b`.
double distanceToSegment(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = dx * dx + dy * dy;
    const double t =
        length > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0) : 0;
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

struct ActivityIndicatorView::Wheel {
    mutable std::mutex mutex;
    bool animating = false;       // guarded by mutex
    Clock::Duration startedAt{};  // guarded by mutex
    int stoppedAt = 0;            // guarded by mutex; the lead spoke while stopped

    int leadNow() const {
        std::lock_guard lock(mutex);
        if (!animating)
            return stoppedAt;
        const std::int64_t step = stepLocked();
        return static_cast<int>(((step % spokes) + spokes) % spokes);
    }
    // The spokes the lead has moved on since the wheel last started (0 while stopped).
    std::int64_t stepNow() const {
        std::lock_guard lock(mutex);
        return animating ? stepLocked() : 0;
    }
    bool isAnimating() const {
        std::lock_guard lock(mutex);
        return animating;
    }
    // REQUIRES: mutex held.
    std::int64_t stepLocked() const {
        const double elapsed =
            std::chrono::duration<double>(Clock::current()->uptime() - startedAt).count();
        return static_cast<std::int64_t>(std::floor(elapsed / turnSeconds * spokes));
    }
};

namespace {

// The indicator's layer: draws the wheel for the time it is drawn at.
class WheelLayer : public Layer {
  public:
    WheelLayer(std::shared_ptr<const ActivityIndicatorView::Wheel> wheel, Color colour)
        : wheel_(std::move(wheel)), colour_(colour) {}

    bool movesOnItsOwn() const override { return wheel_->isAnimating(); }
    // A spoke at a time: the wheel looks the same until the lead moves on.
    std::optional<std::int64_t> motionStep() const override { return wheel_->stepNow(); }

  protected:
    void drawContents(GraphicsContext& context, const Rect& bounds) const override {
        Layer::drawContents(context, bounds);
        const double side = std::min(bounds.width(), bounds.height());
        if (side <= 0)
            return;
        // In points: spokes from a third of the way out to the edge, a tenth of the side wide,
        // with round ends.
        const Point centre{bounds.midX(), bounds.midY()};
        const double capRadius = side * 0.05;
        const double outer = side / 2 - capRadius;
        const double inner = side * 0.25;
        const int lead = wheel_->leadNow();

        // The wheel's pixels on the canvas, and each one's coverage.
        const Point topLeft = context.devicePoint({bounds.minX(), bounds.minY()});
        const Point bottomRight = context.devicePoint({bounds.maxX(), bounds.maxY()});
        const int left = static_cast<int>(std::floor(std::min(topLeft.x, bottomRight.x)));
        const int top = static_cast<int>(std::floor(std::min(topLeft.y, bottomRight.y)));
        const int width = static_cast<int>(std::ceil(std::max(topLeft.x, bottomRight.x))) - left;
        const int height = static_cast<int>(std::ceil(std::max(topLeft.y, bottomRight.y))) - top;
        const double scaleX = context.deviceScaleX(), scaleY = context.deviceScaleY();
        if (width <= 0 || height <= 0 || scaleX <= 0 || scaleY <= 0)
            return;
        const double pixel = 1 / std::max(scaleX, scaleY);  // a pixel's size in points

        struct Spoke {
            Point from, to;
            double alpha;
        };
        std::vector<Spoke> wheel;
        for (int i = 0; i < spokes; ++i) {
            const double angle = 2 * M_PI * i / spokes;
            const double sine = std::sin(angle), cosine = std::cos(angle);
            const int behind = (lead - i + spokes) % spokes;
            const double alpha = 1 - (1 - tailAlpha) * behind / (spokes - 1);
            wheel.push_back({{centre.x + inner * sine, centre.y - inner * cosine},
                             {centre.x + outer * sine, centre.y - outer * cosine},
                             alpha});
        }
        std::vector<std::uint8_t> coverage(static_cast<std::size_t>(width) * height, 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Point at{bounds.minX() + (left + x + 0.5 - topLeft.x) / scaleX,
                               bounds.minY() + (top + y + 0.5 - topLeft.y) / scaleY};
                double covered = 0;
                for (const auto& spoke : wheel) {
                    const double distance = distanceToSegment(at, spoke.from, spoke.to);
                    // Anti-aliased over a pixel's width at the edge.
                    const double edge = std::clamp((capRadius - distance) / pixel + 0.5, 0.0, 1.0);
                    covered = std::max(covered, edge * spoke.alpha);
                }
                coverage[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>(std::lround(covered * 255));
            }
        }
        context.drawCoverage(coverage.data(), width, height, left, top, colour_);
    }

  private:
    const std::shared_ptr<const ActivityIndicatorView::Wheel> wheel_;
    const Color colour_;
};

}  // namespace

ActivityIndicatorViewPtr ActivityIndicatorView::make(Style style) {
    return std::make_shared<ActivityIndicatorView>(style);
}

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : ActivityIndicatorView(style, std::make_shared<Wheel>()) {}

ActivityIndicatorView::ActivityIndicatorView(Style style, std::shared_ptr<Wheel> wheel)
    : View(Rect::make(0, 0, sideOf(style), sideOf(style)),
           std::make_shared<WheelLayer>(wheel, colourOf(style))),
      style_(style),
      wheel_(std::move(wheel)) {
    setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
    {
        const auto now = Clock::current()->uptime();
        std::lock_guard lock(wheel_->mutex);
        if (!wheel_->animating) {
            wheel_->animating = true;
            // On from the spoke it stood at.
            wheel_->startedAt =
                now - std::chrono::duration_cast<Clock::Duration>(
                          std::chrono::duration<double>(turnSeconds * wheel_->stoppedAt / spokes));
        }
    }
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    const int lead = wheel_->leadNow();
    {
        std::lock_guard lock(wheel_->mutex);
        wheel_->animating = false;
        wheel_->stoppedAt = lead;
    }
    bool hide;
    {
        UIGuard lock(UILock::mutex());
        hide = hidesWhenStopped_;
    }
    if (hide)
        setHidden(true);
}

bool ActivityIndicatorView::isAnimating() const {
    return wheel_->isAnimating();
}

bool ActivityIndicatorView::hidesWhenStopped() const {
    UIGuard lock(UILock::mutex());
    return hidesWhenStopped_;
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    const bool animating = isAnimating();
    {
        UIGuard lock(UILock::mutex());
        hidesWhenStopped_ = hides;
    }
    setHidden(hides && !animating);
}

Size ActivityIndicatorView::intrinsicContentSize() const {
    return Size{sideOf(style_), sideOf(style_)};
}

int ActivityIndicatorView::leadSpoke() const {
    return wheel_->leadNow();
}

}  // namespace pindle::platform::ui

// ActivityIndicatorView: the spinning wheel: twelve spokes round the centre, white for the
// white styles and grey for the grey one, the lead spoke opaque and those behind it fading.
// While animating the lead moves on one spoke every twelfth of a second, computed from Clock
// when the view is drawn (so a snapshot on virtual time shows the wheel for that time, and a
// window on screen draws it again each time the lead moves on while it shows); stopped, the
// wheel stands still. With hidesWhenStopped (the default) the view is hidden while stopped.
//
// Thread-safety: as View; state is guarded by UILock, the wheel's drawing state by a lock of
// its own that rendering takes.
#pragma once

#include "platform/ui/View.hpp"

namespace pindle::platform::ui {

class ActivityIndicatorView;
using ActivityIndicatorViewPtr = std::shared_ptr<ActivityIndicatorView>;

class ActivityIndicatorView : public View {
  public:
    enum class Style { whiteLarge = 0, white = 1, gray = 2 };

    static ActivityIndicatorViewPtr make(Style style = Style::white);
    explicit ActivityIndicatorView(Style style);

    Style style() const { return style_; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;
    bool hidesWhenStopped() const;
    void setHidesWhenStopped(bool hides);

    // 37 points square for the large style, 20 for the others.
    Size intrinsicContentSize() const override;

    // The spoke drawn opaque now (0 at twelve o'clock, counting clockwise).
    int leadSpoke() const;

    struct Wheel;

  private:
    ActivityIndicatorView(Style style, std::shared_ptr<Wheel> wheel);

    const Style style_;
    const std::shared_ptr<Wheel> wheel_;
    bool hidesWhenStopped_ = true;  // guarded by UILock
};

}  // namespace pindle::platform::ui

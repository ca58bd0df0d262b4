// Snapshots are pixels: colours, z-order, hidden views, opacity, clipping, content modes;
// and layer animations on virtual time.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dispatch/MainThread.hpp"
#include "platform/ui/ActivityIndicatorView.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/View.hpp"
#include "support/VirtualTimeTest.hpp"

namespace pindle::platform::ui {
namespace {

using Pixel = Image::Pixel;

constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel none{0, 0, 0, 0};

ViewPtr coloured(const Rect& frame, Color colour) {
    auto view = View::make(frame);
    view->setBackgroundColor(colour);
    return view;
}

TEST(ViewSnapshotTest, ColoursStackInSubviewOrderAndHiddenViewsDrawNothing) {
    auto root = coloured(Rect::make(50, 50, 20, 10), Color::make(1, 0, 0));
    auto top = coloured(Rect::make(10, 0, 10, 10), Color::make(0, 0, 1));
    auto hidden = coloured(Rect::make(0, 0, 5, 5), Color::make(0, 1, 0));
    hidden->setHidden(true);
    root->addSubview(top);
    root->addSubview(hidden);

    auto image = root->snapshotImage(2.0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelWidth(), 40);
    EXPECT_EQ(image->pixelHeight(), 20);
    EXPECT_EQ(image->pixelAt(0, 0), kRed);  // the hidden green square is not drawn
    EXPECT_EQ(image->pixelAt(19, 19), kRed);
    EXPECT_EQ(image->pixelAt(20, 0), kBlue);
    EXPECT_EQ(image->pixelAt(39, 19), kBlue);

    root->sendSubviewToBack(top);
    root->setBackgroundColor(Color::make(1, 0, 0, 1));
    top->setHidden(false);
    ASSERT_TRUE(root->snapshotImage());
    EXPECT_EQ(root->snapshotImage()->pixelAt(15, 5), kBlue);  // behind nothing opaque
}

TEST(ViewSnapshotTest, OpacityBlendsAndClippingCutsSubviews) {
    auto root = coloured(Rect::make(0, 0, 10, 10), Color::make(1, 1, 1));
    auto box = coloured(Rect::make(0, 0, 4, 4), Color::make(0, 0, 0, 1));
    box->setAlpha(0.5);
    auto spill = coloured(Rect::make(2, 2, 10, 10), Color::make(0, 0, 1));
    box->addSubview(spill);
    root->addSubview(box);

    auto image = root->snapshotImage();
    EXPECT_EQ(image->pixelAt(0, 0), (Pixel{128, 128, 128, 255}));
    EXPECT_EQ(image->pixelAt(8, 8), (Pixel{128, 128, 255, 255}));  // unclipped spill, half
    box->setClipsToBounds(true);
    ASSERT_TRUE(root->snapshotImage());
    EXPECT_EQ(root->snapshotImage()->pixelAt(8, 8), (Pixel{255, 255, 255, 255}));

    box->setAlpha(0);
    ASSERT_TRUE(root->snapshotImage());
    EXPECT_EQ(root->snapshotImage()->pixelAt(0, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(View::make()->snapshotImage(), nullptr);
}

TEST(ViewSnapshotTest, ContentModesFitTheImage) {
    // A 2x1 image: red on the left, blue on the right, in a 10x10 view.
    auto picture = Image::make(2, 1, {255, 0, 0, 255, 0, 0, 255, 255});
    struct Case {
        View::ContentMode mode;
        Pixel topLeft, centreLeft, centreRight;
    };
    const Case cases[] = {
        {View::ContentMode::scaleToFill, kRed, kRed, kBlue},
        {View::ContentMode::scaleAspectFit, none, kRed, kBlue},  // 10x5, centred
        {View::ContentMode::scaleAspectFill, kRed, kRed,
         kRed},                                         // 20x10, middle shows red|blue at 5
        {View::ContentMode::center, none, none, none},  // 2x1 at (4, 4.5)
    };
    for (const auto& c : cases) {
        auto view = ImageView::make(Rect::make(0, 0, 10, 10));
        view->setImage(picture);
        view->setContentMode(c.mode);
        view->setClipsToBounds(true);
        auto image = view->snapshotImage();
        EXPECT_EQ(image->pixelAt(0, 0), c.topLeft) << static_cast<int>(c.mode);
        EXPECT_EQ(image->pixelAt(1, 5), c.centreLeft) << static_cast<int>(c.mode);
        EXPECT_EQ(image->pixelAt(9, 5), c.centreRight == kRed ? kBlue : c.centreRight)
            << static_cast<int>(c.mode);
    }
}

class LayerAnimationTest : public testing::VirtualTimeTest {};

TEST_F(LayerAnimationTest, CompletesAfterItsDurationOrStopsUnfinishedWhenRemoved) {
    auto layer = Layer::make();
    std::vector<bool> stops;
    BasicAnimation fade{"opacity", 1.0, 0.0, 0.4, TimingFunction::linear, [&](bool finished) {
                            stops.push_back(finished);
                        }};
    layer->add(fade, "fade");
    advance(0.1);
    MainThread::drain();
    EXPECT_NEAR(layer->presentationValue("opacity").asDouble().value_or(-1), 0.75, 1e-9);
    EXPECT_DOUBLE_EQ(layer->opacity(), 1.0);  // the model value never animates
    advance(0.3);
    MainThread::drain();
    EXPECT_EQ(stops, std::vector<bool>{true});
    EXPECT_TRUE(layer->animationKeys().empty());

    layer->add(fade, "fade");
    layer->add(fade, "other");
    layer->add(fade, "fade");  // replaces the first: it stops unfinished
    layer->removeAllAnimations();
    layer->removeAllAnimations();
    MainThread::drain();
    advance(1.0);
    MainThread::drain();
    EXPECT_EQ(stops, (std::vector<bool>{true, false, false, false}));
}

// The large white wheel on a black view: twelve spokes, the lead one opaque and moving on a
// spoke every twelfth of a second; stopped, it hides (or stands still when told to stay).
TEST_F(LayerAnimationTest, TheActivityIndicatorDrawsASpinningWheel) {
    auto root = coloured(Rect::make(0, 0, 60, 60), Color::black());
    auto spinner = ActivityIndicatorView::make(ActivityIndicatorView::Style::whiteLarge);
    spinner->setCenter({30, 30});
    root->addSubview(spinner);
    const auto brightness = [&](double angleDegrees) {
        // Two thirds of the way out along the spoke at that angle (0 at twelve o'clock).
        const double angle = angleDegrees * M_PI / 180, radius = 37 * 0.375;
        auto image = root->snapshotImage(2.0);
        const auto pixel = image->pixelAt(static_cast<int>((30 + radius * std::sin(angle)) * 2),
                                          static_cast<int>((30 - radius * std::cos(angle)) * 2));
        return static_cast<int>(pixel.green);
    };
    EXPECT_EQ(brightness(0), 0) << "hidden while stopped";
    EXPECT_EQ(brightness(15), 0);

    spinner->startAnimating();
    EXPECT_EQ(spinner->leadSpoke(), 0);
    EXPECT_GT(brightness(0), 240);
    EXPECT_EQ(brightness(15), 0) << "between two spokes";
    const int behind = brightness(180);
    EXPECT_GT(behind, 60);
    EXPECT_LT(behind, 200);
    advance(0.5);
    EXPECT_EQ(spinner->leadSpoke(), 6);
    EXPECT_GT(brightness(180), 240);
    EXPECT_LT(brightness(0), 200);
    advance(0.1);
    EXPECT_EQ(spinner->leadSpoke(), 7);
    EXPECT_GT(brightness(210), 240);

    spinner->setHidesWhenStopped(false);
    spinner->stopAnimating();
    advance(0.5);
    EXPECT_EQ(spinner->leadSpoke(), 7);
    EXPECT_GT(brightness(210), 240);
    spinner->setHidesWhenStopped(true);
    EXPECT_EQ(brightness(210), 0);
}

}  // namespace
}  // namespace pindle::platform::ui

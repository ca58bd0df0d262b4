// The legacy capture session recording the desktop's microphone: a private sound server plays
// a tone into its null sink, whose monitor is the default source; the recording's audio track
// carries that tone at its frequency from its very start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include "PindleCore/capture/PCaptureSession.hpp"
#include "platform/app/Application.hpp"
#include "platform/audio/PulseMicrophone.hpp"
#include "platform/capture/CaptureAudioDataOutput.hpp"
#include "platform/capture/CaptureHardware.hpp"
#include "platform/capture/CaptureSession.hpp"
#include "platform/capture/private/SyntheticCaptureSource.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainThread.hpp"
#include "tests/PindleCore/support/AudioLevel.hpp"
#include "tests/platform/files/FileTestSupport.hpp"
#include "tests/support/PulseAudioServer.hpp"
#include "tests/support/TonePlayback.hpp"
#include "tests/support/VirtualTimeTest.hpp"

namespace pindle::legacy {
namespace {

using pindle::testing::PulseAudioServer;
using pindle::testing::TonePlayback;
using platform::testing::eventually;

constexpr double kTone = 660;
// The recording runs until the microphone has handed the session this much sound. A fixed
// stretch of wall time would not do: on a busy machine the capture queue runs seconds behind
// the microphone, and what it has not taken when the stop comes is not in the file.
constexpr std::size_t kRecordedFrames = platform::PulseMicrophone::sampleRate * 3 / 2;
// How long that sound may take to come, and the stop to wait for the capture queue's backlog
// (every late picture is encoded first).
constexpr double kPatience = 60;

// Counts the sound a second output of the session receives. The session hands each buffer
// to its outputs in the order they were added, so once this one has a buffer, the recorder's
// capture queue has it too, ahead of anything queued later.
struct SoundCounter : platform::CaptureOutputSampleBufferDelegate {
    void captureOutput(platform::CaptureOutput&, const platform::SampleBufferPtr& sample,
                       platform::CaptureConnection&) override {
        frames += sample->numSamples();
    }
    std::atomic<std::size_t> frames{0};
};

// A private sound server whose monitor carries a tone, as the session's microphone.
class PCaptureSessionMicrophoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string skip, failure;
        server_ = PulseAudioServer::start(&skip, &failure);
        if (!server_ && !skip.empty())
            GTEST_SKIP() << skip;
        ASSERT_TRUE(server_) << failure;
        tone_ = TonePlayback::start(server_->address(), kTone, &failure);
        ASSERT_TRUE(tone_) << failure;
        ASSERT_TRUE(tone_->waitUntilHeard(*server_, &failure)) << failure;
        platform::CaptureHardware::shared().reset();
        std::string why;
        ASSERT_TRUE(
            platform::CaptureHardware::shared().useMicrophoneServer(server_->address(), &why))
            << why;
        platform::Application::shared().setStatusBarOrientation(1);
    }
    void TearDown() override {
        platform::SyntheticCaptureSource::shared().setManual(false);
        platform::CaptureHardware::shared().reset();
    }

    std::unique_ptr<PulseAudioServer> server_;
    std::unique_ptr<TonePlayback> tone_;
};

TEST_F(PCaptureSessionMicrophoneTest, TheRecordingCarriesTheMicrophonesToneFromItsStart) {
    platform::testing::TemporaryFolder folder;
    auto capture = PCaptureSession::make();
    capture->startCaptureWithCaptureSessionMode(PCaptureModeBackCamera);
    ASSERT_TRUE(eventually([&] { return capture->state() == PCaptureSessionStateCapturing; }));
    capture->startRecordingWithFileNamePattern(folder / "voice-%@.mp4", {"360p"});
    ASSERT_TRUE(eventually([&] { return capture->state() == PCaptureSessionStateRecording; }));
    // Added once the recording has begun: all it counts comes after the recording's start.
    const auto counter = std::make_shared<SoundCounter>();
    const auto counting = platform::CaptureAudioDataOutput::make();
    const auto counterQueue = platform::DispatchQueue::create("sound-counter");
    counting->setSampleBufferDelegate(counter, counterQueue);
    const auto session = capture->captureSession();
    ASSERT_TRUE(session);
    session->addOutput(counting);
    ASSERT_TRUE(platform::MainThread::runUntil(
        [&] { return counter->frames.load() >= kRecordedFrames; }, kPatience));
    session->removeOutput(counting);
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    capture->stopRecordingWithCompletionBlock([stopped] { *stopped = true; });
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return stopped->load(); }, kPatience));
    capture->stopCapture();
    ASSERT_TRUE(eventually([&] { return capture->state() == PCaptureSessionStateIdle; }));

    int rate = 0;
    const auto heard = pindle::testing::audioSamples(folder / "voice-360p.mp4", &rate);
    ASSERT_GT(rate, 0);
    const double seconds = static_cast<double>(heard.size()) / rate;
    // All that was counted, less what came before the first picture fixed the file's start.
    ASSERT_GT(seconds, 1.0);
    // From the start: the first fifth of a second is the tone. Sound taken before the
    // recording began is dropped a buffer (1,024 frames, 23 ms) at a time, so the tone is at
    // full level from the first buffer on, not after seconds of filled-in silence. (The mono
    // tone reaches the stereo sink and comes back mono 3 dB down.)
    EXPECT_NEAR(pindle::testing::sound::dominantFrequency(heard, 0, 0.2, rate), kTone, 3);
    EXPECT_GT(pindle::testing::sound::rms(heard, 0.025, 0.2, rate), TonePlayback::amplitude * 0.4);
    EXPECT_NEAR(pindle::testing::sound::dominantFrequency(heard, 0.2, seconds, rate), kTone, 2);
}

// The camera's first picture reaches the capture queue late, stamped with the time it was
// taken, just before the recording began, while the microphone's sound has been coming all
// along: the sound from the recording's start is in the file, not dropped for want of a
// picture.
TEST_F(PCaptureSessionMicrophoneTest, SoundBeforeTheFirstPictureArrivesIsKeptFromTheStart) {
    auto& pictures = platform::SyntheticCaptureSource::shared();
    pictures.setManual(true);
    const auto uptime = [] {
        return platform::MediaTime(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       platform::Clock::current()->uptime())
                                       .count(),
                                   1'000'000'000);
    };

    platform::testing::TemporaryFolder folder;
    auto capture = PCaptureSession::make();
    capture->startCaptureWithCaptureSessionMode(PCaptureModeBackCamera);
    ASSERT_TRUE(eventually([&] { return capture->state() == PCaptureSessionStateCapturing; }));
    const auto counter = std::make_shared<SoundCounter>();
    const auto counting = platform::CaptureAudioDataOutput::make();
    const auto counterQueue = platform::DispatchQueue::create("sound-counter");
    counting->setSampleBufferDelegate(counter, counterQueue);
    const auto session = capture->captureSession();
    ASSERT_TRUE(session);
    session->addOutput(counting);
    const platform::MediaTime taken = uptime();
    capture->startRecordingWithFileNamePattern(folder / "late-%@.mp4", {"360p"});
    ASSERT_TRUE(eventually([&] { return capture->state() == PCaptureSessionStateRecording; }));
    // A third of a second of sound reaches the recorder before the first picture does.
    const std::size_t before = counter->frames.load();
    ASSERT_TRUE(platform::MainThread::runUntil(
        [&] {
            return counter->frames.load() >= before + platform::PulseMicrophone::sampleRate / 3;
        },
        kPatience));
    pictures.pushVideo(taken);
    ASSERT_TRUE(platform::MainThread::runUntil(
        [&] { return counter->frames.load() >= before + kRecordedFrames; }, kPatience));
    pictures.pushVideo(uptime());
    session->removeOutput(counting);
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    capture->stopRecordingWithCompletionBlock([stopped] { *stopped = true; });
    ASSERT_TRUE(platform::MainThread::runUntil([&] { return stopped->load(); }, kPatience));
    capture->stopCapture();
    ASSERT_TRUE(eventually([&] { return capture->state() == PCaptureSessionStateIdle; }));

    int rate = 0;
    const auto heard = pindle::testing::audioSamples(folder / "late-360p.mp4", &rate);
    ASSERT_GT(rate, 0);
    ASSERT_GT(static_cast<double>(heard.size()) / rate, 1.0);
    // The tone from the first 50 ms on, at full level (3 dB down, as above).
    EXPECT_GT(pindle::testing::sound::rms(heard, 0.015, 0.05, rate), TonePlayback::amplitude * 0.4);
    EXPECT_GT(pindle::testing::sound::rms(heard, 0.05, 0.4, rate), TonePlayback::amplitude * 0.4);
    EXPECT_NEAR(pindle::testing::sound::dominantFrequency(heard, 0, 0.4, rate), kTone, 3);
}

}  // namespace
}  // namespace pindle::legacy

#include "examples/pindle-example/MicrophoneWatch.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "examples/pindle-example/Interruption.hpp"
#include "platform/capture/CaptureAudioDataOutput.hpp"
#include "platform/capture/CaptureDevice.hpp"
#include "platform/capture/CaptureSession.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace pindle::example {

struct MicrophoneWatch::Listener : platform::CaptureOutputSampleBufferDelegate {
    void captureOutput(platform::CaptureOutput&, const platform::SampleBufferPtr&,
                       platform::CaptureConnection&) override {
        heard = true;
    }
    std::atomic<bool> heard{false};
};

std::unique_ptr<MicrophoneWatch> MicrophoneWatch::start(
    const std::shared_ptr<platform::CaptureSession>& session) {
    if (!session)
        return nullptr;
    const auto inputs = session->inputs();
    if (std::none_of(inputs.begin(), inputs.end(), [](const auto& input) {
            return input->device()->hasMediaType(platform::CaptureMediaType::audio);
        }))
        return nullptr;
    auto listener = std::make_shared<Listener>();
    auto output = platform::CaptureAudioDataOutput::make();
    auto queue = platform::DispatchQueue::create("pindle-example.microphone-watch");
    output->setSampleBufferDelegate(listener, queue);
    session->addOutput(output);
    return std::make_unique<MicrophoneWatch>(session, std::move(listener), std::move(output),
                                             std::move(queue));
}

MicrophoneWatch::MicrophoneWatch(std::shared_ptr<platform::CaptureSession> session,
                                 std::shared_ptr<Listener> listener,
                                 std::shared_ptr<platform::CaptureAudioDataOutput> output,
                                 std::shared_ptr<platform::DispatchQueue> queue)
    : session_(std::move(session)),
      listener_(std::move(listener)),
      output_(std::move(output)),
      queue_(std::move(queue)) {}

MicrophoneWatch::~MicrophoneWatch() {
    session_->removeOutput(output_);
    output_->setSampleBufferDelegate({}, nullptr);
}

bool MicrophoneWatch::heard() const {
    return listener_->heard;
}

bool MicrophoneWatch::awaitSound(double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!heard() && !Interruption::requested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return heard();
}

}  // namespace pindle::example

// MicrophoneWatch: whether the microphone of a running capture session has handed over any
// sound, heard through an audio output of its own on the session from start() until the watch
// is destroyed. `record` waits with it for the first sound before it begins (a microphone comes
// up well after the camera: the sound server may hand over its first sound most of a second
// after capture starts, a headset waking, a sink kept in long blocks) and asks it at the end
// whether the recording has any sound at all.
//
// Thread-safety: use from one thread; heard() from any. Callbacks: none.
#pragma once

#include <memory>

namespace pindle::platform {
class CaptureSession;
class CaptureAudioDataOutput;
class DispatchQueue;
}  // namespace pindle::platform

namespace pindle::example {

class MicrophoneWatch {
  public:
    // Null when `session` has no microphone.
    static std::unique_ptr<MicrophoneWatch> start(
        const std::shared_ptr<platform::CaptureSession>& session);
    ~MicrophoneWatch();
    MicrophoneWatch(const MicrophoneWatch&) = delete;
    MicrophoneWatch& operator=(const MicrophoneWatch&) = delete;

    bool heard() const;
    // Waits until the first sound, for at most `seconds`, and no longer once the program is
    // interrupted; heard().
    bool awaitSound(double seconds) const;

    struct Listener;
    MicrophoneWatch(std::shared_ptr<platform::CaptureSession> session,
                    std::shared_ptr<Listener> listener,
                    std::shared_ptr<platform::CaptureAudioDataOutput> output,
                    std::shared_ptr<platform::DispatchQueue> queue);

  private:
    const std::shared_ptr<platform::CaptureSession> session_;
    const std::shared_ptr<Listener> listener_;
    const std::shared_ptr<platform::CaptureAudioDataOutput> output_;
    const std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace pindle::example

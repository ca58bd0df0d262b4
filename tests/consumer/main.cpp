// pindle-consumer: the smallest host of the installed SDK. It starts a session against the
// backend at GATEWAY (plain http, as for a backend on this machine) and lists the first page of
// videos, printing one per line, then sends a picture through the PNG codec; exit status 0 when
// the backend listed at least one video and the picture came back. It links both libraries, as
// a host with a player does. On the way it uses the public names a host may reach for besides:
// the live channel's error domain and status key, a task of its own handed out as a
// cancellable, a player controller's video, play state, panel container and the delegate
// protocols it adopts, and a player view's set-up run again.
//
//   pindle-consumer GATEWAY API_TOKEN IDENTITY

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "PindleCore/api/PNAPIConstants.hpp"
#include "PindleCore/api/PNSession.hpp"
#include "PindleCore/api/PNTaskCancellable.hpp"
#include "PindleCore/api/PNVideoAPI.hpp"
#include "PindleCore/model/PNVideo.hpp"
#include "PindleCore/model/PNVideoFilter.hpp"
#include "PindleCore/model/PNVideosResponse.hpp"
#include "PindleCore/websocket/WSWebSocketErrors.hpp"
#include "PindlePlayer/PindlePlayer.hpp"
#include "PindlePlayer/queue/PNPlaybackQueueDelegate.hpp"
#include "PindlePlayer/views/PNPlayerControlPanelControlViewControllerProtocol.hpp"
#include "PindlePlayer/views/PNPlayerView.hpp"
#include "PindlePlayer/views/PNPlayerViewController.hpp"
#include "PindlePlayer/views/PNPlayerViewDelegate.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/media/Image.hpp"
#include "platform/net/URLSession.hpp"

namespace {

constexpr auto timeout = std::chrono::seconds(30);

template <class T>
bool arrives(std::future<T>& future) {
    return future.wait_for(timeout) == std::future_status::ready;
}

// Where a host hands on a delegate of each kind: true when what arrives is `controller`.
template <class Protocol>
bool handsOn(const std::shared_ptr<Protocol>& delegate,
             const std::shared_ptr<pindle::PNPlayerViewController>& controller) {
    std::weak_ptr<Protocol> held = delegate;
    return held.lock() == std::static_pointer_cast<Protocol>(controller);
}

// The names of the live channel's failures, a task of the host's own handed out as a
// cancellable, and a player controller as its host sets it up. False, having said why, when
// one of them is not what a host is promised.
bool publicNames(const std::string& gateway, const pindle::PNVideoPtr& video) {
    using namespace pindle;
    if (std::string(WSWebSocketErrorDomain) != "WSWebSocketErrorDomain" ||
        std::string(WSHTTPResponseErrorKey) != "HTTPResponseStatusCode" ||
        WSErrorCode::badResponseCode != 2132 || WSErrorCode::randomSourceFailed != 2136) {
        std::cerr << "pindle-consumer: the WebSocket error names are not as published\n";
        return false;
    }
    std::cout << "WebSocket failures: " << WSWebSocketErrorDomain << ", status under "
              << WSHTTPResponseErrorKey << "\n";

    const std::string media = "http://" + gateway + "/media/" + video->videoID() + "/360p.mp4";
    const auto address = platform::URL::fromString(media);
    if (!address) {
        std::cerr << "pindle-consumer: " << media << " is not an address\n";
        return false;
    }
    auto task = platform::URLSession::shared()->dataTask(*address);
    PNCancellablePtr cancellable = std::make_shared<PNTaskCancellable>(task);
    cancellable->cancelIt();
    if (task->state() != platform::URLSessionTask::State::canceling &&
        task->state() != platform::URLSessionTask::State::completed) {
        std::cerr << "pindle-consumer: cancelling the wrapped task left it running\n";
        return false;
    }
    std::cout << "a task of the host's own was cancelled as "
              << PNTaskCancellable::cancellationLabel(media) << "\n";

    auto controller = std::make_shared<PNPlayerViewController>();
    controller->setVideo(video);
    controller->setPlayState(PNPlayState::paused);
    if (controller->video() != video || controller->playState() != PNPlayState::paused) {
        std::cerr << "pindle-consumer: the controller did not keep its video and play state\n";
        return false;
    }
    // The panel comes with the view: none yet.
    if (controller->playerControlPanelContainer()) {
        std::cerr << "pindle-consumer: a panel container before the view loaded\n";
        return false;
    }
    if (!handsOn<PNPlaybackQueueDelegate>(controller, controller) ||
        !handsOn<PNPlayerViewDelegate>(controller, controller) ||
        !handsOn<PNPlayerControlPanelControlViewControllerProtocol>(controller, controller)) {
        std::cerr << "pindle-consumer: the controller is not its own delegate\n";
        return false;
    }
    std::cout << "a player controller holds " << controller->video()->videoID() << ", paused\n";

    // A view's set-up is the host's to run again: what it made stays.
    auto view = PNPlayerView::make(platform::ui::Rect::make(0, 0, 160, 90));
    const platform::PlayerPtr player = view->player();
    view->setupUI();
    if (!player || view->player() != player || view->subviews().size() != 1) {
        std::cerr << "pindle-consumer: setting a player view up again replaced its parts\n";
        return false;
    }
    std::cout << "a player view set up twice keeps its player\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pindle;
    if (argc != 4) {
        std::cerr << "usage: pindle-consumer GATEWAY API_TOKEN IDENTITY\n";
        return 2;
    }
    std::cout << playerLibraryVersion() << "\n";
    PNAPIConstants::setGateway(argv[1], false);

    std::promise<std::optional<platform::Error>> started;
    auto startedResult = started.get_future();
    PNSession::current()->start(argv[2], argv[3],
                                [&started](PNSessionState state, const platform::Dictionary&,
                                           const std::optional<platform::Error>& error) {
                                    if (!error && state != PNSessionState::started)
                                        started.set_value(platform::Error("PindleConsumer", 1));
                                    else
                                        started.set_value(error);
                                });
    if (!arrives(startedResult)) {
        std::cerr << "pindle-consumer: the session did not start in time\n";
        return 1;
    }
    if (auto error = startedResult.get()) {
        std::cerr << "pindle-consumer: session: " << error->localizedDescription() << "\n";
        return 1;
    }

    std::promise<std::shared_ptr<PNVideosResponse>> listed;
    auto listedResult = listed.get_future();
    PNVideoAPI::shared().videosByFilter(
        PNVideoFilter(), "desc",
        [&listed](const std::shared_ptr<PNVideosResponse>& response,
                  const std::optional<platform::Error>& error) {
            if (error)
                std::cerr << "pindle-consumer: list: " << error->localizedDescription() << "\n";
            listed.set_value(error ? nullptr : response);
        });
    if (!arrives(listedResult)) {
        std::cerr << "pindle-consumer: the list did not arrive in time\n";
        return 1;
    }
    auto response = listedResult.get();
    if (!response)
        return 1;
    for (const auto& video : response->videos())
        std::cout << video->videoID() << " " << video->title() << "\n";
    std::cout << response->videos().size() << " of " << response->totalCount() << " videos\n";
    PNSession::current()->stop();
    if (response->videos().empty())
        return 1;
    if (!publicNames(argv[1], response->videos().front()))
        return 1;

    // The media layer opens FFmpeg on its first use: a picture through the PNG codec shows
    // that the installed libraries find it.
    auto picture = platform::Image::filled(2, 2, {255, 0, 0, 255});
    std::optional<platform::Data> png = picture ? picture->pngData() : std::nullopt;
    if (!png || !platform::Image::fromData(*png)) {
        std::cerr << "pindle-consumer: the media layer cannot encode and decode a picture\n";
        return 1;
    }
    std::cout << "a picture went through the PNG codec\n";
    return 0;
}

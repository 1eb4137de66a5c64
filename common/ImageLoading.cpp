#include "common/ImageLoading.h"

#include "common/Logging.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/LineSink.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/URLSession.h"

namespace {

bool isSuccess(const std::optional<URLResponse>& response) {
    if (!response) return false;
    if (!response->http) return true;  // file URLs carry no status
    return response->http->statusCode >= 200 && response->http->statusCode < 300;
}

}  // namespace

void loadFrom(const std::shared_ptr<UIImageView>& view, const std::string& URLAddress) {
    auto parsed = URL::parse(URLAddress);
    if (!parsed) {
        debugprint("UIImageView::loadFrom() : Could not encode url string : " + URLAddress);
        return;
    }
    std::weak_ptr<UIImageView> weakView = view;
    DispatchQueue::main().async([url = parsed->absoluteString(), weakView] {
        URLRequest request{url};
        auto task = URLSession::shared()->dataTask(
            request, [weakView](auto data, auto response, auto error) {
                // Worker thread: decode here, hand only the result to the main queue.
                if (error || !data || !isSuccess(response)) {
                    debugprint("UIImageView::loadFrom() : Could not encode image data.");
                    return;
                }
                std::shared_ptr<UIImage> image = UIImage::fromData(*data);
                DispatchQueue::main().async([weakView, image] {
                    auto view = weakView.lock();
                    if (image && view) view->setImage(image);
                    else debugprint("UIImageView::loadFrom() : Could not assign image.");
                });
            });
        task->resume();
    });
}

void getImageFromURLString(const std::shared_ptr<UIImageView>& view, const std::string& imageURLString) {
    auto parsed = URL::parse(imageURLString);
    if (!parsed) return;
    URLRequest request{parsed->absoluteString()};
    request.timeoutInterval = 60.0;
    auto task = URLSession::shared()->dataTask(
        request, [view](auto data, auto response, auto error) mutable {
            // Worker thread. The view goes back to the main queue on every path, so it is
            // never released (and so never destroyed) off the main thread.
            std::shared_ptr<UIImage> image;
            bool replace = false;
            if (error) {
                printItems(errorDescription(*error));
            } else {
                if (response && response->http && response->http->statusCode == 200) {
                    printItems("Fetched image successfully");
                }
                // An error page is no image: only a 2xx answer replaces what is shown.
                replace = isSuccess(response);
                if (replace && data) image = UIImage::fromData(*data);
            }
            DispatchQueue::main().async([view = std::move(view), image, replace] {
                if (replace) view->setImage(image);
            });
        });
    task->resume();
}

// Loading an image view's image from a URL, in two flavours that differ in their reporting.
// Both fetch through the URL session on a worker thread and never block the main thread;
// decoding happens off the main thread too, and only the assignment to the view runs on the
// main queue. Callers: any code holding an image view (nothing in the product yet).
#pragma once

#include "platform/uikit/UIImageView.h"

#include <memory>
#include <string>

// [main-thread] Loads the image at `URLAddress` into `view`. Reports every failure with one
// debugprint line ("UIImageView::loadFrom() : ..."). Only a 2xx answer (or a file URL) is
// taken as content. The view is held weakly: a view gone meanwhile is reported, not kept alive.
void loadFrom(const std::shared_ptr<UIImageView>& view, const std::string& URLAddress);

// [main-thread] Loads the image at `imageURLString` into `view` (held strongly until done).
// An invalid URL text is ignored silently; a failed request prints the error; a 200 answer
// prints "Fetched image successfully". A 2xx answer replaces the image with what the body
// decodes to (none when it is no image); any other status leaves the image as it was.
void getImageFromURLString(const std::shared_ptr<UIImageView>& view, const std::string& imageURLString);

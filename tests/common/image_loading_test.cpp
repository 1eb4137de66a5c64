/*
 * Exercises loadFrom and getImageFromURLString against a loopback HTTP server, checking what each
 * assigns to a shared UIImageView and which lines it logs. Results and log lines arrive only
 * through main-queue jobs, so every test runs the main queue by hand with drainMainQueue or
 * pumpUntil while CapturedOutput collects the lines. The fixture routes a PNG, an HTML text and a
 * 404 that still carries PNG bytes, and refusedUrl gives an address whose connection fails.
 */
#include "common/ImageLoading.h"

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/URLSession.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using testsupport::LoopbackHttpServer;
using testing_support::CapturedOutput;
using testing_support::drainMainQueue;

// A 3 x 2 red PNG (written by Python's zlib/struct).
const std::string kPng = {
    '\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n', 0, 0, 0, '\x0d', 'I', 'H', 'D', 'R', 0, 0, 0, 3, 0, 0, 0, 2,
    8, 2, 0, 0, 0, '\x12', '\x16', '\xf1', '\x4d', 0, 0, 0, '\x10', 'I', 'D', 'A', 'T', '\x78', '\x9c', '\x63',
    '\xf8', '\xcf', '\xc0', 0, '\x41', '\x0c', '\x70', '\x16', 0, '\x41', '\xd2', '\x05', '\xfb', '\x87',
    '\xf0', '\xb9', '\x48', 0, 0, 0, 0, 'I', 'E', 'N', 'D', '\xae', '\x42', '\x60', '\x82'};

// Runs main-queue jobs until `done` holds or ten seconds pass.
bool pumpUntil(const std::function<bool()>& done) {
    // 2000 rounds of about 5 ms each give the ten-second limit; the check follows each drain, so a
    // result delivered by the last drained job is seen at once.
    for (int i = 0; i < 2000; ++i) {
        drainMainQueue();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Returning false lets ASSERT_TRUE fail the test instead of hanging when a job never lands.
    return false;
}

class ImageLoading : public ::testing::Test {
protected:
    ImageLoading() {
        server.route("/red.png", {200, kPng, {{"Content-Type", "image/png"}}});
        server.route("/text", {200, "<html>hello</html>", {}});
        server.route("/missing.png", {404, kPng, {}});  // an error answer whose body is an image
        // Clears jobs left queued by earlier tests, so a test's drain counts only its own jobs.
        drainMainQueue();
    }
    std::string refusedUrl() const {
        return server.refusedUrl("/x.png");
    }
    LoopbackHttpServer server;
    CapturedOutput out;
};

TEST_F(ImageLoading, LoadFromRefusesBadUrlTextWithOneLineAndNoJob) {
    auto view = std::make_shared<UIImageView>();
    // The unclosed bracket makes the text no valid URL, so no request starts and the drain runs
    // exactly one job, the log line.
    loadFrom(view, "http://[::1");
    EXPECT_EQ(drainMainQueue(), 1u);  // the log line only
    EXPECT_EQ(out.lines(), std::vector<std::string>{"UIImageView::loadFrom() : Could not encode url string : http://[::1"});
}

TEST_F(ImageLoading, LoadFromAssignsAnImageWithoutBlockingAndSilently) {
    auto view = std::make_shared<UIImageView>();
    loadFrom(view, server.url("/red.png"));
    // The result can only arrive through a main-queue job, so right after the call the view is
    // still empty.
    EXPECT_EQ(view->image(), nullptr);  // nothing happens before the main queue runs
    ASSERT_TRUE(pumpUntil([&] { return view->image() != nullptr; }));
    EXPECT_EQ(view->image()->width(), 3);
    EXPECT_TRUE(out.lines().empty());
}

TEST_F(ImageLoading, LoadFromReportsEachFailureAndKeepsTheImage) {
    struct Case { std::string url; bool dropView; std::string line; };
    // The log line tells the failure stages apart: a 404 (even with PNG bytes) and a refused
    // connection fail before image data is accepted, while a 200 text body or a released view fail
    // when the image is to be set.
    const Case cases[] = {
        {server.url("/text"), false, "UIImageView::loadFrom() : Could not assign image."},
        {server.url("/red.png"), true, "UIImageView::loadFrom() : Could not assign image."},
        {server.url("/missing.png"), false, "UIImageView::loadFrom() : Could not encode image data."},
        {refusedUrl(), false, "UIImageView::loadFrom() : Could not encode image data."},
    };
    for (const auto& c : cases) {
        out.clear();
        auto view = std::make_shared<UIImageView>();
        // A known image set first, so each failing case can show that loadFrom leaves it in place.
        auto before = UIImage::fromData(std::span(reinterpret_cast<const std::uint8_t*>(kPng.data()), kPng.size()));
        view->setImage(before);
        std::weak_ptr<UIImageView> weak = view;
        loadFrom(view, c.url);
        // Drops the test's only strong reference after the call; the expired weak pointer then
        // shows the pending load did not keep the view alive.
        if (c.dropView) view.reset();
        // Failures are seen only through the log, so each case waits for its first line.
        ASSERT_TRUE(pumpUntil([&] { return !out.lines().empty(); })) << c.url;
        EXPECT_EQ(out.lines(), std::vector<std::string>{c.line}) << c.url;
        if (!c.dropView) {
            EXPECT_EQ(view->image(), before);
        }
        EXPECT_TRUE(weak.expired() == c.dropView);
    }
}

TEST_F(ImageLoading, GetImageFromURLStringReplacesOnlyOnSuccess) {
    auto view = std::make_shared<UIImageView>();
    getImageFromURLString(view, server.url("/red.png"));
    ASSERT_TRUE(pumpUntil([&] { return view->image() != nullptr; }));
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Fetched image successfully"});

    // A 404 leaves the shown image alone and prints nothing.
    out.clear();
    auto shown = view->image();
    getImageFromURLString(view, server.url("/missing.png"));
    // A 404 logs nothing and changes nothing, so the wait is on the server's hit count and on
    // use_count falling back to 1, meaning the request no longer holds the view.
    ASSERT_TRUE(pumpUntil([&] { return server.hits("/missing.png") == 1 && view.use_count() == 1; }));
    EXPECT_EQ(view->image(), shown);
    EXPECT_TRUE(out.lines().empty());

    // A 200 answer that is no image clears the view.
    getImageFromURLString(view, server.url("/text"));
    // getImageFromURLString sets whatever the data decodes to, so a non-image 200 body replaces
    // the picture with null while still logging success.
    ASSERT_TRUE(pumpUntil([&] { return view->image() == nullptr; }));
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Fetched image successfully"});

    // Invalid text: nothing at all. Refused connection: the error is printed.
    out.clear();
    getImageFromURLString(view, "");
    getImageFromURLString(view, refusedUrl());
    // The empty text starts no request, so the single line expected must come from the refused
    // connection, whose error text carries the code checked below.
    ASSERT_TRUE(pumpUntil([&] { return !out.lines().empty() && view.use_count() == 1; }));
    ASSERT_EQ(out.lines().size(), 1u);
    EXPECT_NE(out.lines()[0].find("Code=-1004"), std::string::npos) << out.lines()[0];
}

}  // namespace

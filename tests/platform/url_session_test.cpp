#include "platform/foundation/URLSession.h"

#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

namespace {

using testsupport::LoopbackHttpServer;
using namespace std::chrono_literals;

// Holds the data-task handler's three optional results. body() gives an empty string when no data
// arrived.
struct DataResult {
    std::optional<std::vector<std::uint8_t>> data;
    std::optional<URLResponse> response;
    std::optional<Error> error;
    std::string body() const { return data ? std::string(data->begin(), data->end()) : std::string(); }
};

// Each call builds its own session from config, so settings such as maxRedirects apply to that
// fetch only.
DataResult fetch(const std::string& url, URLSessionConfiguration config = {}) {
    URLSession session(config);
    std::promise<DataResult> done;
    auto task = session.dataTask(URLRequest{url}, [&](auto data, auto response, auto error) {
        // The handler may run on another thread; the future hands its result back to this one.
        done.set_value(DataResult{std::move(data), std::move(response), std::move(error)});
    });
    task->resume();
    auto f = done.get_future();
    if (f.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "no answer for " << url;
        std::abort();  // the handler still refers to this frame
    }
    return f.get();
}

// Reads the whole file as bytes; a missing file gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(URLSession, DataTaskAnswersOverLoopbackHttp) {
    LoopbackHttpServer server;
    server.route("/hello.txt", {200, "hello there", {{"Content-Type", "text/plain; charset=utf-8"}}});
    server.route("/missing", {404, "nope", {}});

    auto ok = fetch(server.url("/hello.txt"));
    // The streamed description is only evaluated when the assertion fails, that is, when error
    // holds a value.
    ASSERT_FALSE(ok.error) << ok.error->localizedDescription;
    ASSERT_TRUE(ok.response && ok.response->http);
    EXPECT_EQ(ok.response->http->statusCode, 200);
    // The charset parameter is dropped from Content-Type, leaving the bare type.
    EXPECT_EQ(ok.response->mimeType, "text/plain");
    EXPECT_EQ(ok.body(), "hello there");

    // A 404 is an answer, not a transfer failure: the status and body come through.
    auto missing = fetch(server.url("/missing"));
    ASSERT_FALSE(missing.error);
    EXPECT_EQ(missing.response->http->statusCode, 404);
    EXPECT_EQ(missing.body(), "nope");
}

TEST(URLSession, RefusedUrlsFailWithTheirErrorCode) {
    LoopbackHttpServer server;
    struct Case { std::string url; std::int64_t code; };
    // Covers a closed loopback port, non-TLS http to other hosts, unsupported schemes, malformed
    // URLs and a missing local file.
    const Case cases[] = {
        {server.refusedUrl("/x"), NSURLErrorCannotConnectToHost},
        // Plain http leaves the machine only over TLS: refused before any connection.
        {"http://example.invalid/file.zip", NSURLErrorAppTransportSecurityRequiresSecureConnection},
        {"http://10.1.2.3/file.zip", NSURLErrorAppTransportSecurityRequiresSecureConnection},
        {"ftp://127.0.0.1/file", NSURLErrorUnsupportedURL},
        {"gopher://127.0.0.1/", NSURLErrorUnsupportedURL},
        {"", NSURLErrorBadURL},
        {"http://[::1", NSURLErrorBadURL},
        {"file:///nonexistent/qov-no-such-file", NSURLErrorFileDoesNotExist},
    };
    for (const auto& c : cases) {
        auto r = fetch(c.url);
        ASSERT_TRUE(r.error) << c.url;
        EXPECT_EQ(r.error->domain, NSURLErrorDomain);
        EXPECT_EQ(r.error->code, c.code) << c.url << ": " << r.error->localizedDescription;
        // A refused request must report neither data nor a response.
        EXPECT_FALSE(r.data);
        EXPECT_FALSE(r.response);
    }
}

TEST(URLSession, RedirectsAreFollowedBoundedAndPolicyChecked) {
    LoopbackHttpServer server;
    server.route("/final", {200, "arrived", {}});
    server.route("/hop", {302, "moved", {{"Location", "/final"}}});
    server.route("/loop", {302, "", {{"Location", "/loop"}}});
    server.route("/outside", {301, "", {{"Location", "http://example.invalid/evil"}}});

    auto hop = fetch(server.url("/hop"));
    ASSERT_FALSE(hop.error);
    EXPECT_EQ(hop.body(), "arrived");  // the redirect's own body is dropped
    // The response carries the final address after the hop, not the one requested.
    EXPECT_EQ(hop.response->url, server.url("/final"));

    URLSessionConfiguration config;
    config.maxRedirects = 3;
    // Each hop counts against maxRedirects, so the fourth redirect goes over 3 and the fetch
    // fails.
    auto loop = fetch(server.url("/loop"), config);
    ASSERT_TRUE(loop.error);
    EXPECT_EQ(loop.error->code, NSURLErrorHTTPTooManyRedirects);
    EXPECT_EQ(server.hits("/loop"), 4);  // first request plus three redirects

    // The redirect points to plain http on another host, so the secure-connection rule also covers
    // redirect targets.
    auto outside = fetch(server.url("/outside"));
    ASSERT_TRUE(outside.error);
    EXPECT_EQ(outside.error->code, NSURLErrorAppTransportSecurityRequiresSecureConnection);
}

TEST(URLSession, BodiesAboveTheSizeBoundFail) {
    LoopbackHttpServer server;
    server.route("/big", {200, std::string(5000, 'x'), {}});
    URLSessionConfiguration config;
    // 5000 bytes against a 4096 cap fails. Below, a cap equal to the body size succeeds, so a body
    // exactly at the limit is allowed.
    config.maxResponseBytes = 4096;
    auto r = fetch(server.url("/big"), config);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, NSURLErrorDataLengthExceedsMaximum);
    config.maxResponseBytes = 5000;
    EXPECT_EQ(fetch(server.url("/big"), config).body().size(), 5000u);
}

TEST(URLSession, FileUrlsGiveANonHttpResponse) {
    // mkdtemp replaces the XXXXXX in place, so dir holds the created directory's path afterwards.
    char dir[] = "/tmp/qov-urlsession-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/data.bin";
    std::ofstream(path, std::ios::binary) << "local bytes";
    auto r = fetch("file://" + path);
    ASSERT_FALSE(r.error);
    // A file URL gives a response with no HTTP part.
    EXPECT_FALSE(r.response->http);
    EXPECT_EQ(r.body(), "local bytes");
    std::remove(path.c_str());
    ::rmdir(dir);
}

TEST(URLSession, DownloadLandsInAPrivateTempFileRemovedAfterTheHandler) {
    LoopbackHttpServer server;
    server.route("/file.zip", {200, std::string("PK\x03\x04 zip bytes", 14), {}});
    server.route("/gone", {404, "gone body", {}});
    char dir[] = "/tmp/qov-download-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    URLSessionConfiguration config;
    // Downloads are written under this directory, so its being empty at the end shows the files
    // were removed.
    config.temporaryDirectory = dir;
    URLSession session(config);

    struct Seen {
        std::optional<std::string> location;
        std::string content;
        mode_t mode = 0;
        int status = 0;
        bool error = false;
    };
    auto download = [&](const std::string& url) {
        std::promise<Seen> done;
        // The file only exists while the handler runs, so its content and mode are read here.
        session.downloadTask(URLRequest{url}, [&](auto location, auto response, auto error) {
            Seen s;
            s.location = location;
            s.error = error.has_value();
            if (location) {
                s.content = readFile(*location);
                struct stat st{};
                ::stat(location->c_str(), &st);
                // Keeps only the permission bits; 0600 means read and write for the owner alone.
                s.mode = st.st_mode & 0777;
            }
            if (response && response->http) s.status = response->http->statusCode;
            done.set_value(s);
        })->resume();
        auto f = done.get_future();
        if (f.wait_for(20s) != std::future_status::ready) std::abort();
        return f.get();
    };

    auto ok = download(server.url("/file.zip"));
    ASSERT_TRUE(ok.location);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content, std::string("PK\x03\x04 zip bytes", 14));
    EXPECT_EQ(ok.mode, 0600u);
    // rfind starting at position 0 is a prefix test: the location must begin with dir followed by
    // a slash.
    EXPECT_EQ(ok.location->rfind(std::string(dir) + "/", 0), 0u);

    auto notFound = download(server.url("/gone"));
    // A 404 still delivers its body as a file.
    ASSERT_TRUE(notFound.location);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.content, "gone body");

    auto refused = download(server.refusedUrl("/f"));
    EXPECT_TRUE(refused.error);
    EXPECT_FALSE(refused.location);

    // The worker removes each file right after its handler; wait (bounded) for the folder to empty.
    bool empty = false;
    // Up to 200 tries 10 ms apart, about two seconds in all. rmdir only succeeds on an empty
    // directory, and it removes the directory when it does.
    for (int i = 0; i < 200 && !empty; ++i) {
        empty = ::rmdir(dir) == 0;
        if (!empty) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(empty) << "temporary download files were left behind";
}

}  // namespace

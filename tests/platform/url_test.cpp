/*
 * Checks how URL builds file addresses from paths, percent-encodes and decodes them, edits path
 * components and extensions, and parses web and file address text. The last test checks that parse
 * returns nothing for malformed text rather than a partial URL.
 */
#include <gtest/gtest.h>

#include "platform/foundation/URL.h"

namespace {

TEST(URL, FileURLPathsAndText) {
    // The true flag marks a folder: absoluteString gains a trailing slash and encodes the space as
    // %20, while path() stays decoded and slashless.
    const URL docs = URL::fileURL("/home/user/My Documents", true);
    EXPECT_TRUE(docs.isFileURL());
    EXPECT_TRUE(docs.hasDirectoryPath());
    EXPECT_EQ(docs.path(), "/home/user/My Documents");
    EXPECT_EQ(docs.absoluteString(), "file:///home/user/My%20Documents/");
    EXPECT_EQ(docs.lastPathComponent(), "My Documents");

    // A two-component append keeps its folder slash; path() drops it.
    const URL factory = docs.appendingPathComponent("Presets/Factory/");
    EXPECT_TRUE(factory.hasDirectoryPath());
    EXPECT_EQ(factory.path(), "/home/user/My Documents/Presets/Factory");
    EXPECT_EQ(factory.absoluteString(), "file:///home/user/My%20Documents/Presets/Factory/");
    EXPECT_EQ(factory.deletingLastPathComponent().path(), "/home/user/My Documents/Presets");
    // The root appears as its own leading "/" component.
    EXPECT_EQ(factory.pathComponents(),
              (std::vector<std::string>{"/", "home", "user", "My Documents", "Presets", "Factory"}));

    const URL preset = factory.appendingPathComponent("Deep Flange.aupreset");
    EXPECT_FALSE(preset.hasDirectoryPath());
    EXPECT_EQ(preset.pathExtension(), "aupreset");
    EXPECT_EQ(preset.deletingPathExtension().lastPathComponent(), "Deep Flange");
    EXPECT_EQ(preset.deletingPathExtension().appendingPathExtension("txt").lastPathComponent(), "Deep Flange.txt");
    // "." is dropped, ".." removes "b", and "//" collapses, giving /a/c/d.
    EXPECT_EQ(URL::fileURL("/a/./b/../c//d/").standardized().path(), "/a/c/d");
    EXPECT_EQ(URL::fileURL("/").path(), "/");
    // The root has no parent, so deleting its last component leaves "/".
    EXPECT_EQ(URL::fileURL("/").deletingLastPathComponent().path(), "/");
    // Umlauts are encoded as UTF-8 bytes.
    EXPECT_EQ(URL::fileURL("/tmp/Gr\xC3\xBC\xC3\x9F""e").absoluteString(), "file:///tmp/Gr%C3%BC%C3%9Fe");
}

TEST(URL, RelativeFilePathsStartAtTheCurrentDirectory) {
    const URL url = URL::fileURL("some/file.txt");
    EXPECT_EQ(url.path().front(), '/');
    // 14 is the length of "/some/file.txt"; the rest of the path is the current directory, so only
    // the suffix is compared.
    EXPECT_EQ(url.path().substr(url.path().size() - 14), "/some/file.txt");
}

TEST(URL, ParsesWebAndFileAddresses) {
    auto web = URL::parse("https://example.com:8443/path/a%20b.png?x=1#top");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->scheme(), "https");
    EXPECT_EQ(web->host(), "example.com");
    EXPECT_EQ(web->port(), 8443);
    EXPECT_EQ(web->path(), "/path/a b.png");
    EXPECT_EQ(web->query(), "x=1");
    EXPECT_EQ(web->absoluteString(), "https://example.com:8443/path/a%20b.png?x=1#top");

    auto v6 = URL::parse("http://[::1]:8000/index.html");
    ASSERT_TRUE(v6);
    // An IPv6 host keeps its brackets.
    EXPECT_EQ(v6->host(), "[::1]");
    EXPECT_EQ(v6->port(), 8000);

    auto file = URL::parse("file:///tmp/a%20b/");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isFileURL());
    EXPECT_EQ(file->path(), "/tmp/a b");
    // A parsed file address ending in "/" equals a folder URL built from the decoded path.
    EXPECT_EQ(*file, URL::fileURL("/tmp/a b", true));
}

TEST(URL, RefusesMalformedText) {
    // Empty text, an unclosed bracket, a space in the host, a bad escape, a port above 65535 and a
    // line feed.
    for (const char* bad : {"", "http://[::1", "http://exa mple.com/", "http://example.com/%zz", "http://host:99999/",
                            "line\nfeed"}) {
        EXPECT_FALSE(URL::parse(bad)) << bad;
    }
}

}  // namespace

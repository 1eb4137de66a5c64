/*
 * Checks folder lookup and folder creation. getPaths() sets documentsURL and resourcesURL from a
 * temporary install and logs each path. A missing resources folder is logged as an error.
 * ensureDirectoryExists() accepts existing folders and plain files, creates nested folders, and
 * fails with a logged reason when a file blocks a parent. Log lines arrive through the main queue,
 * so each test drains that queue before capturing and again before reading the lines.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Folders.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/TempDeliverable.h"

using testing_support::CapturedOutput;
using testing_support::drainMainQueue;

namespace {

TEST(Folders, GetPathsSetsBothFoldersAndLogsThem) {
    // Drains the queue so earlier tests' log lines do not reach this test's capture.
    drainMainQueue();
    EXPECT_FALSE(sharedURLAudio);
    EXPECT_FALSE(sharedURLMIDI);
    testing_support::TempDeliverable deliverable;
    CapturedOutput out;
    getPaths();
    // Each call logs both paths again, which gives four lines in all.
    getPaths();
    drainMainQueue();
    ASSERT_TRUE(documentsURL);
    ASSERT_TRUE(resourcesURL);
    EXPECT_EQ(documentsURL->path(), deliverable.documentsPath());
    EXPECT_EQ(resourcesURL->path(), deliverable.resourcesPath());
    const std::string docs = "AudioUnitViewController::getPaths() : Audio Unit's documents path is: " +
                             deliverable.documentsPath();
    const std::string res = "AudioUnitViewController::getPaths() : Audio Unit's resources path is: " +
                            deliverable.resourcesPath();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{docs, res, docs, res}));
    // getPaths() leaves the shared audio URL unset.
    EXPECT_FALSE(sharedURLAudio);
}

TEST(Folders, GetPathsReportsMissingFolders) {
    drainMainQueue();
    testing_support::TempDeliverable deliverable(/*withResourceFolder=*/false);
    // Clearing these variables removes the ways the documents folder could be found from the
    // environment.
    testing_support::ScopedEnv noDocs("QOV_DOCUMENTS_DIR", nullptr);
    testing_support::ScopedEnv noData("XDG_DATA_HOME", nullptr);
    testing_support::ScopedEnv noHome("HOME", "");
    CapturedOutput out;
    getPaths();
    drainMainQueue();
    EXPECT_FALSE(resourcesURL);
    // Without HOME the account database may still name a home folder; only the resources
    // line is certain here.
    ASSERT_EQ(out.lines().size(), 2u);
    EXPECT_EQ(out.lines()[1], "AudioUnitViewController::getPaths() : ERROR: Audio Unit's resources path is nil.");
}

TEST(Folders, EnsureDirectoryExists) {
    drainMainQueue();
    testing_support::TempFolder tmp;
    tmp.write("plain", "x");
    tmp.makeFolder("existing");
    CapturedOutput out;

    const struct {
        std::string path;
        bool result;
        bool isFolderAfter;
    } cases[] = {
        {tmp / "existing", true, true},
        {tmp / "plain", true, false},          // a plain file counts; nothing is made
        {tmp / "new/nested/levels", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ensureDirectoryExists(URL::fileURL(c.path, true)), c.result) << c.path;
        EXPECT_EQ(std::filesystem::is_directory(c.path), c.isFolderAfter) << c.path;
    }
    drainMainQueue();
    EXPECT_TRUE(out.lines().empty());

    // A plain file in the way of the parents: creation fails, one error line.
    const std::string blocked = tmp / "plain/sub";
    // Creation fails because an existing file sits where a parent folder would have to go.
    EXPECT_FALSE(ensureDirectoryExists(URL::fileURL(blocked, true)));
    drainMainQueue();
    ASSERT_EQ(out.lines().size(), 1u);
    const std::string prefix = "ensureDirectoryExists() : ERROR: Creating required directory '" + blocked + "' failed: ";
    EXPECT_EQ(out.lines()[0].substr(0, prefix.size()), prefix);
    // The system's reason varies, so only the fixed prefix is compared.
    EXPECT_GT(out.lines()[0].size(), prefix.size());  // the system's reason follows
}

}  // namespace

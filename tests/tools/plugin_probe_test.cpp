// The trial program, qov-plugin-probe, as a person runs it by hand: it tries the module the way
// the component registry does and says the verdict in words, with a status a script can read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/BuiltBundles.h"
#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ProgramRun;
using testing_support::TempFolder;

const std::string kProbe = QOV_PLUGIN_TRIAL_PROGRAM;

// A run of the probe with `args` as a shell starts it, with no descriptor 3 (the registry's
// verdict pipe) open, from `folder`, with `env` added to the environment.
std::unique_ptr<ProgramRun> runByHand(const std::vector<std::string>& args, const TempFolder& temp,
                                      const std::string& folder, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> shell = {"-c", "exec 3>&-; exec \"$0\" \"$@\"", kProbe};
    shell.insert(shell.end(), args.begin(), args.end());
    auto run = std::make_unique<ProgramRun>("/bin/sh", shell, env, temp / "run", folder);
    EXPECT_TRUE(run->started());
    return run;
}

TEST(PluginProbeByHand, SaysTheVerdictInWordsWithAStatusThatTellsIt) {
    TempFolder temp;
    const std::string good = testing_support::builtExtensionBundle() + "/QOV Dudurod Extension.so";
    // A bundle whose module crashes when it makes its unit.
    const std::string faulty = temp / "faulty.appex";
    std::filesystem::create_directories(faulty);
    std::filesystem::copy_file(testing_support::builtExtensionBundle() + "/Info.plist", faulty + "/Info.plist");
    std::filesystem::copy_file(std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_faults_create.so", faulty + "/module.so");
    // A bundle whose module's factory makes no unit (as QOV_TEST_BUG says), without a crash.
    const std::string failing = temp / "failing.appex";
    std::filesystem::create_directories(failing);
    std::filesystem::copy_file(testing_support::builtExtensionBundle() + "/Info.plist", failing + "/Info.plist");
    std::filesystem::copy_file(std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_buggy.so", failing + "/module.so");
    const std::string failingModule = std::filesystem::canonical(failing).string() + "/module.so";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string folder;  // started from
        int status;
        std::string output;  // the start of standard output
        std::string errors;  // in standard error
        std::string bug = {};  // QOV_TEST_BUG (buggy.cpp)
    };
    // A module cut short (an interrupted copy) and a folder where the module should be.
    const std::string cut = temp / "cut.so";
    {
        const std::string whole = TempFolder::readFile(std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_minimal.so");
        std::ofstream(cut, std::ios::binary) << whole.substr(0, 3000);
    }
    const std::string folder = temp / "folder.so";
    std::filesystem::create_directories(folder);
    const Case cases[] = {
        {"the built flanger", {good}, temp.path(), 0,
         "qov-plugin-probe: '" + good + "' is usable: in a process of its own it was opened, made its units, rendered and "
         "drew its view without a fault.\n",
         ""},
        {"a module that crashes, named from its folder", {"module.so"}, faulty, 1,
         "qov-plugin-probe: '" + std::filesystem::canonical(faulty).string() +
             "/module.so' is not usable: it crashed when it was tried in a separate process (SIGSEGV",
         ""},
        {"a module cut short", {cut}, temp.path(), 1,
         "qov-plugin-probe: '" + cut + "' is not usable: it is cut short: it holds 3000 bytes, but its contents reach to byte ",
         ""},
        {"a folder named as the module", {folder}, temp.path(), 1,
         "qov-plugin-probe: '" + folder + "' is not usable: it is a folder, not a plug-in module.\n", ""},
        // Its factory makes no unit: loading it crashes nothing, but no host can use it, and
        // the module's own words say why.
        {"a module whose factory throws", {failingModule}, temp.path(), 1,
         "qov-plugin-probe: '" + failingModule + "' is not usable: its factory made no unit (it threw an exception: its "
         "licence file is missing).\n",
         "", "throws in its factory"},
        {"a module whose factory answers with an error", {failingModule}, temp.path(), 1,
         "qov-plugin-probe: '" + failingModule + "' is not usable: its factory made no unit (it answered with an error: "
         "Its licence file is missing).\n",
         "", "an error from its factory"},
        {"a module whose factory throws what is no exception of the C++ library", {failingModule}, temp.path(), 1,
         "qov-plugin-probe: '" + failingModule + "' is not usable: its factory made no unit (it threw an exception that "
         "is no exception of the C++ library).\n",
         "", "throws a number in its factory"},
        {"a module that is not there", {temp / "missing.so"}, temp.path(), 2, "",
         "qov-plugin-probe: '" + (temp / "missing.so") + "' cannot be found (No such file or directory)\n"
         "Try 'qov-plugin-probe --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runByHand(c.args, temp, c.folder, {{"QOV_TEST_BUG", c.bug}});
        EXPECT_EQ(run->wait(120), c.status) << run->output() << run->errors();
        EXPECT_TRUE(run->output().starts_with(c.output)) << run->output();
        if (c.output.empty()) {
            EXPECT_EQ(run->output(), "");
        }
        if (c.errors.empty()) {
            EXPECT_EQ(run->errors(), "");
        } else {
            EXPECT_NE(run->errors().find(c.errors), std::string::npos) << run->errors();
        }
    }
    // Its usage names what it does and the statuses (wrong uses are the command lines' test).
    auto help = runByHand({"--help"}, temp, temp.path());
    EXPECT_EQ(help->wait(), 0);
    EXPECT_NE(help->output().find("Exit status: 0 the module is usable, 1 it is not, 2 wrong use, 3 it could not be"),
              std::string::npos)
        << help->output();
}

}  // namespace

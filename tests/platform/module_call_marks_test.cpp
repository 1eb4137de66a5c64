// Host code that calls an object of a module's class marks the call as one into that module, so
// that the crash guard puts a fault inside it down to the module even when no frame of the
// module's code is left (platform/dispatch/ModuleCalls.h). A resolver stands in for the guard
// here and says the object's class is module 7's.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/audiotoolbox/AUComponent.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/FileManager.h"
#include "support/TempFolder.h"

using testing_support::TempFolder;

namespace {

const void* gModuleClassTable = nullptr;

// While it lives, the class of `object` is module 7's.
struct ModuleClass {
    explicit ModuleClass(const void* object) {
        gModuleClassTable = *static_cast<const void* const*>(object);
        module_calls::Resolvers resolvers;
        resolvers.ownerOfAddress = [](const void* address) noexcept -> module_calls::Owner {
            return address == gModuleClassTable ? 7 : 0;
        };
        module_calls::setResolvers(resolvers);
    }
    ~ModuleClass() {
        module_calls::setResolvers({});
        gModuleClassTable = nullptr;
    }
};

// A delegate whose class a module defined answers in the module's code: the crash guard must
// see each question as a call into that module (a fault in it with no frame of the module left
// is the module's).
class ModuleDelegate : public FileManagerDelegate {
public:
    bool shouldCopyItem(FileManager&, const std::string&, const std::string&) override { return note("copy"); }
    bool shouldProceedAfterErrorCopyingItem(FileManager&, const Error&, const std::string&, const std::string&) override {
        return note("copy error");
    }
    bool shouldRemoveItem(FileManager&, const std::string&) override { return note("remove"); }
    bool shouldProceedAfterErrorRemovingItem(FileManager&, const Error&, const std::string&) override {
        return note("remove error");
    }
    bool shouldMoveItem(FileManager&, const std::string&, const std::string&) override { return note("move"); }
    bool shouldProceedAfterErrorMovingItem(FileManager&, const Error&, const std::string&, const std::string&) override {
        return note("move error");
    }
    bool shouldLinkItem(FileManager&, const std::string&, const std::string&) override { return note("link"); }
    bool shouldProceedAfterErrorLinkingItem(FileManager&, const Error&, const std::string&, const std::string&) override {
        return note("link error");
    }
    bool note(const std::string& question) {
        asked[question] = module_calls::innermostModuleCall();
        return true;
    }
    std::map<std::string, module_calls::Owner> asked;
};

TEST(ModuleCallMarks, EveryQuestionToAModulesFileManagerDelegateIsACallIntoTheModule) {
    auto delegate = std::make_shared<ModuleDelegate>();
    ModuleClass module(delegate.get());
    TempFolder tmp;
    tmp.write("a/f", "f");
    tmp.write("taken", "t");
    auto own = std::make_shared<FileManager>();
    own->setDelegate(delegate);
    EXPECT_TRUE(own->copyItem(tmp / "a", tmp / "b"));
    EXPECT_TRUE(own->copyItem(tmp / "absent", tmp / "c"));       // the error is let through
    EXPECT_TRUE(own->moveItem(tmp / "b", tmp / "d"));
    EXPECT_TRUE(own->moveItem(tmp / "absent", tmp / "e"));
    EXPECT_TRUE(own->linkItem(tmp / "taken", tmp / "g"));
    EXPECT_TRUE(own->linkItem(tmp / "taken", tmp / "g"));         // the name is taken now
    EXPECT_TRUE(own->removeItem(tmp / "d"));
    EXPECT_TRUE(own->removeItem(tmp / "absent"));
    const std::map<std::string, module_calls::Owner> expected = {
        {"copy", 7}, {"copy error", 7}, {"move", 7}, {"move error", 7},
        {"link", 7}, {"link error", 7}, {"remove", 7}, {"remove error", 7}};
    EXPECT_EQ(delegate->asked, expected);
    EXPECT_EQ(module_calls::innermostModuleCall(), 0) << "no mark outlives its question";
}

// A unit instance of a module's class that offers C-level parameter access answers there.
class ModuleInstance : public OpaqueAudioComponentInstance {
public:
    OSStatus setInstanceParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue,
                                  std::uint32_t) override {
        setIn = module_calls::innermostModuleCall();
        return 0;
    }
    OSStatus getInstanceParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                  AudioUnitParameterValue& value) override {
        getIn = module_calls::innermostModuleCall();
        value = 0.5f;
        return 0;
    }
    module_calls::Owner setIn = -1;
    module_calls::Owner getIn = -1;
};

TEST(ModuleCallMarks, CLevelParameterCallsOnAModulesInstanceAreCallsIntoTheModule) {
    ModuleInstance instance;
    ModuleClass module(&instance);
    EXPECT_EQ(AudioUnitSetParameter(&instance, 1, 0, 0, 0.25f, 0), 0);
    AudioUnitParameterValue value = 0;
    EXPECT_EQ(AudioUnitGetParameter(&instance, 1, 0, 0, &value), 0);
    EXPECT_EQ(instance.setIn, 7);
    EXPECT_EQ(instance.getIn, 7);
    EXPECT_EQ(module_calls::innermostModuleCall(), 0);
}

}  // namespace

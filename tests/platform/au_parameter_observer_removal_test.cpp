#include "platform/audiotoolbox/AUParameters.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr AudioUnitParameterOptions kRW = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

// An observer that removes another one while a change is being announced: the removed one is
// not called afterwards, not even for the change under way. A view that removes its sibling's
// token and then releases what that observer points at relies on this.
TEST(AUParameterObserverRemovalTest, ObserverRemovedByAnEarlierOneIsNotCalledForTheSameChange) {
    auto p = AUParameterTree::createParameter("x", "X", 7, 0.0f, 1.0f, kAudioUnitParameterUnit_Generic, std::nullopt,
                                              kRW);
    auto group = AUParameterTree::createGroup("g", "G", {p});
    auto tree = AUParameterTree::createTree({group});

    struct Case {
        const char* where;
        std::shared_ptr<AUParameterNode> first;   // node of the observer that removes (told first)
        std::shared_ptr<AUParameterNode> second;  // node of the observer that is removed
    };
    const std::vector<Case> cases{
        {"same node", tree, tree},
        {"parameter removes one on the tree", p, tree},
        {"parameter removes one on its group", p, group},
        {"group removes one on the tree", group, tree},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        std::vector<AUValue> heard;
        AUParameterObserverToken victim = 0;
        auto remover = c.first->tokenByAddingParameterObserver(
            [&](AUParameterAddress, AUValue) { c.second->removeParameterObserver(victim); });
        victim = c.second->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue v) { heard.push_back(v); });

        p->setValue(0.25f);
        EXPECT_TRUE(heard.empty());
        p->notifyValueChanged(0.5f);
        EXPECT_TRUE(heard.empty());
        c.first->removeParameterObserver(remover);
    }
}

}  // namespace

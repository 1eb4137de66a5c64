/*
 * Tests of the parameter tree through its public calls: what the factory stores, how groups nest
 * and flatten, lookup by address, where a value lives with and without implementor callbacks,
 * value-to-string conversion, and token observers. Most tests build a fresh SmallTree, so no test
 * sees another's callbacks or observers. Callbacks set on a node reach the parameters below it,
 * and a nearer node's callback takes the place of an ancestor's.
 */
#include "platform/audiotoolbox/AUParameters.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

constexpr AudioUnitParameterOptions kRW = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

// Every parameter made here spans 0 to 1, has no unit name and is readable and writable; only its
// identifier and address differ, and its display name is the identifier followed by " name".
std::shared_ptr<AUParameter> param(const char* id, AUParameterAddress address) {
    return AUParameterTree::createParameter(id, std::string(id) + " name", address, 0.0f, 1.0f,
                                            kAudioUnitParameterUnit_Generic, std::nullopt, kRW);
}

// tree
//  ├─ a (group): p0, inner (group): p1, p2
//  └─ b (group): p3
//  └─ p4 (top-level parameter)
struct SmallTree {
    // p4's address 100 stands apart from 0 to 3, so the lookups at 99 and 101 test both sides of
    // it.
    std::shared_ptr<AUParameter> p0 = param("p0", 0), p1 = param("p1", 1), p2 = param("p2", 2),
                                 p3 = param("p3", 3), p4 = param("p4", 100);
    std::shared_ptr<AUParameterGroup> inner = AUParameterTree::createGroup("inner", "Inner", {p1, p2});
    std::shared_ptr<AUParameterGroup> a = AUParameterTree::createGroup("a", "A", {p0, inner});
    std::shared_ptr<AUParameterGroup> b = AUParameterTree::createGroup("b", "B", {p3});
    // The tree's children are a, b and p4, in that order; the tests below rely on that order.
    std::shared_ptr<AUParameterTree> tree = AUParameterTree::createTree({a, b, p4});
};

// Reduces parameters to their addresses, so that order can be checked with one vector comparison.
std::vector<AUParameterAddress> addresses(const std::vector<std::shared_ptr<AUParameter>>& ps) {
    std::vector<AUParameterAddress> out;
    for (const auto& p : ps) out.push_back(p->address());
    return out;
}

TEST(AUParameterTreeTest, FactoryParameterCarriesEveryAttribute) {
    auto p = AUParameterTree::createParameter("mode", "Mode", 42, -1.0f, 3.0f, kAudioUnitParameterUnit_Indexed,
                                              "steps", kAudioUnitParameterFlag_IsReadable,
                                              std::vector<std::string>{"a", "b"},
                                              std::vector<AUParameterAddress>{7, 8});
    EXPECT_EQ(p->identifier(), "mode");
    EXPECT_EQ(p->displayName(), "Mode");
    EXPECT_EQ(p->address(), 42u);
    EXPECT_EQ(p->minValue(), -1.0f);
    EXPECT_EQ(p->maxValue(), 3.0f);
    EXPECT_EQ(p->unit(), kAudioUnitParameterUnit_Indexed);
    EXPECT_EQ(p->unitName(), std::optional<std::string>("steps"));
    EXPECT_EQ(p->flags(), kAudioUnitParameterFlag_IsReadable);
    EXPECT_EQ(p->valueStrings(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p->dependentParameters(), (std::vector<AUParameterAddress>{7, 8}));
    EXPECT_FALSE(p->isGroup());
    EXPECT_EQ(std::uint32_t(kRW), 0xC0000000u);
}

TEST(AUParameterTreeTest, StructureOrderAndKeyPaths) {
    SmallTree t;
    ASSERT_EQ(t.tree->children().size(), 3u);
    EXPECT_EQ(t.tree->children()[0], t.a);
    EXPECT_TRUE(t.tree->children()[0]->isGroup());
    EXPECT_FALSE(t.tree->children()[2]->isGroup());
    // allParameters walks depth first in child order and expands groups in place: a gives 0, then
    // inner gives 1 and 2, then b gives 3, then p4 gives 100.
    EXPECT_EQ(addresses(t.tree->allParameters()), (std::vector<AUParameterAddress>{0, 1, 2, 3, 100}));
    EXPECT_EQ(addresses(t.a->allParameters()), (std::vector<AUParameterAddress>{0, 1, 2}));
    EXPECT_EQ(t.p1->parentNode(), t.inner);
    EXPECT_EQ(t.a->parentNode(), t.tree);
    EXPECT_EQ(t.tree->parentNode(), nullptr);
    // The key path joins identifiers from the tree's child down with dots; the tree adds nothing,
    // so a top-level parameter's path is its identifier alone.
    EXPECT_EQ(t.p1->keyPath(), "a.inner.p1");
    EXPECT_EQ(t.p4->keyPath(), "p4");
}

TEST(AUParameterTreeTest, LookupByAddress) {
    SmallTree t;
    for (auto p : t.tree->allParameters()) EXPECT_EQ(t.tree->parameterWithAddress(p->address()), p);
    for (AUParameterAddress missing : {4ull, 99ull, 101ull, ~0ull}) {
        EXPECT_EQ(t.tree->parameterWithAddress(missing), nullptr) << missing;
    }
    // Two parameters share address 5; the lookup answers with the one that comes first in the
    // tree.
    auto first = param("first", 5), second = param("second", 5);
    auto tree = AUParameterTree::createTree({first, second});
    EXPECT_EQ(tree->parameterWithAddress(5), first);
    EXPECT_TRUE(AUParameterTree::createTree({})->allParameters().empty());
}

TEST(AUParameterTreeTest, WithoutCallbacksValuesLiveInTheParameter) {
    SmallTree t;
    t.p2->setValue(0.75f);
    EXPECT_EQ(t.p2->value(), 0.75f);
    // A parameter that was never set reads 0.
    EXPECT_EQ(t.p1->value(), 0.0f);
    // Announcements between sets leave the value of the latest set.
    t.p2->notifyValueChanged(0.25f);
    t.p2->notifyValueChanged(0.5f);
    EXPECT_EQ(t.p2->value(), 0.75f);
    t.p2->setValue(0.125f);
    EXPECT_EQ(t.p2->value(), 0.125f);
    t.p2->notifyValueChanged(0.0f);
    EXPECT_EQ(t.p2->value(), 0.125f);
}

TEST(AUParameterTreeTest, ImplementorCallbacksAreInheritedAndNearestWins) {
    SmallTree t;
    std::map<AUParameterAddress, AUValue> store;
    std::vector<std::pair<AUParameterAddress, AUValue>> treeWrites, innerWrites;
    t.tree->setImplementorValueObserver([&](AUParameter& p, AUValue v) {
        treeWrites.emplace_back(p.address(), v);
        store[p.address()] = v;
    });
    // Adding 1000 shows whether a read came from the provider or from the value the parameter
    // stored.
    t.tree->setImplementorValueProvider([&](AUParameter& p) { return store[p.address()] + 1000.0f; });
    t.inner->setImplementorValueObserver([&](AUParameter& p, AUValue v) { innerWrites.emplace_back(p.address(), v); });

    t.p0->setValue(0.5f);
    t.p0->setValue(0.5f);  // unchanged values reach the observer too
    t.p1->setValue(0.25f);
    // p1 lies under inner, so only inner's observer saw its set, and the tree's log holds address
    // 0 alone.
    EXPECT_EQ(treeWrites, (std::vector<std::pair<AUParameterAddress, AUValue>>{{0, 0.5f}, {0, 0.5f}}));
    EXPECT_EQ(innerWrites, (std::vector<std::pair<AUParameterAddress, AUValue>>{{1, 0.25f}}));

    // Reads come from the provider, not from what the parameter stored.
    EXPECT_EQ(t.p0->value(), 1000.5f);
    store[3] = 7.0f;
    // b has no provider of its own, so p3 is read through the tree's: 7 + 1000.
    EXPECT_EQ(t.p3->value(), 1007.0f);

    // Removing a node's own callback falls back to the ancestor's.
    t.inner->setImplementorValueObserver(nullptr);
    // p2 lies under inner, whose observer was just removed, so this set now reaches the tree's
    // observer.
    t.p2->setValue(0.125f);
    EXPECT_EQ(treeWrites.back(), (std::pair<AUParameterAddress, AUValue>{2, 0.125f}));
}

TEST(AUParameterTreeTest, StringFromValue) {
    auto indexed = AUParameterTree::createParameter("w", "Wave", 9, 0.0f, 2.0f, kAudioUnitParameterUnit_Indexed,
                                                    std::nullopt, kRW, std::vector<std::string>{"sine", "saw", "square"});
    auto tree = AUParameterTree::createTree({indexed});
    const AUValue two = 2.0f, outside = 3.0f;
    // For an indexed parameter with value strings, the value picks the string by index: 2 gives
    // "square".
    EXPECT_EQ(indexed->stringFromValue(two), "square");
    indexed->setValue(1.0f);
    EXPECT_EQ(indexed->stringFromValue(), "saw");
    // A value with no string at its index is shown as a number with three decimals.
    EXPECT_EQ(indexed->stringFromValue(outside), "3.000");

    std::vector<std::optional<AUValue>> seen;
    // Once the callback is set it answers in place of the value strings; called without a value,
    // it receives nullopt rather than the current value.
    tree->setImplementorStringFromValueCallback([&](AUParameter& p, std::optional<AUValue> v) {
        seen.push_back(v);
        return p.identifier() + "=" + (v ? std::to_string(int(*v)) : "none");
    });
    EXPECT_EQ(indexed->stringFromValue(two), "w=2");
    EXPECT_EQ(indexed->stringFromValue(), "w=none");
    EXPECT_EQ(seen, (std::vector<std::optional<AUValue>>{2.0f, std::nullopt}));
}

TEST(AUParameterTreeTest, TokenObserversHearChangesBelowTheirNodeExceptFromTheOriginator) {
    SmallTree t;
    std::vector<std::pair<AUParameterAddress, AUValue>> atTree, atB, atP0;
    auto treeToken = t.tree->tokenByAddingParameterObserver([&](AUParameterAddress a, AUValue v) { atTree.emplace_back(a, v); });
    auto bToken = t.b->tokenByAddingParameterObserver([&](AUParameterAddress a, AUValue v) { atB.emplace_back(a, v); });
    auto p0Token = t.p0->tokenByAddingParameterObserver([&](AUParameterAddress a, AUValue v) { atP0.emplace_back(a, v); });
    // Each token is nonzero and differs from every other.
    EXPECT_NE(treeToken, 0u);
    EXPECT_NE(treeToken, bToken);
    EXPECT_NE(bToken, p0Token);

    t.p0->setValue(0.1f);
    t.p3->setValue(0.3f);
    t.p3->setValue(0.4f, bToken);         // b's own change is not echoed back to b
    t.p1->notifyValueChanged(0.9f, treeToken);  // no observer but the tree's would hear it
    using Log = std::vector<std::pair<AUParameterAddress, AUValue>>;
    // The p1 announcement is missing here: it was made with the tree's token, and the tree was the
    // only node that would have heard it.
    EXPECT_EQ(atTree, (Log{{0, 0.1f}, {3, 0.3f}, {3, 0.4f}}));
    // b hears p3's first set only; the set made with bToken is kept from b.
    EXPECT_EQ(atB, (Log{{3, 0.3f}}));
    EXPECT_EQ(atP0, (Log{{0, 0.1f}}));
    EXPECT_EQ(t.p1->value(), 0.0f) << "notifyValueChanged stores nothing";

    t.tree->removeParameterObserver(treeToken);
    t.tree->removeParameterObserver(bToken);  // added on b, not on the tree: ignored
    // A token that was never issued is ignored.
    t.tree->removeParameterObserver(12345678);
    t.p3->setValue(0.5f);
    // With its token removed, the tree heard nothing more, while b still hears p3.
    EXPECT_EQ(atTree.size(), 3u);
    EXPECT_EQ(atB.back(), (std::pair<AUParameterAddress, AUValue>{3, 0.5f}));
}

// An observer removes itself while it is being called and sets another parameter from inside that
// call.
TEST(AUParameterTreeTest, ObserverMayRemoveItselfAndSetValuesWhileCalled) {
    SmallTree t;
    int calls = 0;
    AUParameterObserverToken token = 0;
    token = t.tree->tokenByAddingParameterObserver([&](AUParameterAddress address, AUValue) {
        ++calls;
        t.tree->removeParameterObserver(token);
        if (address == 0) t.p1->setValue(0.2f);  // re-entrant set from inside an observer
    });
    t.p0->setValue(0.1f);
    t.p0->setValue(0.1f);
    // The second set of p0 is not heard, because the observer removed itself during the first
    // call.
    EXPECT_EQ(calls, 1);
    // The set made from inside the observer was stored.
    EXPECT_EQ(t.p1->value(), 0.2f);
}

}  // namespace

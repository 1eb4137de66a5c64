/*
 * Checks the parameter tree that QOV_Dudurod_Extension_Parameters builds over a kernel adapter
 * against kExpected, a table written out by hand. Each test gets a fresh adapter, parameter set
 * and tree, with output captured from before construction. The tests cover group and parameter
 * order and attributes, defaults read back by three routes, addresses that must find nothing, the
 * one line per default that construction prints, values held in the kernel rather than the tree,
 * and value text.
 */
#include "unit/QOV_Dudurod_Extension_Parameters.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "unit/KernelAdapterParameters.h"

namespace {

using namespace ParameterAddress;

using Unit = AudioUnitParameterUnit;

// The published table, written out as hosts and presets know it. The addresses are spelled out
// as numbers on purpose: they are stored in every preset and host session, so this copy pins
// them independently of the named constants. Defaults are given as decimal text and converted
// here, so each one is the float nearest to its decimal value.
struct Expected {
    AUParameterAddress address;
    const char* identifier;
    const char* name;
    Unit unit;
    // Only the maximum is listed; every row's minimum is checked against 0 in the tree test.
    float max;
    const char* defaultText;
};

// Each entry pairs a group's identifier and display name with its rows in tree order. The rows
// come to 3 + 11 + 11 = 25, the line count the construction test expects.
const std::vector<std::pair<std::pair<const char*, const char*>, std::vector<Expected>>> kExpected = {
    {{"kGlobal", "QOV Dudurod Global"},
     {
         {0, "kDisplayContrast", "Display Contrast", Unit::Generic, 1.0f, "0.15"},
         {1, "kBypass", "Effect Bypass", Unit::Boolean, 1.0f, "0.0"},
         {2, "kFinalLimiter", "Output Limiter", Unit::Boolean, 1.0f, "0.0"},
     }},
    {{"kParameters", "QOV Dudurod Parameters"},
     {
         {3, "kDudurodDelay", "Delay", Unit::Generic, 1.0f, "0.1"},
         {4, "kDudurodDepth", "Depth", Unit::Generic, 1.0f, "0.2"},
         {5, "kDudurodRate", "Rate", Unit::Generic, 1.0f, "0.1"},
         {6, "kDudurodFeedback", "Feedback", Unit::Generic, 1.0f, "0.8"},
         {7, "kDudurodStereo", "Stereo Phase", Unit::Generic, 1.0f, "0.25"},
         {8, "kDudurodLFOModulation", "LFO On/Off", Unit::Boolean, 1.0f, "1.0"},
         {9, "kDudurodDry", "Dry", Unit::Generic, 1.0f, "0.1"},
         {10, "kDudurodWet", "Wet", Unit::Generic, 1.0f, "0.4"},
         {11, "kActive", "Active", Unit::Boolean, 1.0f, "1.0"},
         {12, "kGainIn", "Input Gain", Unit::Generic, 1.0f, "0.5"},
         {13, "kGainOut", "Output Gain", Unit::Generic, 1.0f, "0.5"},
     }},
    {{"kControllers", "QOV Dudurod Controllers"},
     {
         {10003, "kDudurodDelayController", "Delay MIDI CCO", Unit::MIDIController, 255.0f, "16"},
         {10004, "kDudurodDepthController", "Depth MIDI CCO", Unit::MIDIController, 255.0f, "17"},
         {10005, "kDudurodRateController", "Rate MIDI CCO", Unit::MIDIController, 255.0f, "18"},
         {10006, "kDudurodFeedbackController", "Feedback MIDI CCO", Unit::MIDIController, 255.0f, "19"},
         {10007, "kDudurodStereoController", "Stereo Phase MIDI CCO", Unit::MIDIController, 255.0f, "20"},
         {10008, "kDudurodLFOModulationController", "LFO O/Off MIDI CCO", Unit::MIDIController, 255.0f, "21"},
         {10009, "kDudurodDryController", "Dry MIDI CCO", Unit::MIDIController, 255.0f, "22"},
         {10010, "kDudurodWetController", "Wet MIDI CCO", Unit::MIDIController, 255.0f, "23"},
         {10011, "kActiveController", "Active MIDI CCO", Unit::MIDIController, 255.0f, "24"},
         {10012, "kGainInController", "Gain In MIDI CCO", Unit::MIDIController, 255.0f, "25"},
         {10013, "kGainOutController", "Gain Out MIDI CCO", Unit::MIDIController, 255.0f, "26"},
     }},
};

// strtof returns the float nearest the text, so "0.15" compares equal to the literal 0.15f and
// exact EXPECT_EQ comparisons hold.
float decimal(const char* text) { return std::strtof(text, nullptr); }

// Members start in declaration order. out is first so it captures the lines printed while params
// is built, and adapter comes before params, which takes it.
struct ParameterTableTest : ::testing::Test {
    testing_support::CapturedOutput out;
    std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter> adapter = QOV_Dudurod_ExtensionDSPKernelAdapter::create();
    QOV_Dudurod_Extension_Parameters params{adapter};
    std::shared_ptr<AUParameterTree> tree = params.parameterTree;

    // Records a failure naming the address when nothing is found, and returns the pointer either
    // way.
    std::shared_ptr<AUParameter> at(AUParameterAddress address) {
        auto p = tree->parameterWithAddress(address);
        EXPECT_NE(p, nullptr) << address;
        return p;
    }
};

// Groups are matched by index, so a reordered group fails even when its contents are right. The
// final check also needs allParameters to list the groups' rows end to end in that same order.
TEST_F(ParameterTableTest, TreeHoldsTheTableInOrderWithEveryAttribute) {
    ASSERT_EQ(tree->children().size(), 3u);
    std::vector<AUParameterAddress> all;
    for (std::size_t g = 0; g < kExpected.size(); ++g) {
        const auto& [groupNames, rows] = kExpected[g];
        SCOPED_TRACE(groupNames.first);
        const auto& node = tree->children()[g];
        ASSERT_TRUE(node->isGroup());
        EXPECT_EQ(node->identifier(), groupNames.first);
        EXPECT_EQ(node->displayName(), groupNames.second);
        const auto& children = static_cast<const AUParameterGroup&>(*node).children();
        ASSERT_EQ(children.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Expected& e = rows[i];
            SCOPED_TRACE(e.identifier);
            ASSERT_FALSE(children[i]->isGroup());
            auto& p = static_cast<AUParameter&>(*children[i]);
            EXPECT_EQ(p.address(), e.address);
            EXPECT_EQ(p.identifier(), e.identifier);
            EXPECT_EQ(p.displayName(), e.name);
            EXPECT_EQ(p.unit(), e.unit);
            EXPECT_EQ(p.minValue(), 0.0f);
            EXPECT_EQ(p.maxValue(), e.max);
            EXPECT_EQ(p.flags(), 0xC0000000u);
            EXPECT_FALSE(p.unitName().has_value());
            EXPECT_FALSE(p.valueStrings().has_value());
            EXPECT_FALSE(p.dependentParameters().has_value());
            all.push_back(e.address);
        }
    }
    std::vector<AUParameterAddress> flat;
    for (const auto& p : tree->allParameters()) flat.push_back(p->address());
    EXPECT_EQ(flat, all);
}

// Each default must read the same through the tree, through kernelValueForParameter and through
// getParameterEx. The three literal checks at the end pin the conversion itself.
TEST_F(ParameterTableTest, DefaultsReadBackThroughTheTreeAndTheAdapter) {
    for (const auto& [group, rows] : kExpected) {
        for (const Expected& e : rows) {
            SCOPED_TRACE(e.identifier);
            auto p = at(e.address);
            EXPECT_EQ(p->value(), decimal(e.defaultText));
            EXPECT_EQ(kernelValueForParameter(*adapter, *p), decimal(e.defaultText));
            EXPECT_EQ(adapter->getParameterEx(std::int32_t(e.address)), decimal(e.defaultText));
        }
    }
    EXPECT_EQ(at(kDisplayContrast)->value(), 0.15f);
    EXPECT_EQ(at(kDudurodDelayController)->value(), 16.0f);
    EXPECT_EQ(at(kGainOutController)->value(), 26.0f);
}

// The last address keeps kDudurodDelay in its low 32 bits with bit 32 set, so it finds nothing
// only if the lookup compares the whole 64-bit address. The global parameters have no controller
// address.
TEST_F(ParameterTableTest, AddressesWithoutAParameter) {
    for (AUParameterAddress a : {AUParameterAddress(kValueCount), kControllerOffset - 1,
                                 controllerFor(kDisplayContrast), controllerFor(kBypass), controllerFor(kFinalLimiter),
                                 controllerFor(kValueCount), (AUParameterAddress(1) << 32) + kDudurodDelay}) {
        EXPECT_EQ(tree->parameterWithAddress(a), nullptr) << a;
    }
}

// The lines appear only once the main queue runs, so it is drained first. The expected lines
// follow kExpected order, and {:f} prints six decimals, so 0.15 becomes "value:0.150000".
TEST_F(ParameterTableTest, ConstructionWritesEveryDefaultIntoTheKernelOnce) {
    testing_support::drainMainQueue();
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), 25u);
    std::size_t i = 0;
    for (const auto& [group, rows] : kExpected) {
        for (const Expected& e : rows) {
            EXPECT_EQ(lines[i++], fmt::format("unit received parameter : address:{}, value:{:f}", e.address,
                                              decimal(e.defaultText)));
        }
    }
}

// Controller values pass through unchanged: 255 is the maximum and 17.5 is not a whole number, yet
// both read back exactly.
TEST_F(ParameterTableTest, ValuesLiveInTheKernel) {
    // Through the tree into the kernel.
    at(kDudurodDepth)->setValue(0.7f);
    EXPECT_EQ(adapter->getParameterEx(kDudurodDepth), 0.7f);
    at(kDudurodRateController)->setValue(255.0f);
    at(kDudurodFeedbackController)->setValue(17.5f);
    EXPECT_EQ(adapter->getParameterEx(kDudurodRateController), 255.0f);
    EXPECT_EQ(at(kDudurodRateController)->value(), 255.0f) << "no rounding or clamping on the way";
    EXPECT_EQ(at(kDudurodFeedbackController)->value(), 17.5f);

    // Stored by another route: the tree reads it, and no observer hears of it.
    int heard = 0;
    auto token = tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { ++heard; });
    // setKernelParameter stores straight into the kernel. The tree reads the new value, but no
    // observer runs.
    setKernelParameter(*adapter, *at(kDudurodDry), 0.9f);
    EXPECT_EQ(at(kDudurodDry)->value(), 0.9f);
    EXPECT_EQ(heard, 0);
    // A set through the tree calls the observer before setValue returns, on this thread, so the
    // count is already 1.
    at(kDudurodDry)->setValue(0.3f);
    EXPECT_EQ(heard, 1);
    tree->removeParameterObserver(token);
}

// With an argument, stringFromValue formats that value. Without one it formats the kernel's
// current value. Both use three decimals, so 0.75 gives "0.750".
TEST_F(ParameterTableTest, ValueTextFormatsTheGivenOrTheCurrentValue) {
    auto p = at(kGainIn);
    p->setValue(0.25f);
    const AUValue given = 0.75f;
    EXPECT_EQ(p->stringFromValue(given), "0.750");
    EXPECT_EQ(p->stringFromValue(), "0.250");
    EXPECT_EQ(at(kDudurodDelayController)->stringFromValue(), "16.000");
    setKernelParameter(*adapter, *at(kDudurodDelayController), 40.0f);
    EXPECT_EQ(at(kDudurodDelayController)->stringFromValue(), "40.000") << "the current value comes from the kernel";
}

}  // namespace

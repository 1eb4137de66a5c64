// Parameter tree of an audio unit: parameters, groups and the tree a unit publishes to hosts.
// The unit builds the tree once with the static factories and installs three implementor
// callbacks on it (value observer, value provider, value-to-string); callbacks set on a node
// apply to every node below it. Hosts, user interfaces and presets read and write values on any
// thread; token observers added on any node hear of changes to every parameter below it.
//
// A host's audio thread (a thread marked real time, see setCurrentThreadIsRealtime) may set,
// read and announce values too: there the tree neither allocates nor locks. The value observer
// and value provider in effect run on that thread (each parameter keeps the ones in effect for
// it in atomics), and the token observers are told on the main thread instead, through the
// parameter's own entry of the main queue: once per run of the queue, of the latest value set
// on the audio thread since the previous run. Every other thread tells them at once, as before.
// Each parameter numbers its changes, so a value from the audio thread is never told after a
// newer one: when a later value was set (and told) elsewhere before the queue runs, the run
// tells nothing, and observers end on the value the parameter holds. The value a parameter
// keeps is that of its latest numbered set too, and a set that finds a later one kept hands
// that to the value observer again: whatever the interleaving of sets on the audio and the
// main thread, once the main queue has run, the parameter, the value observer's store and
// the token observers agree.
// The render cycle itself does not use the tree: render-time values travel as render events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/audiotoolbox/CoreAudioTypes.h"

// Unit of a parameter's value (raw codes as hosts know them).
enum class AudioUnitParameterUnit : std::uint32_t {
    Generic = 0,
    Indexed = 1,
    Boolean = 2,
    Percent = 3,
    Seconds = 4,
    SampleFrames = 5,
    Phase = 6,
    Rate = 7,
    Hertz = 8,
    Cents = 9,
    RelativeSemiTones = 10,
    MIDINoteNumber = 11,
    MIDIController = 12,
    Decibels = 13,
    LinearGain = 14,
    Degrees = 15,
    EqualPowerCrossfade = 16,
    MixerFaderCurve1 = 17,
    Pan = 18,
    Meters = 19,
    AbsoluteCents = 20,
    Octaves = 21,
    BPM = 22,
    Beats = 23,
    Milliseconds = 24,
    Ratio = 25,
    CustomUnit = 26,
};

inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Generic = AudioUnitParameterUnit::Generic;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Indexed = AudioUnitParameterUnit::Indexed;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Boolean = AudioUnitParameterUnit::Boolean;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_MIDIController =
    AudioUnitParameterUnit::MIDIController;

// Option bits of a parameter.
using AudioUnitParameterOptions = std::uint32_t;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_CanRamp = 1u << 25;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsReadable = 1u << 30;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsWritable = 1u << 31;

// Handle of a token observer; 0 is never handed out and means "no originator".
using AUParameterObserverToken = std::uint64_t;

class AUParameter;
class AUParameterGroup;
class AUParameterTree;
class DispatchSourceUserDataOr;

using AUImplementorValueObserver = std::function<void(AUParameter& param, AUValue value)>;
using AUImplementorValueProvider = std::function<AUValue(AUParameter& param)>;
using AUImplementorStringFromValueCallback =
    std::function<std::string(AUParameter& param, std::optional<AUValue> value)>;
using AUParameterObserver = std::function<void(AUParameterAddress address, AUValue value)>;

// Common part of parameters, groups and the tree.
class AUParameterNode : public std::enable_shared_from_this<AUParameterNode> {
public:
    virtual ~AUParameterNode() = default;
    AUParameterNode(const AUParameterNode&) = delete;
    AUParameterNode& operator=(const AUParameterNode&) = delete;

    // [any-thread] Fixed at creation.
    const std::string& identifier() const { return identifier_; }
    const std::string& displayName() const { return displayName_; }
    // [any-thread] Identifiers from the top group down, joined with '.' (the tree adds nothing).
    std::string keyPath() const;
    // [any-thread] The group or tree holding this node; null at the top or before it is added.
    std::shared_ptr<AUParameterNode> parentNode() const;
    virtual bool isGroup() const { return false; }

    // [main-thread] Implementor callbacks; a node without its own uses its nearest ancestor's.
    // The node keeps each callback, and what it holds, for its lifetime. A value observer or
    // provider replaced while a call (on any thread) is running it stays with the parameters
    // below until a later change of callbacks finds no call under way, or until they go.
    void setImplementorValueObserver(AUImplementorValueObserver fn);
    void setImplementorValueProvider(AUImplementorValueProvider fn);
    void setImplementorStringFromValueCallback(AUImplementorStringFromValueCallback fn);
    // [any-thread] The callback in effect for this node (own or inherited); null when none.
    std::shared_ptr<const AUImplementorValueObserver> implementorValueObserver() const;
    std::shared_ptr<const AUImplementorValueProvider> implementorValueProvider() const;
    std::shared_ptr<const AUImplementorStringFromValueCallback> implementorStringFromValueCallback() const;

    // [any-thread, not audio] Adds an observer told of every value set on a parameter at or
    // below this node, on the setting thread (on the main thread for values set on an audio
    // thread), outside any lock. Returns its token (never 0).
    AUParameterObserverToken tokenByAddingParameterObserver(AUParameterObserver observer);
    // [any-thread, not audio] Removes an observer added on this node; unknown tokens are
    // ignored. Once this returns the observer is not called again, not even for a change being
    // announced at the time; only a call already running on another thread may still finish.
    void removeParameterObserver(AUParameterObserverToken token);

protected:
    AUParameterNode(std::string identifier, std::string displayName);
    // Tells the observers of this node and of every ancestor, skipping `originator`.
    void notifyObserversUpward(AUParameterAddress address, AUValue value, AUParameterObserverToken originator);

private:
    friend class AUParameterGroup;
    friend class AUParameterTree;
    // Hands the parameters at and below this node the implementor callbacks now in effect for
    // them. Called with the callbacks' lock held (see the source).
    void refreshCallbacksBelow();
    template <class Fn>
    std::shared_ptr<const Fn> lookUp(std::shared_ptr<const Fn> AUParameterNode::*slot) const;
    // Adopts this node into `parent` unless it has a living parent already.
    void adoptInto(const std::shared_ptr<AUParameterNode>& parent);

    std::string identifier_;
    std::string displayName_;

    mutable std::mutex mutex_;  // guards the parent link, the callbacks and the observer list
    std::weak_ptr<AUParameterNode> parent_;
    std::shared_ptr<const AUImplementorValueObserver> observer_;
    std::shared_ptr<const AUImplementorValueProvider> provider_;
    std::shared_ptr<const AUImplementorStringFromValueCallback> stringFromValue_;
    // One token observer; `removed` is set under the node's lock when its token is removed, so
    // an announcement that took it into its snapshot earlier skips it.
    struct TokenObserver {
        AUParameterObserverToken token;
        AUParameterObserver fn;
        std::atomic<bool> removed{false};
    };
    std::vector<std::shared_ptr<TokenObserver>> tokens_;
};

class AUParameter final : public AUParameterNode {
public:
    // [any-thread] Fixed attributes.
    AUParameterAddress address() const { return address_; }
    AUValue minValue() const { return minValue_; }
    AUValue maxValue() const { return maxValue_; }
    AudioUnitParameterUnit unit() const { return unit_; }
    const std::optional<std::string>& unitName() const { return unitName_; }
    AudioUnitParameterOptions flags() const { return flags_; }
    const std::optional<std::vector<std::string>>& valueStrings() const { return valueStrings_; }
    const std::optional<std::vector<AUParameterAddress>>& dependentParameters() const { return dependents_; }

    ~AUParameter() override;

    // [any-thread, audio included] The value provider's answer when one is in effect, else the
    // stored value.
    AUValue value();
    // [any-thread, audio included] Stores the value, hands it to the value observer in effect
    // (every time, even when unchanged) and then tells the token observers, skipping
    // `originator`: at once, or on the main thread when called on an audio thread (see above;
    // of two sets on different threads, the one that numbers its change later counts as the
    // later one).
    void setValue(AUValue value, AUParameterObserverToken originator = 0);
    // [any-thread, audio included] Tells the token observers of a value that already lives in
    // the implementor (no store, no value observer), skipping `originator`; like setValue, on
    // the main thread when called on an audio thread.
    void notifyValueChanged(AUValue value, AUParameterObserverToken originator = 0);

    // [any-thread] Text of `value`, or of the current value when none is given: the string
    // callback in effect, else the value string of an indexed value, else the number.
    std::string stringFromValue(std::optional<AUValue> value = std::nullopt);

private:
    friend class AUParameterTree;
    friend class AUParameterNode;
    AUParameter(std::string identifier, std::string displayName, AUParameterAddress address, AUValue min,
                AUValue max, AudioUnitParameterUnit unit, std::optional<std::string> unitName,
                AudioUnitParameterOptions flags, std::optional<std::vector<std::string>> valueStrings,
                std::optional<std::vector<AUParameterAddress>> dependents);

    // [main-thread, callbacks' lock held] Takes the value observer and provider now in effect.
    void refreshCallbacks();
    // [any-thread, audio included] Numbers a change to `value` (a set when `storesValue`, else
    // an announcement) and makes it the latest one; returns its number. Lock-free.
    std::uint32_t recordChange(AUValue value, bool storesValue, bool onAudioThread) noexcept;
    // [any-thread, audio included] Keeps `set` (a set's change word) aside for the announcement
    // about to follow it, unless a later set was kept already. Lock-free.
    void keepSet(std::uint64_t set) noexcept;
    // [any-thread, audio included] The change word of the latest set: the value the parameter
    // keeps. Lock-free.
    std::uint64_t latestSet() const noexcept;
    // [any-thread, audio included] Tells the token observers of change `number`: at once, or
    // through the main queue on an audio thread.
    void tellObservers(std::uint32_t number, AUValue value, AUParameterObserverToken originator, bool onAudioThread);
    // [audio-thread] Keeps the originator of change `sequence` for the main thread and queues
    // its run.
    void announceOnMainThread(std::uint32_t sequence, AUParameterObserverToken originator) noexcept;
    // [main-thread] Tells the token observers of the latest change when it came from an audio
    // thread and has not been told yet.
    void deliverAnnouncement();

    AUParameterAddress address_;
    AUValue minValue_;
    AUValue maxValue_;
    AudioUnitParameterUnit unit_;
    std::optional<std::string> unitName_;
    AudioUnitParameterOptions flags_;
    std::optional<std::vector<std::string>> valueStrings_;
    std::optional<std::vector<AUParameterAddress>> dependents_;

    // The value observer and provider in effect, as the callers on every thread read them: a
    // plain pointer each, published with the owning reference below. `callbackCalls_` counts
    // the calls reading them; a callback replaced meanwhile is retired and released only once
    // the count is seen at 0 (or with the parameter).
    std::atomic<const AUImplementorValueObserver*> observerInEffect_{nullptr};
    std::atomic<const AUImplementorValueProvider*> providerInEffect_{nullptr};
    std::atomic<std::uint32_t> callbackCalls_{0};
    // Guarded by the callbacks' lock.
    std::shared_ptr<const AUImplementorValueObserver> observerOwned_;
    std::shared_ptr<const AUImplementorValueProvider> providerOwned_;
    std::vector<std::shared_ptr<const void>> retired_;

    // The latest change set or announced on any thread, in one word: its number (30 bits,
    // counting every change), whether it was a set, whether an audio thread made it, and the
    // value's bits. The value the parameter keeps is this one's when it was a set.
    std::atomic<std::uint64_t> latestChange_{0};
    // In the same form, the latest set once an announcement followed it (an announcement
    // stores nothing): the value the parameter keeps when the latest change is an announcement.
    // Only ever moves on to a later change.
    std::atomic<std::uint64_t> storedChange_{0};
    // The originator of the latest change an audio thread made: its number and the token (0
    // when the token does not fit 32 bits: then every observer is told). Only ever moves on
    // to a later change.
    std::atomic<std::uint64_t> audioOriginator_{0};
    // [main-thread] Number of the change told last through the main queue.
    std::uint32_t deliveredChange_ = ~std::uint32_t{0};
    // The main-queue source whose run tells the token observers.
    std::shared_ptr<DispatchSourceUserDataOr> announcer_;
};

class AUParameterGroup : public AUParameterNode {
public:
    // Parameters below that inherited a callback of this group stop using it.
    ~AUParameterGroup() override;
    bool isGroup() const override { return true; }
    // [any-thread] Direct children in creation order (fixed).
    const std::vector<std::shared_ptr<AUParameterNode>>& children() const { return children_; }
    // [any-thread] Every parameter below this group, depth first, nested groups included.
    std::vector<std::shared_ptr<AUParameter>> allParameters() const;

protected:
    friend class AUParameterTree;
    AUParameterGroup(std::string identifier, std::string displayName,
                     std::vector<std::shared_ptr<AUParameterNode>> children);

private:
    void collect(std::vector<std::shared_ptr<AUParameter>>& out) const;
    std::vector<std::shared_ptr<AUParameterNode>> children_;
};

class AUParameterTree final : public AUParameterGroup {
public:
    // [main-thread] Factories. A node can be adopted by one group or tree only; a node handed
    // to a second parent stays with its first for lookups along the chain.
    static std::shared_ptr<AUParameter> createParameter(
        std::string identifier, std::string name, AUParameterAddress address, AUValue min, AUValue max,
        AudioUnitParameterUnit unit, std::optional<std::string> unitName, AudioUnitParameterOptions flags,
        std::optional<std::vector<std::string>> valueStrings = std::nullopt,
        std::optional<std::vector<AUParameterAddress>> dependentParameters = std::nullopt);
    static std::shared_ptr<AUParameterGroup> createGroup(std::string identifier, std::string name,
                                                         std::vector<std::shared_ptr<AUParameterNode>> children);
    static std::shared_ptr<AUParameterTree> createTree(std::vector<std::shared_ptr<AUParameterNode>> children);

    // [any-thread] The parameter with that address, or null. When two parameters share an
    // address the first in depth-first order is found.
    std::shared_ptr<AUParameter> parameterWithAddress(AUParameterAddress address) const;

private:
    explicit AUParameterTree(std::vector<std::shared_ptr<AUParameterNode>> children);
    std::unordered_map<AUParameterAddress, std::shared_ptr<AUParameter>> byAddress_;
};

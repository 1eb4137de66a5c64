#include "platform/audiotoolbox/AUParameters.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/dispatch/ModuleCalls.h"

namespace {
std::atomic<AUParameterObserverToken> nextToken{1};

// Serialises, across all trees, every change of the value observers and providers the
// parameters keep in effect: two refreshes of one parameter must not interleave, or the
// later one could publish what the earlier one found. Recursive, because releasing a callback
// can release a group, whose destructor refreshes the parameters below it.
// Never destroyed: trees that outlive static destruction still take it. It lives in static
// storage, not on the heap: a group's destructor may be the first to take it, while a tree is
// taken down because memory ran out, and a destructor must not throw.
std::recursive_mutex& callbacksLock() {
    alignas(std::recursive_mutex) static unsigned char storage[sizeof(std::recursive_mutex)];
    static auto* lock = new (storage) std::recursive_mutex;
    return *lock;
}

// Counts, for as long as it lives, a call that reads a parameter's callbacks in effect. All
// steps are sequentially consistent with the refresh's publish-then-count (see refreshCallbacks).
// Its entry and exit, read-modify-writes both, also order the calls of the value observer
// made by sets on different threads (see setValue).
class CallbackCall {
public:
    explicit CallbackCall(std::atomic<std::uint32_t>& calls) noexcept : calls_(calls) {
        calls_.fetch_add(1, std::memory_order_seq_cst);
    }
    ~CallbackCall() { calls_.fetch_sub(1, std::memory_order_seq_cst); }
    CallbackCall(const CallbackCall&) = delete;
    CallbackCall& operator=(const CallbackCall&) = delete;

private:
    std::atomic<std::uint32_t>& calls_;
};

// A parameter's change in one word: bits 63-34 its number (counting every change, wrapping at
// 30 bits), bit 33 set when the change was a set (an announcement stores nothing), bit 32 set
// when an audio thread made it, bits 31-0 the value.
constexpr std::uint32_t kChangeNumberMask = 0x3FFF'FFFFu;
constexpr std::uint64_t kStoresItsValue = std::uint64_t{1} << 33;
constexpr std::uint64_t kMadeOnAudioThread = std::uint64_t{1} << 32;

std::uint64_t packChange(std::uint32_t number, bool storesValue, bool onAudioThread, AUValue value) {
    return std::uint64_t{number & kChangeNumberMask} << 34 | (storesValue ? kStoresItsValue : 0) |
           (onAudioThread ? kMadeOnAudioThread : 0) | std::bit_cast<std::uint32_t>(value);
}
std::uint32_t changeNumber(std::uint64_t change) { return static_cast<std::uint32_t>(change >> 34); }
bool storesItsValue(std::uint64_t change) { return (change & kStoresItsValue) != 0; }
bool madeOnAudioThread(std::uint64_t change) { return (change & kMadeOnAudioThread) != 0; }
AUValue changeValue(std::uint64_t change) { return std::bit_cast<AUValue>(static_cast<std::uint32_t>(change)); }

// Whether change number `a` is later than `b`, across the wrap of the numbers.
bool isLaterChange(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ahead = (a - b) & kChangeNumberMask;
    return ahead != 0 && ahead < (kChangeNumberMask >> 1);
}

// The originator of an audio thread's change in one word: the change's number above, the
// token below (0, "tell everyone", when the token does not fit).
std::uint64_t packOriginator(std::uint32_t number, AUParameterObserverToken token) {
    const std::uint32_t small = token <= 0xFFFF'FFFFu ? static_cast<std::uint32_t>(token) : 0;
    return std::uint64_t{number} << 32 | small;
}
std::uint32_t originatorChange(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }
AUParameterObserverToken originatorToken(std::uint64_t word) { return static_cast<std::uint32_t>(word); }
}  // namespace

// ---- AUParameterNode -------------------------------------------------------------------------

AUParameterNode::AUParameterNode(std::string identifier, std::string displayName)
    : identifier_(std::move(identifier)), displayName_(std::move(displayName)) {}

std::shared_ptr<AUParameterNode> AUParameterNode::parentNode() const {
    std::lock_guard lock(mutex_);
    return parent_.lock();
}

void AUParameterNode::adoptInto(const std::shared_ptr<AUParameterNode>& parent) {
    std::lock_guard lock(mutex_);
    if (parent_.expired()) parent_ = parent;
}

std::string AUParameterNode::keyPath() const {
    std::vector<const AUParameterNode*> chain;
    std::vector<std::shared_ptr<AUParameterNode>> keep;  // holds the ancestors while we read them
    chain.push_back(this);
    for (auto p = parentNode(); p; p = p->parentNode()) {
        keep.push_back(p);
        chain.push_back(p.get());
    }
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (dynamic_cast<const AUParameterTree*>(*it)) continue;
        if (!path.empty()) path += '.';
        path += (*it)->identifier_;
    }
    return path;
}

void AUParameterNode::setImplementorValueObserver(AUImplementorValueObserver fn) {
    // A module's callback runs as a call into it (platform/dispatch/ModuleCalls.h).
    fn = module_calls::asModuleCall(std::move(fn));
    auto p = fn ? std::make_shared<const AUImplementorValueObserver>(std::move(fn)) : nullptr;
    std::shared_ptr<const AUImplementorValueObserver> previous;  // released after the locks
    std::lock_guard callbacks(callbacksLock());
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(observer_, std::move(p));
    }
    refreshCallbacksBelow();
}

void AUParameterNode::setImplementorValueProvider(AUImplementorValueProvider fn) {
    // A module's callback runs as a call into it (platform/dispatch/ModuleCalls.h).
    fn = module_calls::asModuleCall(std::move(fn));
    auto p = fn ? std::make_shared<const AUImplementorValueProvider>(std::move(fn)) : nullptr;
    std::shared_ptr<const AUImplementorValueProvider> previous;  // released after the locks
    std::lock_guard callbacks(callbacksLock());
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(provider_, std::move(p));
    }
    refreshCallbacksBelow();
}

void AUParameterNode::refreshCallbacksBelow() {
    if (!isGroup()) {
        static_cast<AUParameter*>(this)->refreshCallbacks();
        return;
    }
    for (const auto& param : static_cast<AUParameterGroup*>(this)->allParameters()) param->refreshCallbacks();
}

void AUParameterNode::setImplementorStringFromValueCallback(AUImplementorStringFromValueCallback fn) {
    // A module's callback runs as a call into it (platform/dispatch/ModuleCalls.h).
    fn = module_calls::asModuleCall(std::move(fn));
    auto p = fn ? std::make_shared<const AUImplementorStringFromValueCallback>(std::move(fn)) : nullptr;
    std::lock_guard lock(mutex_);
    stringFromValue_ = std::move(p);
}

template <class Fn>
std::shared_ptr<const Fn> AUParameterNode::lookUp(std::shared_ptr<const Fn> AUParameterNode::*slot) const {
    {
        std::lock_guard lock(mutex_);
        if (this->*slot) return this->*slot;
    }
    for (auto p = parentNode(); p; p = p->parentNode()) {
        std::lock_guard lock(p->mutex_);
        if ((*p).*slot) return (*p).*slot;
    }
    return nullptr;
}

std::shared_ptr<const AUImplementorValueObserver> AUParameterNode::implementorValueObserver() const {
    return lookUp(&AUParameterNode::observer_);
}

std::shared_ptr<const AUImplementorValueProvider> AUParameterNode::implementorValueProvider() const {
    return lookUp(&AUParameterNode::provider_);
}

std::shared_ptr<const AUImplementorStringFromValueCallback>
AUParameterNode::implementorStringFromValueCallback() const {
    return lookUp(&AUParameterNode::stringFromValue_);
}

AUParameterObserverToken AUParameterNode::tokenByAddingParameterObserver(AUParameterObserver observer) {
    const AUParameterObserverToken token = nextToken.fetch_add(1, std::memory_order_relaxed);
    auto entry = std::make_shared<TokenObserver>(token, module_calls::asModuleCall(std::move(observer)));
    std::lock_guard lock(mutex_);
    tokens_.push_back(std::move(entry));
    return token;
}

void AUParameterNode::removeParameterObserver(AUParameterObserverToken token) {
    std::shared_ptr<TokenObserver> removed;  // released after the lock: it may hold anything
    std::lock_guard lock(mutex_);
    auto it = std::find_if(tokens_.begin(), tokens_.end(), [token](const auto& entry) { return entry->token == token; });
    if (it == tokens_.end()) return;
    (*it)->removed.store(true, std::memory_order_release);
    removed = std::move(*it);
    tokens_.erase(it);
}

void AUParameterNode::notifyObserversUpward(AUParameterAddress address, AUValue value,
                                            AUParameterObserverToken originator) {
    // Snapshot each node's observers under its lock, call them outside it, so an observer may
    // add or remove observers (or set values) without deadlocking.
    std::vector<std::shared_ptr<const TokenObserver>> calls;
    std::shared_ptr<AUParameterNode> keep;
    for (const AUParameterNode* node = this; node;) {
        {
            std::lock_guard lock(node->mutex_);
            for (const auto& entry : node->tokens_) {
                if (entry->token != originator && entry->fn) calls.push_back(entry);
            }
        }
        keep = node->parentNode();
        node = keep.get();
        // `keep` holds the parent alive for the next round; the snapshot holds the callbacks.
    }
    // An observer removed since the snapshot (by an earlier observer, or on another thread)
    // is skipped.
    for (const auto& entry : calls) {
        if (!entry->removed.load(std::memory_order_acquire)) entry->fn(address, value);
    }
}

// ---- AUParameter -----------------------------------------------------------------------------

AUParameter::AUParameter(std::string identifier, std::string displayName, AUParameterAddress address,
                         AUValue min, AUValue max, AudioUnitParameterUnit unit,
                         std::optional<std::string> unitName, AudioUnitParameterOptions flags,
                         std::optional<std::vector<std::string>> valueStrings,
                         std::optional<std::vector<AUParameterAddress>> dependents)
    : AUParameterNode(std::move(identifier), std::move(displayName)),
      address_(address),
      minValue_(min),
      maxValue_(max),
      unit_(unit),
      unitName_(std::move(unitName)),
      flags_(flags),
      valueStrings_(std::move(valueStrings)),
      dependents_(std::move(dependents)) {}

AUParameter::~AUParameter() = default;

void AUParameter::refreshCallbacks() {
    std::vector<std::shared_ptr<const void>> released;  // released last, after the bookkeeping
    auto observer = implementorValueObserver();
    auto provider = implementorValueProvider();
    // Publish first, then count the calls under way: a call that could still read a retired
    // callback counted itself before its read, so a count of 0 seen after the publish means
    // every such call has finished.
    if (observer != observerOwned_) {
        observerInEffect_.store(observer.get(), std::memory_order_seq_cst);
        if (observerOwned_) retired_.push_back(std::move(observerOwned_));
        observerOwned_ = std::move(observer);
    }
    if (provider != providerOwned_) {
        providerInEffect_.store(provider.get(), std::memory_order_seq_cst);
        if (providerOwned_) retired_.push_back(std::move(providerOwned_));
        providerOwned_ = std::move(provider);
    }
    if (!retired_.empty() && callbackCalls_.load(std::memory_order_seq_cst) == 0) released.swap(retired_);
}

// recordChange, keepSet and latestSet are used in this file only and defined inline, so the
// audio thread's set calls none of them through the shared library's symbol table.
inline std::uint32_t AUParameter::recordChange(AUValue value, bool storesValue, bool onAudioThread) noexcept {
    std::uint64_t latest = latestChange_.load(std::memory_order_relaxed);
    std::uint64_t mine = 0;
    do {
        // An announcement takes the latest place: a set it follows is kept aside first, so the
        // value the parameter keeps is never lost from sight.
        if (!storesValue && storesItsValue(latest)) keepSet(latest);
        mine = packChange(changeNumber(latest) + 1, storesValue, onAudioThread, value);
    } while (!latestChange_.compare_exchange_weak(latest, mine, std::memory_order_acq_rel, std::memory_order_relaxed));
    return changeNumber(mine);
}

inline void AUParameter::keepSet(std::uint64_t set) noexcept {
    std::uint64_t kept = storedChange_.load(std::memory_order_relaxed);
    while (isLaterChange(changeNumber(set), changeNumber(kept)) &&
           !storedChange_.compare_exchange_weak(kept, set, std::memory_order_relaxed, std::memory_order_relaxed)) {
    }
}

inline std::uint64_t AUParameter::latestSet() const noexcept {
    // Acquire: when the latest change is an announcement, the set it kept aside before taking
    // its place (or a later one) is in `storedChange_`.
    const std::uint64_t latest = latestChange_.load(std::memory_order_acquire);
    return storesItsValue(latest) ? latest : storedChange_.load(std::memory_order_relaxed);
}

AUValue AUParameter::value() {
    CallbackCall call(callbackCalls_);
    if (const auto* provider = providerInEffect_.load(std::memory_order_seq_cst); provider && *provider) {
        return (*provider)(*this);
    }
    return changeValue(latestSet());
}

// Sets on several threads at once (a host's audio thread and the main thread, say) must leave
// the value observer's store on the value of the set numbered last, with no fence and no
// further atomic read-modify-write on the setting thread, the audio thread included:
//
// - Every call of the value observer runs inside a CallbackCall, whose entry and exit are
//   sequentially consistent read-modify-writes of `callbackCalls_`. The counter changes only
//   by such entries and exits (a read of the value provider makes them too), so each entry or
//   exit synchronises with every entry and exit before it in the counter's order.
// - After its exit, a set looks (acquire) at the latest set; when one numbered later than the
//   value it handed exists, it hands that one too, and looks again. The look is an ordinary
//   load: the ordering comes from the counter, not from a fence.
//
// Why no set is lost: let Z be the set numbered last, and S the call whose write to the value
// observer's store came last: it handed the value of set W, and the look after it found
// nothing later than W. Z numbered its change before entering its own call. Had S exited
// before Z entered, S's call would have happened before Z's, and Z's write would have come
// after S's. So Z entered before S exited: Z's numbering happened before S's look, the look
// saw Z, W is Z, and the store holds the value of the last set. What this costs the setting
// thread is that look (and, only when sets really met, one more call).
void AUParameter::setValue(AUValue value, AUParameterObserverToken originator) {
    const bool onAudioThread = currentThreadIsRealtime();
    const std::uint32_t number = recordChange(value, /*storesValue=*/true, onAudioThread);
    std::uint32_t handed = number;
    for (AUValue toHand = value;;) {
        {
            CallbackCall call(callbackCalls_);
            const auto* observer = observerInEffect_.load(std::memory_order_seq_cst);
            if (!observer || !*observer) break;
            (*observer)(*this, toHand);
        }
        const std::uint64_t kept = latestSet();
        if (!isLaterChange(changeNumber(kept), handed)) break;
        handed = changeNumber(kept);
        toHand = changeValue(kept);
    }
    tellObservers(number, value, originator, onAudioThread);
}

void AUParameter::notifyValueChanged(AUValue value, AUParameterObserverToken originator) {
    // The change is numbered before anyone hears of it, so a run of the main queue that
    // comes later knows whether the audio thread's value is still the latest.
    const bool onAudioThread = currentThreadIsRealtime();
    tellObservers(recordChange(value, /*storesValue=*/false, onAudioThread), value, originator, onAudioThread);
}

void AUParameter::tellObservers(std::uint32_t number, AUValue value, AUParameterObserverToken originator,
                                bool onAudioThread) {
    if (onAudioThread) {
        announceOnMainThread(number, originator);
    } else {
        notifyObserversUpward(address_, value, originator);
    }
}

void AUParameter::announceOnMainThread(std::uint32_t number, AUParameterObserverToken originator) noexcept {
    // Another audio thread may have recorded a later change meanwhile: the originator only
    // moves forward, so the one of the latest change stays.
    const std::uint64_t mine = packOriginator(number, originator);
    std::uint64_t held = audioOriginator_.load(std::memory_order_relaxed);
    while (isLaterChange(number, originatorChange(held)) &&
           !audioOriginator_.compare_exchange_weak(held, mine, std::memory_order_release, std::memory_order_relaxed)) {
    }
    if (announcer_) announcer_->orData(1);
}

void AUParameter::deliverAnnouncement() {
    const std::uint64_t latest = latestChange_.load(std::memory_order_acquire);
    // A later value set on another thread was told there, at once: the audio thread's value
    // is out of date and is not told after it.
    if (!madeOnAudioThread(latest)) return;
    const std::uint32_t number = changeNumber(latest);
    if (number == deliveredChange_) return;
    const std::uint64_t origin = audioOriginator_.load(std::memory_order_acquire);
    // The audio thread that made the change is still recording its originator; it queues
    // another run once it has.
    if (originatorChange(origin) != number) return;
    deliveredChange_ = number;
    notifyObserversUpward(address_, changeValue(latest), originatorToken(origin));
}

std::string AUParameter::stringFromValue(std::optional<AUValue> value) {
    if (auto callback = implementorStringFromValueCallback(); callback && *callback) {
        return (*callback)(*this, value);
    }
    const AUValue v = value ? *value : this->value();
    if (unit_ == AudioUnitParameterUnit::Indexed && valueStrings_ && std::isfinite(v)) {
        const double index = std::trunc(double(v) - double(minValue_));
        if (index >= 0 && index < double(valueStrings_->size())) return (*valueStrings_)[std::size_t(index)];
    }
    return fmt::format("{:.3f}", v);
}

// ---- AUParameterGroup ------------------------------------------------------------------------

AUParameterGroup::AUParameterGroup(std::string identifier, std::string displayName,
                                   std::vector<std::shared_ptr<AUParameterNode>> children)
    : AUParameterNode(std::move(identifier), std::move(displayName)), children_(std::move(children)) {
    std::erase(children_, nullptr);
}

AUParameterGroup::~AUParameterGroup() {
    // The children's link to this group is already expired: what they find now is their own.
    std::lock_guard callbacks(callbacksLock());
    try {
        for (const auto& child : children_) child->refreshCallbacksBelow();
    } catch (const std::bad_alloc&) {
        // Out of memory while the tree is taken down (a unit whose making ran out of it): a
        // child that outlives the group keeps the callbacks it had, which it owns.
    }
}

std::vector<std::shared_ptr<AUParameter>> AUParameterGroup::allParameters() const {
    std::vector<std::shared_ptr<AUParameter>> out;
    collect(out);
    return out;
}

void AUParameterGroup::collect(std::vector<std::shared_ptr<AUParameter>>& out) const {
    for (const auto& child : children_) {
        if (child->isGroup()) {
            static_cast<const AUParameterGroup&>(*child).collect(out);
        } else {
            out.push_back(std::static_pointer_cast<AUParameter>(child));
        }
    }
}

// ---- AUParameterTree -------------------------------------------------------------------------

std::shared_ptr<AUParameter> AUParameterTree::createParameter(
    std::string identifier, std::string name, AUParameterAddress address, AUValue min, AUValue max,
    AudioUnitParameterUnit unit, std::optional<std::string> unitName, AudioUnitParameterOptions flags,
    std::optional<std::vector<std::string>> valueStrings,
    std::optional<std::vector<AUParameterAddress>> dependentParameters) {
    auto param = std::shared_ptr<AUParameter>(new AUParameter(std::move(identifier), std::move(name), address, min,
                                                              max, unit, std::move(unitName), flags,
                                                              std::move(valueStrings), std::move(dependentParameters)));
    // The parameter's own entry of the main queue, for values set on an audio thread.
    param->announcer_ = DispatchSourceUserDataOr::make(DispatchQueue::main());
    param->announcer_->setEventHandler([weak = std::weak_ptr<AUParameter>(param)] {
        if (auto self = weak.lock()) self->deliverAnnouncement();
    });
    param->announcer_->activate();
    return param;
}

std::shared_ptr<AUParameterGroup> AUParameterTree::createGroup(std::string identifier, std::string name,
                                                               std::vector<std::shared_ptr<AUParameterNode>> children) {
    auto group = std::shared_ptr<AUParameterGroup>(
        new AUParameterGroup(std::move(identifier), std::move(name), std::move(children)));
    for (const auto& child : group->children_) child->adoptInto(group);
    return group;
}

std::shared_ptr<AUParameterTree> AUParameterTree::createTree(std::vector<std::shared_ptr<AUParameterNode>> children) {
    auto tree = std::shared_ptr<AUParameterTree>(new AUParameterTree(std::move(children)));
    for (const auto& child : tree->children()) child->adoptInto(tree);
    for (const auto& param : tree->allParameters()) tree->byAddress_.try_emplace(param->address(), param);
    return tree;
}

AUParameterTree::AUParameterTree(std::vector<std::shared_ptr<AUParameterNode>> children)
    : AUParameterGroup("", "", std::move(children)) {}

std::shared_ptr<AUParameter> AUParameterTree::parameterWithAddress(AUParameterAddress address) const {
    auto it = byAddress_.find(address);
    return it == byAddress_.end() ? nullptr : it->second;
}

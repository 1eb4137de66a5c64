#include "platform/audiotoolbox/AUParameters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace {
std::atomic<AUParameterObserverToken> nextToken{1};
}

// ---- AUParameterNode -------------------------------------------------------------------------

AUParameterNode::AUParameterNode(std::string identifier, std::string displayName)
    : identifier_(std::move(identifier)), displayName_(std::move(displayName)) {}

std::string AUParameterNode::keyPath() const {
    std::vector<const AUParameterNode*> chain;
    std::vector<std::shared_ptr<AUParameterNode>> keep;  // holds the ancestors while we read them
    chain.push_back(this);
    for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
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
    auto p = fn ? std::make_shared<const AUImplementorValueObserver>(std::move(fn)) : nullptr;
    std::lock_guard lock(mutex_);
    observer_ = std::move(p);
}

void AUParameterNode::setImplementorValueProvider(AUImplementorValueProvider fn) {
    auto p = fn ? std::make_shared<const AUImplementorValueProvider>(std::move(fn)) : nullptr;
    std::lock_guard lock(mutex_);
    provider_ = std::move(p);
}

void AUParameterNode::setImplementorStringFromValueCallback(AUImplementorStringFromValueCallback fn) {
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
    for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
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
    auto entry = std::make_shared<TokenObserver>(token, std::move(observer));
    std::lock_guard lock(mutex_);
    tokens_.push_back(std::move(entry));
    return token;
}

void AUParameterNode::removeParameterObserver(AUParameterObserverToken token) {
    std::lock_guard lock(mutex_);
    std::erase_if(tokens_, [token](const auto& entry) {
        if (entry->token != token) return false;
        entry->removed.store(true, std::memory_order_release);
        return true;
    });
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
        keep = node->parent_.lock();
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

AUValue AUParameter::value() {
    if (auto provider = implementorValueProvider(); provider && *provider) return (*provider)(*this);
    return value_.load(std::memory_order_relaxed);
}

void AUParameter::setValue(AUValue value, AUParameterObserverToken originator) {
    value_.store(value, std::memory_order_relaxed);
    if (auto observer = implementorValueObserver(); observer && *observer) (*observer)(*this, value);
    notifyObserversUpward(address_, value, originator);
}

void AUParameter::notifyValueChanged(AUValue value, AUParameterObserverToken originator) {
    notifyObserversUpward(address_, value, originator);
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
    return std::shared_ptr<AUParameter>(new AUParameter(std::move(identifier), std::move(name), address, min, max,
                                                        unit, std::move(unitName), flags, std::move(valueStrings),
                                                        std::move(dependentParameters)));
}

std::shared_ptr<AUParameterGroup> AUParameterTree::createGroup(std::string identifier, std::string name,
                                                               std::vector<std::shared_ptr<AUParameterNode>> children) {
    auto group = std::shared_ptr<AUParameterGroup>(
        new AUParameterGroup(std::move(identifier), std::move(name), std::move(children)));
    for (const auto& child : group->children_) {
        if (child->parent_.expired()) child->parent_ = group;
    }
    return group;
}

std::shared_ptr<AUParameterTree> AUParameterTree::createTree(std::vector<std::shared_ptr<AUParameterNode>> children) {
    auto tree = std::shared_ptr<AUParameterTree>(new AUParameterTree(std::move(children)));
    for (const auto& child : tree->children()) {
        if (child->parent_.expired()) child->parent_ = tree;
    }
    for (const auto& param : tree->allParameters()) tree->byAddress_.try_emplace(param->address(), param);
    return tree;
}

AUParameterTree::AUParameterTree(std::vector<std::shared_ptr<AUParameterNode>> children)
    : AUParameterGroup("", "", std::move(children)) {}

std::shared_ptr<AUParameter> AUParameterTree::parameterWithAddress(AUParameterAddress address) const {
    auto it = byAddress_.find(address);
    return it == byAddress_.end() ? nullptr : it->second;
}

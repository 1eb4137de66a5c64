/*
 * Names each delegate operation and calls one by its number; both switches are generated from the
 * same operation list, so each FoundOperation value gets its own case.
 */
#include "midi/sequence/SequenceFoundDelegate.h"

std::string_view foundOperationName(FoundOperation operation) {
    switch (operation) {
#define QOV_NAME_FOUND(name, Class) \
    case FoundOperation::name: return #name;
        QOV_SEQUENCE_FOUND_OPERATIONS(QOV_NAME_FOUND)
#undef QOV_NAME_FOUND
    }
    // Reached only for a value outside the listed operations; the result is then an empty view.
    return {};
}

void reportFound(SequenceFoundDelegate& delegate, FoundOperation operation, const std::shared_ptr<EventNode>& event) {
    switch (operation) {
#define QOV_CALL_FOUND(name, Class)                                                \
    case FoundOperation::name:                                                     \
        if (auto node = std::dynamic_pointer_cast<Class>(event)) delegate.name(node); \
        return;
        QOV_SEQUENCE_FOUND_OPERATIONS(QOV_CALL_FOUND)
#undef QOV_CALL_FOUND
    }
}

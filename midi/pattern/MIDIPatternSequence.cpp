// The grid of MIDIPatternSequence: sections of 16 channel patterns, created, deleted, cleared
// and addressed cell by cell. Grid operations change the grid only; they delete the platform
// tracks of the patterns they empty or replace and leave the rest to the next export.
#include "midi/pattern/MIDIPatternSequence.h"

#include <string>

#include "common/NumberText.h"
#include "midi/model/MIDIModelText.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "platform/foundation/LineSink.h"

namespace {

constexpr std::string_view kSectionCountBelowIndex = "Fehler: Die Anzahl der Sektionen ist kleiner als der Index.";
constexpr std::string_view kSectionIndexTooLarge = "Fehler: Der Index ist größer als die Anzahl der verfügbaren Sektionen.";
constexpr std::string_view kChannelIndexTooLarge = "Fehler: Der Index ist größer als die Anzahl der verfügbaren Kanäle.";

}  // namespace

// ---- Section ------------------------------------------------------------------------------------

void MIDIPatternSequence::Section::create() {
    for (std::int64_t i = 0; i < channelCount; ++i) patterns_.push_back(std::make_shared<PatternNode>());
    patterns_[0]->addEvent(MetaTrackNameEvent::make(0.0, "New Pattern"));
}

void MIDIPatternSequence::Section::setPatterns(std::vector<std::shared_ptr<PatternNode>> v) {
    if (v.size() != static_cast<std::size_t>(channelCount)) {
        writeLine("Fehler: Eine Sektion braucht 16 Patterns, die Liste hat " + numberText(static_cast<std::uint64_t>(v.size())) +
                  "; sie wird nicht übernommen.");
        return;
    }
    if (!listHasNoNull(v, "Pattern")) return;
    patterns_ = std::move(v);
}

void MIDIPatternSequence::Section::clear() {
    for (const auto& pattern : patterns_) {
        if (pattern != nullptr) pattern->clearEvents();
    }
}

// ---- Life ---------------------------------------------------------------------------------------

void MIDIPatternSequence::initialise() {
    MIDISequence::initialise();
    setMaxTracks(10000);
    setLoadFlag(kMusicSequenceLoadSMF_PreserveTracks);
    // The grid writes its own tracks: none of the base initialisation's stays.
    deleteAllTracks();
    createSection();
    updateSequence();
}

void MIDIPatternSequence::deleteAllTracks() {
    // Last first: deleting a track moves the ones after it down.
    for (std::int64_t i = getNumberOfTracks() - 1; i >= 0; --i) {
        MusicTrack track = nullptr;
        if (MusicSequenceGetIndTrack(getMusicSequenceField(), static_cast<UInt32>(i), &track) == noErr)
            deleteTrack(track);
    }
}

void MIDIPatternSequence::unlink(PatternNode& pattern) {
    if (pattern.link == nullptr) return;
    deleteTrack(pattern.link);
    pattern.link = nullptr;
}

void MIDIPatternSequence::setMusicSequence(MusicSequence sequence) {
    if (sequence != getMusicSequenceField()) {
        forgetTracks();
        // What a caller hands over is not in the grid yet: until the grid reads it, an export
        // must not replace its tracks.
        adoptedUnread_ = sequence != nullptr && !ownsSequence(sequence);
    }
    MIDISequence::setMusicSequence(sequence);
}

namespace {

// True when `track` holds an event (with `metasOnly`, a meta event).
bool holdsEvents(MusicTrack track, bool metasOnly) {
    MusicEventIterator iterator = nullptr;
    if (track == nullptr || NewMusicEventIterator(track, &iterator) != noErr) return false;
    bool found = false;
    Boolean has = 0;
    while (!found && MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has) {
        MusicEventType type = 0;
        if (MusicEventIteratorGetEventInfo(iterator, nullptr, &type, nullptr, nullptr) == noErr)
            found = !metasOnly || type == kMusicEventType_Meta;
        if (MusicEventIteratorNextEvent(iterator) != noErr) break;
    }
    DisposeMusicEventIterator(iterator);
    return found;
}

}  // namespace

bool MIDIPatternSequence::keepsUnreadAdoption(std::string_view refusal) {
    MusicSequence sequence = getMusicSequenceField();
    if (!adoptedUnread_ || ownsSequence(sequence)) return false;
    // An export replaces every track and the tempo track's meta events (tempo events stay).
    MusicTrack tempo = nullptr;
    bool holds = MusicSequenceGetTempoTrack(sequence, &tempo) == noErr && holdsEvents(tempo, true);
    UInt32 count = 0;
    if (MusicSequenceGetTrackCount(sequence, &count) != noErr) holds = true;  // unknown: keep it
    for (UInt32 i = 0; i < count && !holds; ++i) {
        MusicTrack track = nullptr;
        holds = MusicSequenceGetIndTrack(sequence, i, &track) != noErr || holdsEvents(track, false);
    }
    if (holds) writeLine(refusal);
    return holds;
}

std::shared_ptr<SequenceNode> MIDIPatternSequence::lackedEventsRecord() {
    // The tree keeps the record across exports (each export starts by writing it onto the
    // platform sequence again); a grid whose caller took the tree away gets a new one for it.
    if (getSequenceNodeField() == nullptr) setSequenceNodeField(SequenceNode::make());
    return getSequenceNodeField();
}

void MIDIPatternSequence::setSequenceNodeField(std::shared_ptr<SequenceNode> v) {
    const auto old = getSequenceNodeField();
    if (old != nullptr && old != v && old->lackedEvents != 0) {
        for (std::uint64_t i = 0; i < old->lackedEvents; ++i) {
            noteLackedWithoutTree(i < old->lackedEventNames.size() ? old->lackedEventNames[i] : std::string());
        }
        old->lackedEvents = 0;
        old->lackedEventNames.clear();
    }
    MIDISequence::setSequenceNodeField(std::move(v));
}

void MIDIPatternSequence::create(std::uint16_t numberOfTracks) {
    // A record kept without a tree goes into one first: the new tree set takes it over from
    // there (a new song of the base class forgets what was kept without a tree).
    lackedEventsRecord();
    MIDISequence::create(numberOfTracks);
}

void MIDIPatternSequence::forgetTracks() {
    for (const auto& section : getSections()) {
        for (const auto& pattern : section->getPatterns()) {
            if (pattern != nullptr) pattern->link = nullptr;
        }
    }
}

// ---- Sections -----------------------------------------------------------------------------------

void MIDIPatternSequence::createSection() {
    auto& sections = modifySections();
    if (sections.size() >= maxSections) {
        writeLine("Fehler: Die maximale Anzahl der Sektionen (65535) ist erreicht.");
        return;
    }
    sections.push_back(std::make_shared<Section>());
    if (auto delegate = getPatternDelegate()) delegate->createdSection(static_cast<std::uint16_t>(sections.size()));
}

void MIDIPatternSequence::deleteSection(std::uint16_t at) {
    if (at >= getSections().size()) return writeLine(kSectionCountBelowIndex);
    clearSection(at);
    auto& sections = modifySections();
    sections.erase(sections.begin() + at);
    if (auto delegate = getPatternDelegate()) delegate->deletedSection(at);
}

void MIDIPatternSequence::clearSection(std::uint16_t at) {
    if (at >= getSections().size()) return writeLine(kSectionCountBelowIndex);
    const auto section = getSections()[at];
    for (const auto& pattern : section->getPatterns()) {
        if (pattern != nullptr) unlink(*pattern);
    }
    section->clear();
}

void MIDIPatternSequence::clearAllSections() {
    for (std::size_t n = getSections().size(); n > 0; --n) deleteSection(static_cast<std::uint16_t>(n - 1));
    createSection();
}

// ---- Cells --------------------------------------------------------------------------------------

std::shared_ptr<PatternNode>* MIDIPatternSequence::cellSlot(std::uint16_t sectionIndex, std::uint8_t channelIndex) {
    auto& patterns = getSections()[sectionIndex]->modifyPatterns();
    if (channelIndex < patterns.size()) return &patterns[channelIndex];
    writeLine("Fehler: Die Sektion " + numberText(static_cast<unsigned>(sectionIndex)) + " hat nur " +
              numberText(static_cast<std::uint64_t>(patterns.size())) + " Patterns; Kanal " +
              numberText(static_cast<unsigned>(channelIndex)) + " fehlt.");
    return nullptr;
}

std::shared_ptr<PatternNode> MIDIPatternSequence::getPattern(std::uint16_t sectionIndex, std::uint8_t channelIndex) {
    if (sectionIndex >= getSections().size() && sectionIndex >= maxImportedSections) {
        writeLine("Fehler: Der Sektionsindex " + numberText(static_cast<unsigned>(sectionIndex)) +
                  " liegt über dem Maximum von " + numberText(static_cast<unsigned>(maxImportedSections)) + " Sektionen.");
        return nullptr;
    }
    if (sectionIndex >= getSections().size()) {
        writeLine("Warnung: Der Index ist größer als die Anzahl der verfügbaren Sektionen.");
        // Exactly up to the addressed section: a section more would be exported as content.
        while (getSections().size() <= sectionIndex) {
            const std::size_t before = getSections().size();
            createSection();
            if (getSections().size() == before) return nullptr;
        }
    }
    if (channelIndex >= Section::channelCount) {
        writeLine(kChannelIndexTooLarge);
        return nullptr;
    }
    const auto* slot = cellSlot(sectionIndex, channelIndex);
    return slot != nullptr ? *slot : nullptr;
}

void MIDIPatternSequence::growToSection(std::uint16_t sectionIndex) {
    if (sectionIndex >= maxImportedSections) return;
    while (getSections().size() <= sectionIndex) {
        const std::size_t before = getSections().size();
        createSection();
        if (getSections().size() == before) return;
    }
}

void MIDIPatternSequence::setPattern(const std::shared_ptr<PatternNode>& patternNode, std::uint16_t sectionIndex,
                                     std::uint8_t channelIndex) {
    if (sectionIndex >= getSections().size()) return writeLine(kSectionIndexTooLarge);
    if (channelIndex >= Section::channelCount) return writeLine(kChannelIndexTooLarge);
    if (patternNode == nullptr) return writeLine("Warnung: Das Pattern ist undefiniert.");
    auto* slot = cellSlot(sectionIndex, channelIndex);
    if (slot == nullptr) return;
    auto& cell = *slot;
    if (cell != nullptr && cell->link != nullptr) {
        unlink(*cell);
        cell->clearEvents();
    }
    cell = patternNode;
}

void MIDIPatternSequence::clearPattern(std::uint16_t sectionIndex, std::uint8_t channelIndex) {
    if (sectionIndex >= getSections().size()) return writeLine(kSectionIndexTooLarge);
    if (channelIndex >= Section::channelCount) return writeLine(kChannelIndexTooLarge);
    const auto* slot = cellSlot(sectionIndex, channelIndex);
    if (slot == nullptr) return;
    const auto cell = *slot;
    if (cell == nullptr || cell->link == nullptr) return;
    unlink(*cell);
    cell->clearEvents();
}

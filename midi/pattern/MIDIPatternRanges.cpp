// Range editing of MIDIPattern: every range is held against the length of the pattern whose
// track holds it and every target against the length of the pattern that receives the events;
// the event work is one platform range call. Ranges and targets are taken by value: the
// caller's variables never change. The tree is what a save writes, so each edit works on a
// track that holds the tree and leaves the changed track read back into its tree.
#include <string>
#include <string_view>
#include <utility>

#include "common/NumberText.h"
#include "midi/pattern/MIDIPattern.h"
#include "platform/foundation/LineSink.h"

namespace {

// A range edit works on the track that holds the tree; while a tree event cannot go into it,
// the read back after the edit would drop that event from the song.
constexpr std::string_view kTreeNotWhole =
    "Fehler: Das Pattern hält Events, die seine Spur nicht aufnehmen kann (die Zeilen oben nennen sie); die "
    "Bearbeitung wird nicht ausgeführt.";

void printWithLength(std::string_view head, double length) {
    std::string line(head);
    line += numberText(length);
    line += ".";
    writeLine(line);
}

}  // namespace

bool MIDIPattern::check(double& from, double& to) {
    const double length = getLength();
    if (from < 0.0) {
        from = 0.0;
        writeLine("Warnung: Die Anfangsposition ist kleiner als 0.0.");
    } else if (from > length) {
        from = length;
        printWithLength("Warnung: Die Anfangsposition ist größer als die Länge ", length);
    }
    if (to < 0.0) {
        to = 0.0;
        writeLine("Warnung: Die Endposition ist kleiner als 0.0.");
    } else if (to > length) {
        to = length;
        printWithLength("Warnung: Die Endposition ist größer als die Länge ", length);
    }
    if (to < from) {
        std::swap(from, to);
        writeLine("Warnung: Die Anfangsposition ist größer als die Endposition.");
    }
    if (from == to) {
        writeLine("Fehler: Die Anfangsposition ist gleich der Endposition.");
        return false;
    }
    return true;
}

bool MIDIPattern::check(double& to) {
    const double length = getLength();
    if (to < 0.0) {
        to = 0.0;
        writeLine("Warnung: Die Zielposition ist 0.0.");
    } else if (to > length) {
        to = length;
        printWithLength("Warnung: Die Zielposition ist kleiner die Länge ", length);
    }
    return true;
}

void MIDIPattern::clearRange(double from, double to) {
    if (!writeTreeToTrack()) return writeLine(kTreeNotWhole);
    if (!check(from, to)) return;
    if (MusicTrackClear(getMusicTrack(), from, to) != noErr) writeLine("Fehler: Die Spur konnte nicht geleert werden.");
    readTrackIntoTree();
}

void MIDIPattern::cut(double from, double to) {
    if (!writeTreeToTrack()) return writeLine(kTreeNotWhole);
    if (!check(from, to)) return;
    if (MusicTrackCut(getMusicTrack(), from, to) != noErr)
        writeLine("Fehler: Die Events konnten nicht ausgeschnitten werden.");
    readTrackIntoTree();
}

void MIDIPattern::move(double begin, double end, double to) {
    if (!writeTreeToTrack()) return writeLine(kTreeNotWhole);
    if (!check(begin, end)) return;
    check(to);
    // The platform moves by a distance: the range goes from `begin` to `to`.
    if (MusicTrackMoveEvents(getMusicTrack(), begin, end, to - begin) != noErr)
        writeLine("Fehler: Die Events konnten nicht verschoben werden.");
    readTrackIntoTree();
}

void MIDIPattern::transfer(MIDIPattern& source, MIDIPattern& destination, double begin, double end,
                           MIDIPattern* endFrom, double to, RangeCall call, std::string_view failure) {
    // Edits made in either tree take part: the source's are copied, the destination's kept.
    if (!source.writeTreeToTrack()) return writeLine(kTreeNotWhole);
    if (&destination != &source && !destination.writeTreeToTrack()) return writeLine(kTreeNotWhole);
    if (endFrom != nullptr) end = endFrom->getLength();
    if (!source.check(begin, end)) return;
    destination.check(to);
    MusicTrack from = source.getTrack(0);
    MusicTrack into = destination.getTrack(0);
    const OSStatus status = call == RangeCall::Merge ? MusicTrackMerge(from, begin, end, into, to)
                                                     : MusicTrackCopyInsert(from, begin, end, into, to);
    if (status != noErr) writeLine(failure);
    destination.readTrackIntoTree();
}

namespace {

constexpr std::string_view kNoOther = "Fehler: Die Quell Spur ist undefiniert.";
constexpr std::string_view kMergeFailed = "Fehler: Die Spuren konnten nicht zusammengeführt werden.";

}  // namespace

void MIDIPattern::mergeFrom(const std::shared_ptr<MIDIPattern>& other) {
    if (other == nullptr) return writeLine(kNoOther);
    transfer(*other, *this, 0.0, 0.0, other.get(), 0.0, RangeCall::Merge, kMergeFailed);
}

void MIDIPattern::mergeTo(const std::shared_ptr<MIDIPattern>& other) {
    if (other == nullptr) return writeLine(kNoOther);
    // The range runs over the other pattern's length, held against this one's.
    transfer(*this, *other, 0.0, 0.0, other.get(), 0.0, RangeCall::Merge, kMergeFailed);
}

void MIDIPattern::mergeFrom(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double to) {
    if (other == nullptr) return writeLine(kNoOther);
    transfer(*other, *this, begin, end, nullptr, to, RangeCall::Merge, kMergeFailed);
}

void MIDIPattern::mergeTo(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double to) {
    if (other == nullptr) return writeLine(kNoOther);
    transfer(*this, *other, begin, end, nullptr, to, RangeCall::Merge, kMergeFailed);
}

void MIDIPattern::copyFrom(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double to) {
    if (other == nullptr) return writeLine(kNoOther);
    transfer(*other, *this, begin, end, nullptr, to, RangeCall::CopyInsert,
             "Fehler: Die Events konnten nicht in diese Spur eingefügt werden.");
}

void MIDIPattern::copyTo(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double to) {
    if (other == nullptr) return writeLine(kNoOther);
    transfer(*this, *other, begin, end, nullptr, to, RangeCall::CopyInsert,
             "Fehler: Die Events konnten nicht in die andere Spur eingefügt werden.");
}

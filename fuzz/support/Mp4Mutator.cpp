/*
 * Mutates MP4 files by structure: the box tree is parsed, one box is changed, and the tree is
 * written back with recomputed sizes. parse splits the bytes into Box values and descends into the
 * container types whose child offset childrenOffset knows. mutateMp4 picks a box from the flat
 * list built by collect. It then removes, copies or swaps a child, mutates the box's payload
 * bytes, or rewrites one 32-bit number. When the payload of the first top-level media-data box
 * moves, shiftChunkOffsets moves every stco entry by the same distance. serialise writes each box
 * with an 8-byte header, so 16-byte and size-0 headers come out as plain 32-bit sizes.
 */
#include "fuzz/support/Mp4Mutator.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FuzzSupport.h"

namespace fuzzing {

namespace {

// container is true only when the payload parsed completely as child boxes; serialise then writes
// head followed by the children.
struct Box {
    std::string type;
    std::string head;  // the payload before the children (all of it for a leaf)
    std::vector<Box> children;
    bool container = false;
};

// Bytes before the children of the boxes that hold boxes; other boxes are leaves.
int childrenOffset(std::string_view type) {
    // Containers whose payload holds only boxes.
    static constexpr std::string_view kPlain[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf",
                                                  "edts", "udta", "mvex", "moof", "traf", "mfra"};
    if (std::find(std::begin(kPlain), std::end(kPlain), type) != std::end(kPlain)) return 0;
    if (type == "meta") return 4;          // version and flags
    if (type == "stsd" || type == "dref") return 8;  // version, flags and entry count
    if (type == "mp4a") return 28;         // the audio sample entry's fields
    // -1 marks a leaf, whose whole payload stays in head.
    return -1;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void put32(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = char(v >> 24);
    s[at + 1] = char(v >> 16);
    s[at + 2] = char(v >> 8);
    s[at + 3] = char(v);
}

// A size of 1 reads a 64-bit size from the next 8 bytes, and a size of 0 runs to the end of the
// range. Any box that is cut short, or whose size is smaller than its header or larger than the
// rest of the range, makes the whole call return false. For example, size 0x10 with type "free"
// gives a 16-byte box with 8 payload bytes.
bool parse(const std::uint8_t* data, std::size_t size, std::vector<Box>& out, int depth) {
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 8) return false;
        std::uint64_t length = be32(data + at);
        std::size_t header = 8;
        if (length == 1) {
            if (size - at < 16) return false;
            length = (std::uint64_t(be32(data + at + 8)) << 32) | be32(data + at + 12);
            header = 16;
        } else if (length == 0) {
            length = size - at;
        }
        if (length < header || length > size - at) return false;
        Box box;
        box.type.assign(reinterpret_cast<const char*>(data + at + 4), 4);
        const std::uint8_t* payload = data + at + header;
        const std::size_t payloadSize = std::size_t(length) - header;
        // Below 12 levels every box is kept as a leaf, which bounds the recursion.
        const int offset = depth < 12 ? childrenOffset(box.type) : -1;
        if (offset >= 0 && std::size_t(offset) <= payloadSize &&
            parse(payload + offset, payloadSize - std::size_t(offset), box.children, depth + 1)) {
            box.container = true;
            box.head.assign(reinterpret_cast<const char*>(payload), std::size_t(offset));
        } else {
            // A failed child parse may already have added boxes, so they are cleared and the raw
            // payload is kept instead.
            box.children.clear();
            box.head.assign(reinterpret_cast<const char*>(payload), payloadSize);
        }
        out.push_back(std::move(box));
        at += std::size_t(length);
    }
    return true;
}

// Writes a size placeholder and fills it in once the box and all of its children are written; a
// leaf "free" box with an 8-byte head gets size 16.
void serialise(const std::vector<Box>& boxes, std::string& out) {
    for (const Box& box : boxes) {
        const std::size_t start = out.size();
        out.append(4, '\0');
        out += box.type;
        out += box.head;
        serialise(box.children, out);
        put32(out, start, std::uint32_t(out.size() - start));
    }
}

// Lists boxes in preorder. The pointers stay valid only until some children vector changes.
void collect(std::vector<Box>& boxes, std::vector<Box*>& out) {
    for (Box& b : boxes) {
        out.push_back(&b);
        collect(b.children, out);
    }
}

// Offset of the first top-level media-data box's payload in a file as it stands.
std::size_t mediaOffsetIn(const std::uint8_t* data, std::size_t size) {
    // at only advances by a length already checked to fit, so size - at never wraps around. An
    // mdat box is recognised before its size is checked; any other box with a bad size gives 0.
    for (std::size_t at = 0; size - at >= 8;) {
        std::uint64_t length = be32(data + at);
        std::size_t header = 8;
        if (length == 1 && size - at >= 16) {
            length = (std::uint64_t(be32(data + at + 8)) << 32) | be32(data + at + 12);
            header = 16;
        } else if (length == 0) {
            length = size - at;
        }
        if (std::memcmp(data + at + 4, "mdat", 4) == 0) return at + header;
        if (length < header || length > size - at) return 0;
        at += std::size_t(length);
    }
    return 0;
}

// Offset of the first media-data box's payload once the boxes are written; 0 when there is none.
std::size_t mediaOffset(const std::vector<Box>& top) {
    // Adds up the written sizes of the top-level boxes before the first mdat, plus the 8-byte
    // header serialise always writes. A 24-byte ftyp followed by mdat gives 32.
    std::size_t at = 0;
    for (const Box& b : top) {
        if (b.type == "mdat") return at + 8;
        std::string s;
        serialise({b}, s);
        at += s.size();
    }
    return 0;
}

// Moves every 32-bit chunk offset by `delta`, as a tool that moves the media data does.
void shiftChunkOffsets(std::vector<Box*>& all, std::int64_t delta) {
    // Each stco holds version and flags, a 4-byte count, then 32-bit offsets. Offsets that do not
    // fit in head are left unchanged, and each sum wraps to 32 bits.
    for (Box* b : all) {
        if (b->type != "stco" || b->head.size() < 8) continue;
        const auto* p = reinterpret_cast<const std::uint8_t*>(b->head.data());
        const std::uint32_t count = be32(p + 4);
        for (std::size_t i = 0; i < count && 8 + 4 * i + 4 <= b->head.size(); ++i) {
            const auto v = std::int64_t(be32(p + 8 + 4 * i)) + delta;
            put32(b->head, 8 + 4 * i, std::uint32_t(v));
        }
    }
}

// The increment, decrement and doubling wrap in 32 bits, so 0xFFFFFFFF plus one gives 0. Doubling
// adds 1 for zero so that the value still changes.
std::uint32_t interesting(std::mt19937& rng, std::uint32_t old) {
    static const std::uint32_t kValues[] = {0,    1,     2,     3,     7,     8,     9,          1024,  2048,
                                            8000, 44100, 48000, 96000, 192000, 0x7FFF, 0xFFFF, 0x10000,
                                            0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    switch (rng() % 4) {
        case 0: return old + 1;
        case 1: return old - 1;
        case 2: return old * 2 + (old == 0);
        default: return kValues[rng() % std::size(kValues)];
    }
}

}  // namespace

std::size_t mutateMp4(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Box> top;
    if (rng() % 8 == 0 || !parse(data, size, top, 0) || top.empty()) return LLVMFuzzerMutate(data, size, maxSize);
    // Measured on the original bytes, so the offset can be compared with the offset after the
    // edit.
    const std::size_t mediaBefore = mediaOffsetIn(data, size);

    std::vector<Box*> all;
    collect(top, all);
    // Every box at every depth is equally likely to be picked.
    Box& box = *all[rng() % all.size()];
    const unsigned choice = rng() % 8;
    // Choices 0 to 2 make a structural edit only in a container that has children. Otherwise these
    // choices fall to the payload branch below, since they are also under 5.
    if (box.container && !box.children.empty() && choice < 3) {
        auto& kids = box.children;
        const std::size_t i = rng() % kids.size();
        if (choice == 0) {
            kids.erase(kids.begin() + std::ptrdiff_t(i));
        } else if (choice == 1) {
            Box copy = kids[i];
            kids.insert(kids.begin() + std::ptrdiff_t(rng() % (kids.size() + 1)), std::move(copy));
        } else {
            // The two indices may be the same, and then nothing changes.
            std::swap(kids[i], kids[rng() % kids.size()]);
        }
    } else if (box.type == "mdat" || box.head.size() < 4 || choice < 5) {
        if (box.type == "mdat" && box.head.size() > 4096) {
            // Media data: a few bytes changed in place, so the chunk offsets keep pointing at packets.
            for (int n = 0; n < 4; ++n) box.head[rng() % box.head.size()] = char(rng());
        } else {
            std::vector<std::uint8_t> bytes(box.head.begin(), box.head.end());
            bytes.resize(bytes.size() + 64);
            // The head may grow by up to 64 bytes and is cut to the returned size. For a
            // container, the head holds only the bytes before its children, so the children keep
            // their structure.
            bytes.resize(LLVMFuzzerMutate(bytes.data(), box.head.size(), bytes.size()));
            box.head.assign(bytes.begin(), bytes.end());
        }
    } else {
        // A big-endian number of the box (table entries, counts, rates, durations) set anew.
        const std::size_t at = (rng() % (box.head.size() / 4)) * 4;
        const auto* p = reinterpret_cast<const std::uint8_t*>(box.head.data());
        put32(box.head, at, interesting(rng, be32(p + at)));
    }

    if (mediaBefore) {
        // Edits to a children vector can move boxes, so the list is collected again before it is
        // used.
        all.clear();
        collect(top, all);
        // Compares the written tree with the original. If a moov before the media grows by 16
        // bytes, the delta is 16, and every stco entry is raised by 16.
        const std::size_t mediaAfter = mediaOffset(top);
        if (mediaAfter && mediaAfter != mediaBefore) {
            shiftChunkOffsets(all, std::int64_t(mediaAfter) - std::int64_t(mediaBefore));
        }
    }
    std::string out;
    serialise(top, out);
    // A result larger than maxSize is dropped, and the original bytes are mutated instead.
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

}  // namespace fuzzing

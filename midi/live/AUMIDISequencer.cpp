// The sequencer's control side: construction, loading, transport commands, channel control
// and queries. The render cycle is in AUMIDISequencerRender.cpp.
#include "midi/live/AUMIDISequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "common/NumberText.h"
#include "midi/live/AUMIDISequencerMaterial.h"
#include "midi/live/MIDIPhraseArranger.h"
#include "midi/sequence/MIDISequence16.h"
#include "midi/model/SampleTimeMath.h"
#include "platform/foundation/FileManager.h"

// Every buffer the render side fills is allocated here at its fixed capacity: the list of messages
// queued from callbacks, the byte pool, and the two arrays of render-event pointers.
// emptySequence_ is what sequence queries return while nothing is loaded.
AUMIDISequencer::AUMIDISequencer()
    : arranger(std::make_shared<MIDIPhraseArranger>()),
      emptySequence_(MIDISequence::make<MIDISequence16>()),
      local_(std::make_unique<PendingMessage[]>(kLocalCapacity)),
      pool_(std::make_unique<std::uint8_t[]>(kPoolBytes)),
      records_(std::make_unique<AURenderEvent*[]>(kChainCapacity)),
      merged_(std::make_unique<AURenderEvent*[]>(kChainCapacity)) {
    // Capacity is reserved ahead so that collecting special events and keeping materials seldom
    // reallocates.
    specialEvents_.reserve(kSpecialCapacity);
    materials_.reserve(8);
    // Runs last, once every member above exists.
    publish();
}

AUMIDISequencer::~AUMIDISequencer() {
    // Chains die with their owner: the pool goes with the object; nothing is freed per record.
    lastResult_ = nullptr;
}

// ---- Control-side plumbing ------------------------------------------------------------------

bool AUMIDISequencer::refusedInCallback(const char* call) {
    // Outside a callback this returns false and the caller goes on. Inside one, the text is
    // formatted into a stack buffer rather than a heap string. format_to_n stops writing at 160
    // characters but reports the full length, so the view is cut to the buffer: a 190-character
    // message prints its first 160.
    if (!inCallback()) return false;
    char buffer[160];
    const auto result = fmt::format_to_n(buffer, sizeof buffer,
                                         "AUMIDISequencer::ERROR: {}() cannot be called from the sequencer's callbacks; "
                                         "the call is ignored.",
                                         call);
    realtimeprint(std::string_view(buffer, std::min(result.size, sizeof buffer)));
    return true;
}

void AUMIDISequencer::syncView() {
    // The control side's bookkeeping is never touched from a callback on the render thread.
    if (inCallback()) return;
    Transport seen;
    std::uint64_t consumed = 0;
    std::uint64_t commands = 0;
    Holding held;
    AUMIDISequencerDelegate* delegate = nullptr;
    std::uint64_t callbackMoves = 0;
    std::uint64_t callbackMoveAfter = 0;
    std::uint8_t callbackChannel = 0;
    // Reads the published snapshot like a sequence lock. An odd sequence means a write is under
    // way, so it retries. The fields are read relaxed, and the acquire fence keeps those reads
    // before the second sequence load. A changed sequence discards the torn copy and loops.
    for (;;) {
        const std::uint64_t before = published_.sequence.load(std::memory_order_acquire);
        if (before & 1U) continue;
        consumed = published_.consumed.load(std::memory_order_relaxed);
        commands = published_.commands.load(std::memory_order_relaxed);
        // The slot order fixes which Transport field each index holds, from currentEventIndex at 0
        // to loopCount at 8.
        std::int64_t f[Published::kFieldCount];
        for (std::size_t i = 0; i < Published::kFieldCount; ++i) f[i] = published_.fields[i].load(std::memory_order_relaxed);
        seen.currentEventIndex = f[0];
        seen.sequencerStartTime = f[1];
        seen.sequencerPosition = f[2];
        seen.sequencerPositionV = f[3];
        seen.currentSampleTime = f[4];
        seen.currentFrames = f[5];
        seen.pausedSampletime = f[6];
        seen.suspendTime = f[7];
        seen.loopCount = f[8];
        seen.stopped = published_.stopped.load(std::memory_order_relaxed);
        seen.seeking = published_.seeking.load(std::memory_order_relaxed);
        seen.isLoadPending = published_.isLoadPending.load(std::memory_order_relaxed);
        held.current = published_.current.load(std::memory_order_relaxed);
        held.pending = published_.pending.load(std::memory_order_relaxed);
        held.currentChannel = published_.currentChannel.load(std::memory_order_relaxed);
        held.pendingChannel = published_.pendingChannel.load(std::memory_order_relaxed);
        delegate = published_.delegate.load(std::memory_order_relaxed);
        callbackMoves = published_.callbackMoves.load(std::memory_order_relaxed);
        callbackMoveAfter = published_.callbackMoveAfter.load(std::memory_order_relaxed);
        callbackChannel = published_.callbackChannel.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (published_.sequence.load(std::memory_order_relaxed) == before) break;
    }
    // Always taken, even when the view is not replaced, because collectMaterials compares it with
    // each material's lastCommand.
    seenCommands_ = commands;
    // A channel move made from a callback after the render side had taken this side's last
    // channel setting is the current channel (what later single-channel loads move to).
    if (callbackMoves != seenCallbackMoves_) {
        seenCallbackMoves_ = callbackMoves;
        if (callbackMoveAfter >= channelCommandSent_) currentChannel_ = callbackChannel;
    }
    seenCurrent_ = held.current;
    seenPending_ = held.pending;
    // While commands of ours are on their way the view already shows their outcome; once the
    // render side has taken them all, what it published is the truth.
    if (consumed == sent_) {
        view_ = seen;
        viewHeld_ = held;
        // Only once everything is consumed are delegates dropped. The one the render side names is
        // kept, and so is delegate_. A delegate still riding in a queued command therefore stays
        // alive.
        std::erase_if(delegates_, [&](const std::shared_ptr<AUMIDISequencerDelegate>& d) {
            return d.get() != delegate && d != delegate_;
        });
    }
    collectMaterials();
}

void AUMIDISequencer::collectMaterials() {
    // Materials the view holds as playing or waiting are kept untouched. Every other one first
    // gives up its events, and is erased only under the condition below.
    std::erase_if(materials_, [&](std::unique_ptr<Material>& m) {
        const Material* const p = m.get();
        if (p == viewHeld_.current || p == viewHeld_.pending) return false;
        // Neither plays nor waits once every command sent so far is taken. Not claimed yet: the
        // render side never will play it (the command that supersedes it is queued already), so
        // its events and sequence go now; the object itself stays while commands name it.
        m->releaseUnclaimed();
        // Gone for good once the render side has taken every command naming it and, after that,
        // published that it holds it no more.
        return seenCommands_ >= m->lastCommand && p != seenCurrent_ && p != seenPending_;
    });
}

// On a full queue the drop is counted and nothing else changes. messageSerial_ and sent_ rise only
// on success. Setting seeking marks that a message is in flight; the published value replaces it
// once consumed reaches sent_.
bool AUMIDISequencer::pushMessage(const Message& message) {
    if (!messages_.push(message)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        debugprint("AUMIDISequencer::WARNING: The queue of messages is full; the message is dropped.");
        return false;
    }
    ++messageSerial_;
    ++sent_;
    view_.seeking = true;
    return true;
}

// Refusing here, after the callers' own checks, keeps the render thread from writing the control
// side's counters.
bool AUMIDISequencer::pushCommand(const Command& command) {
    if (inCallback()) {
        // Every caller that may run there is refused or takes another path first.
        realtimeprint("AUMIDISequencer::ERROR: A command sent from the sequencer's callbacks is ignored.");
        return false;
    }
    if (!commands_.push(command)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        debugprint("AUMIDISequencer::ERROR: The render cycle takes no more commands; the command is dropped.");
        return false;
    }
    // lastCommand is stamped with this command's number. collectMaterials erases the material only
    // when seenCommands_ reaches it.
    ++sent_;
    ++commandsSent_;
    if (command.material) command.material->lastCommand = commandsSent_;
    // The view shows the command's outcome at once, through the same apply and applyToMaterials
    // steps the state goes through.
    applyToView(command);
    // A load may have superseded an earlier one the render side has not taken: free it now.
    if (command.op == Op::Load || command.op == Op::Pending || command.op == Op::Reset) collectMaterials();
    return true;
}

void AUMIDISequencer::applyToView(const Command& command) {
    apply(view_, viewHeld_.current, command);
    applyToMaterials(viewHeld_, command);
}

// Syncs first, so the material returned matches view_ and viewHeld_.
const AUMIDISequencer::Material* AUMIDISequencer::viewMaterial() {
    syncView();
    return viewHeld_.current;
}

// From a callback, the message goes into local_ with no queue or counters touched. Once
// kLocalCapacity entries are there, more are counted as dropped. Only up to kMaxMessageBytes are
// copied, while event.length keeps the length it was given.
void AUMIDISequencer::queueMessage(const AUMIDIEvent& event, const std::uint8_t* bytes) {
    if (inCallback()) {
        // From a callback on the render thread: straight into the render side's own list, sent
        // with the next cycle.
        if (localCount_ >= kLocalCapacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        PendingMessage& m = local_[localCount_++];
        m.event = event;
        std::memcpy(m.bytes, bytes, std::min<std::size_t>(event.length, kMaxMessageBytes));
        return;
    }
    Message message;
    // The serial is the number of messages pushed before this one: the first message carries 0,
    // because pushMessage increments afterwards.
    message.serial = messageSerial_;
    message.event = event;
    const std::size_t count = std::min<std::size_t>(event.length, kMaxMessageBytes);
    std::memcpy(message.bytes, bytes, count);
    // Syncs before pushing so that sent_ and the view are current when the message is counted.
    syncView();
    pushMessage(message);
}

// ---- Playback state, shared by both sides ---------------------------------------------------

void AUMIDISequencer::seek(Transport& state, const Material* material, double value) {
    // NaN becomes 0 and the value is clamped to the range 0 to 1 before scaling. For example, 0.25
    // of a 48000-sample duration gives a position of 12000. With no material the duration is 0, so
    // the position is 0.
    state.seeking = true;
    if (std::isnan(value)) value = 0.0;
    value = std::clamp(value, 0.0, 1.0);
    const std::int64_t duration = material ? material->duration() : 0;
    state.sequencerPositionV = sample_time::truncToI64(value * static_cast<double>(duration));
    // A released material is passed over on its way out (a later load replaces it and resets
    // the position): its events are gone.
    if (material && material->readable()) {
        // If no event lies at or after the position, the event index is left as it was.
        const auto index = material->firstAtOrAfter(state.sequencerPositionV);
        if (index) state.currentEventIndex = *index;
    }
}

// Zeroes the position and clock fields. The loop count survives only when asked. Seek marks
// seeking, and the index is forced back to 0 afterwards, whatever seek found.
void AUMIDISequencer::rewind(Transport& state, const Material* material, bool keepLoopCount) {
    state.currentEventIndex = 0;
    state.sequencerPosition = 0;
    state.sequencerPositionV = 0;
    state.currentSampleTime = 0;
    state.pausedSampletime = 0;
    state.suspendTime = 0;
    if (!keepLoopCount) state.loopCount = 0;
    seek(state, material, 0.0);
    state.currentEventIndex = 0;
}

void AUMIDISequencer::apply(Transport& state, const Material* material, const Command& command) {
    switch (command.op) {
    // Start rewinds, then takes the given time as both the current time and the start. It stays
    // stopped when there is nothing to play.
    case Op::Start:
        rewind(state, material, false);
        state.currentSampleTime = command.value;
        state.sequencerStartTime = command.value;
        state.stopped = material == nullptr || material->empty();
        break;
    case Op::Stop:
        rewind(state, material, false);
        state.stopped = true;
        break;
    case Op::Pause:
        // Pause only notes the time it happened and stops.
        state.pausedSampletime = state.currentSampleTime;
        state.stopped = true;
        break;
    case Op::Continue:
        // Continue shifts the start by the paused span, with saturating math. For example, a start
        // of 1000, paused at 5000, resumed at 8000, gives a start of 4000.
        state.sequencerStartTime = sample_time::addSaturated(
            state.sequencerStartTime, sample_time::subSaturated(state.currentSampleTime, state.pausedSampletime));
        state.stopped = false;
        break;
    case Op::Seek: seek(state, material, command.position); break;
    // An index outside the material, or a material that is not readable, leaves the position
    // unchanged but still marks seeking.
    case Op::SeekEvent:
        state.seeking = true;
        if (material && material->readable() && command.value >= 0 &&
            command.value < static_cast<std::int64_t>(material->size())) {
            state.currentEventIndex = command.value;
            state.sequencerPositionV = material->timeAt(static_cast<std::size_t>(command.value));
        }
        break;
    // The sample position is taken unchecked. The index is taken only if it falls within the
    // material, and readability is not checked here.
    case Op::Position:
        state.seeking = true;
        state.sequencerPositionV = command.samples;
        if (material && command.value >= 0 && command.value < static_cast<std::int64_t>(material->size())) {
            state.currentEventIndex = command.value;
        }
        break;
    case Op::Load:
        // A load restarts the position at the first event and clears any pending load.
        state.currentEventIndex = 0;
        state.sequencerPosition = 0;
        state.sequencerPositionV = 0;
        state.isLoadPending = false;
        // The notes of the material it replaces end: their note-offs are not in the new one.
        state.seeking = true;
        break;
    // A null material cancels the waiting load. loadMIDIFile sends this when its file is missing.
    case Op::Pending: state.isLoadPending = command.material != nullptr; break;
    case Op::Channel: break;
    case Op::Delegate: break;
    // Everything goes back to defaults except the clock fields and seeking, which carry over from
    // before the reset.
    case Op::Reset: {
        const Transport kept = state;
        state = Transport{};
        state.seeking = kept.seeking;
        state.currentSampleTime = kept.currentSampleTime;
        state.currentFrames = kept.currentFrames;
        state.pausedSampletime = kept.pausedSampletime;
        state.suspendTime = kept.suspendTime;
        break;
    }
    }
}

void AUMIDISequencer::applyToMaterials(Holding& held, const Command& command) {
    switch (command.op) {
    case Op::Load:
        // A forced load replaces the whole holding, so a load that was waiting is dropped along
        // with the channel moves.
        held = Holding{};
        held.current = command.material;
        break;
    case Op::Pending:
        held.pending = command.material;
        // -1 marks that no channel move applies to the waiting material.
        held.pendingChannel = -1;
        break;
    case Op::Channel:
        // What plays takes the move; what waits only when its load would move it too.
        if (held.current) held.currentChannel = static_cast<std::int8_t>(command.value);
        if (held.pending && held.pending->singleChannel) held.pendingChannel = static_cast<std::int8_t>(command.value);
        break;
    case Op::Reset: held = Holding{}; break;
    default: break;
    }
}

// ---- State, construction and loading --------------------------------------------------------

void AUMIDISequencer::reset() {
    // Refused inside callbacks. It clears the monitor and this side's settings, then queues a
    // Reset. channelCommandSent_ is stamped as for a channel move, since a reset also sets the
    // channel back to 0.
    if (refusedInCallback("reset")) return;
    AUMIDIMonitor::reset();
    isMultiChannel = true;
    isLooping.store(false);
    currentFile_.reset();
    currentChannel_ = 0;
    tempoFactor_.store(1.0);
    channelMask_.store(0xFFFF);
    syncView();
    Command command;
    command.op = Op::Reset;
    // Messages queued so far go with the reset.
    command.samples = static_cast<std::int64_t>(messageSerial_);
    if (pushCommand(command)) channelCommandSent_ = commandsSent_;
}

// Only later loads and the seconds conversions use the new rate; material already loaded keeps its
// sample times.
void AUMIDISequencer::setSamplerate(double samplerate) { samplerate_ = samplerate; }

AUMIDISequencer::EventList AUMIDISequencer::getEventList() {
    const Material* m = viewMaterial();
    // The records come with the current channel move applied.
    return m ? m->records(viewHeld_.currentChannel) : EventList{};
}

std::shared_ptr<AUMIDIEventEx> AUMIDISequencer::getCurrentEvent() {
    const Material* m = viewMaterial();
    const std::int64_t index = view_.currentEventIndex;
    // The index comes from the view, which is synced, and is checked against the material's size.
    if (!m || index < 0 || index >= static_cast<std::int64_t>(m->size())) return nullptr;
    return m->records(viewHeld_.currentChannel)[static_cast<std::size_t>(index)];
}

std::int64_t AUMIDISequencer::getCurrentEventIndex() {
    syncView();
    return view_.currentEventIndex;
}

// True only while no file URL is kept. Loading a sequence or the arranger does not set one.
bool AUMIDISequencer::isEmpty() { return !currentFile_.has_value(); }

std::shared_ptr<MIDISequence16> AUMIDISequencer::loadedSequence() {
    const Material* m = viewMaterial();
    // Unlike getSequence, this never builds the tree.
    return m && m->source && m->source->sequence ? m->source->sequence : emptySequence_;
}

std::shared_ptr<MIDISequence16> AUMIDISequencer::getSequence() {
    const Material* m = viewMaterial();
    if (!m || !m->source || !m->source->sequence) return emptySequence_;
    // The load read the platform sequence without building its tree; a caller that asks for the
    // sequence gets it whole. The walk repeats the load's, whose lines are already printed.
    if (!m->source->treeBuilt) {
        // Marked before the walk, so the tree is built once per source.
        m->source->treeBuilt = true;
        const QuietLines quiet;
        m->source->sequence->musicSequenceToSequenceNode();
    }
    return m->source->sequence;
}

// Imports the playback events at the current sample rate and cable. In single-channel mode the
// statuses are moved to currentChannel_ before sealing, and sealing comes last.
std::unique_ptr<AUMIDISequencer::Material> AUMIDISequencer::fromSequence(std::shared_ptr<MIDISequence16> sequence) {
    auto material = std::make_unique<Material>();
    material->events = sequence->importForPlayback(samplerate_, cable_);
    material->source = std::make_shared<Material::Source>();
    material->source->sequence = std::move(sequence);
    if (!isMultiChannel) moveToChannel(*material, currentChannel_);
    material->seal();
    return material;
}

std::unique_ptr<AUMIDISequencer::Material> AUMIDISequencer::readFile(const URL& url) {
    auto sequence = MIDISequence::make<MIDISequence16>();
    sequence->loadFromFile(url);
    // A file the platform could not read leaves an empty sequence in the model; the load's
    // own status tells it from an empty file.
    if (sequence->getLoadStatus() != noErr) return nullptr;
    return fromSequence(std::move(sequence));
}

bool AUMIDISequencer::loadMIDIFile(const URL& url, bool force) {
    // Playback stops before the file is even checked: a missing or unreadable file still leaves
    // the sequencer stopped. skippedEvents_ stays 0 unless the swap succeeds.
    if (refusedInCallback("loadMIDIFile")) return false;
    skippedEvents_ = 0;
    stopControl();
    tempoFactor_.store(1.0);
    currentFile_ = url;
    const std::string path = url.path();
    if (!FileManager::defaultManager()->fileExists(path)) {
        debugprint("AUMIDISequencer::ERROR: The given MIDI file (" + path + " does not exist.");
        currentFile_.reset();
        // A load waiting for the loop restart has lost its file: it is dropped.
        syncView();
        // Either the predicted or the published state may hold a waiting load. Both are checked,
        // so a load queued but not yet taken is cancelled too.
        if (viewHeld_.pending || view_.isLoadPending) {
            Command command;
            command.op = Op::Pending;
            command.material = nullptr;
            pushCommand(command);
            view_.isLoadPending = false;
        }
        return false;
    }
    debugprint("AUMIDISequencer: The following MIDI file will be loaded and parsed: " + path);
    auto material = readFile(url);
    if (!material) {
        debugprint("AUMIDISequencer::ERROR: The MIDI file (" + path +
                   ") could not be read; the previous MIDI data stay loaded.");
        return false;
    }
    const std::size_t skipped = material->events.skipped();
    if (skipped > 0) {
        debugprint(fmt::format("AUMIDISequencer::WARNING: The MIDI file ({}) is loaded without {} of its events, "
                               "which cannot be played (the lines above say why).",
                               path, skipped));
    }
    if (!swapIn(std::move(material), force)) return false;
    skippedEvents_ = skipped;
    return true;
}

// force swaps the material in now, through Load. Otherwise it waits as Pending. The material is
// owned by materials_ before the command names it, and removed again if the command cannot be
// queued.
bool AUMIDISequencer::swapIn(std::unique_ptr<Material> material, bool force) {
    syncView();
    Command command;
    command.op = force ? Op::Load : Op::Pending;
    command.material = material.get();
    materials_.push_back(std::move(material));
    if (!pushCommand(command)) {
        materials_.pop_back();
        return false;
    }
    if (force) {
        // The delegate hears only about loads that take effect at once.
        if (auto delegate = delegate_) delegate->onSequencerLoad();
    }
    return true;
}

// Beats are sample times divided by samplesPerBeat: 24000 samples at 12000 samples per beat is
// beat 2.
std::unique_ptr<AUMIDISequencer::Material> AUMIDISequencer::fromRecords(const std::vector<AUMIDIEvent>& records,
                                                                       double samplesPerBeat,
                                                                       std::shared_ptr<MIDISequence16> sequence) {
    auto material = std::make_unique<Material>();
    for (const AUMIDIEvent& record : records) {
        PlaybackList::Event event;
        event.time = record.eventSampleTime;
        event.beats = static_cast<double>(record.eventSampleTime) / samplesPerBeat;
        event.type = record.eventType;
        event.reserved = record.reserved;
        // Records stand alone: their bytes are the three inline ones, and a longer length is
        // cut to them.
        event.length = std::min<std::uint16_t>(record.length, 3);
        event.cable = cable_;
        std::copy_n(record.data, 3, event.data);
        material->events.appendSlot(event);
    }
    // Playback walks the events in time order; keep equal times in the order given.
    material->events.sortByTime();
    // Runs after sorting, once no more events are appended.
    material->events.shrink();
    material->source = std::make_shared<Material::Source>();
    material->source->sequence = std::move(sequence);
    // The arranger's sequence needs no platform walk later, so getSequence leaves it as it is.
    material->source->treeBuilt = true;
    if (!isMultiChannel) moveToChannel(*material, currentChannel_);
    material->seal();
    return material;
}

bool AUMIDISequencer::loadArranger(bool force) {
    if (refusedInCallback("loadArranger")) return false;
    // A local copy keeps the arranger alive for the whole call.
    auto source = arranger;
    if (!source) {
        debugprint("AUMIDISequencer::ERROR: There is no phrase arranger; the previous MIDI data stay loaded.");
        return false;
    }
    source->loadTrack(0, URL::fileURL(""));
    source->loadTrack(1, URL::fileURL(""));
    const std::vector<AUMIDIEvent> records = source->phraseEventsToAUMIDIEvents();
    if (records.empty()) {
        debugprint("AUMIDISequencer::ERROR: The phrase arranger holds no events; the previous MIDI data stay loaded.");
        return false;
    }
    auto material = fromRecords(records, MIDIPhraseArranger::samplesPerBeat, source->sequenceOfLastMix());
    // Only a forced load stops playback. A pending load leaves the current material playing until
    // it is swapped in.
    if (force) {
        stopControl();
        tempoFactor_.store(1.0);
    }
    debugprint(fmt::format("AUMIDISequencer: The phrase arranger's {} events will be played.", records.size()));
    return swapIn(std::move(material), force);
}

// Always loads at once, as Load, without stopping the transport first.
void AUMIDISequencer::loadSequence(MusicSequence musicSequence) {
    if (refusedInCallback("loadSequence")) return;
    skippedEvents_ = 0;
    auto sequence = MIDISequence::make<MIDISequence16>();
    sequence->setMusicSequence(musicSequence);
    sequence->diagnostics();
    auto material = fromSequence(sequence);
    // The platform sequence stays the caller's, who may dispose of it once this call returns:
    // the tree is read now, while it is there. The walk repeats the load's, whose lines are
    // already printed.
    {
        // QuietLines holds for this block only, so the skipped-event warning below still prints.
        const QuietLines quiet;
        sequence->musicSequenceToSequenceNode();
    }
    material->source->treeBuilt = true;
    const std::size_t skipped = material->events.skipped();
    if (skipped > 0) {
        debugprint(fmt::format("AUMIDISequencer::WARNING: The sequence is loaded without {} of its events, which "
                               "cannot be played (the lines above say why).",
                               skipped));
    }
    syncView();
    Command command;
    command.op = Op::Load;
    command.material = material.get();
    materials_.push_back(std::move(material));
    if (!pushCommand(command)) {
        materials_.pop_back();
        return;
    }
    // Set only after the command is queued; a failed push leaves the count at 0.
    skippedEvents_ = skipped;
    if (auto delegate = delegate_) delegate->onSequencerLoad();
}

AUMIDISequencer::EventList AUMIDISequencer::getTempoEvents() {
    auto sequence = loadedSequence();
    // A sequence with no tempo track gives an empty list.
    MusicTrack track = sequence->getTempoTrack();
    if (!track) return {};
    return sequence->getTempoEvents(track, samplerate_);
}

std::uint8_t AUMIDISequencer::getPatchForChannel(std::uint8_t channel) {
    return loadedSequence()->getPatchForChannel(channel);
}

void AUMIDISequencer::saveMIDIFile(const URL& url) { loadedSequence()->saveToFile(url); }

void AUMIDISequencer::dumpout() {
    debugprint("AUMIDISequencer: The following MIDI data is loaded and scheduled for playing: ");
    const Material* m = viewMaterial();
    if (!m) return;
    for (std::size_t i = 0; i < m->size(); ++i) {
        const PlaybackList::Event& e = m->events[i];
        // The statuses printed carry the current channel move; the stored events keep their own.
        debugprint(fmt::format(" - {} : ({}, {}, {})", e.time, Material::movedStatus(e.data[0], viewHeld_.currentChannel),
                               e.data[1], e.data[2]));
    }
}

void AUMIDISequencer::setDelegate(std::shared_ptr<AUMIDISequencerDelegate> delegate) {
    if (refusedInCallback("setDelegate")) return;
    // The render side already has (or is about to get) this very delegate.
    if (delegate == delegate_) return;
    syncView();
    Command command;
    command.op = Op::Delegate;
    command.delegate = delegate.get();
    if (!pushCommand(command)) return;  // the render side keeps the delegate it has
    // Kept alive until the render side has let go of it (once each, however often it is set).
    if (delegate && std::find(delegates_.begin(), delegates_.end(), delegate) == delegates_.end()) {
        delegates_.push_back(delegate);
    }
    delegate_ = std::move(delegate);
}

// ---- Messages and transport -----------------------------------------------------------------

void AUMIDISequencer::sendEvent(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    // Only channel-voice statuses with a zero low nibble pass, 0x80 through 0xE0, along with
    // channels 0 to 15. For example, status 0x90 with channel 3 becomes 0x93.
    if (channel > 15 || (status & 0x0F) != 0 || status < STATUS_NOTEOFF || status >= STATUS_SYSEX) {
        debugprint(fmt::format("AUMIDISequencer::ERROR: The message (status {}, channel {}) is invalid and not sent.",
                               status, channel));
        return;
    }
    AUMIDIEvent event{};
    event.eventType = AURenderEventType::MIDI;
    const std::uint8_t kind = status & 0xF0;
    // Program change and channel pressure carry one data byte; the others carry two.
    event.length = (kind == STATUS_PROGRAM || kind == STATUS_CPRESSURE) ? 2 : 3;
    event.cable = cable_;
    event.data[0] = static_cast<std::uint8_t>(status | channel);
    event.data[1] = data1;
    event.data[2] = data2;
    queueMessage(event, event.data);
}

void AUMIDISequencer::sendEvent(const std::vector<std::uint8_t>& data) {
    if (data.size() > kMaxMessageBytes) {
        debugprint(fmt::format("AUMIDISequencer::ERROR: System-exclusive data of {} bytes are longer than {} and not sent.",
                               data.size(), kMaxMessageBytes));
        return;
    }
    AUMIDIEvent event{};
    event.eventType = AURenderEventType::MIDISysEx;
    event.length = static_cast<std::uint16_t>(data.size());
    event.cable = 0;
    // The zero-filled buffer makes the three inline bytes defined even for data shorter than three
    // bytes.
    std::uint8_t bytes[kMaxMessageBytes]{};
    std::copy(data.begin(), data.end(), bytes);
    std::copy_n(bytes, 3, event.data);
    queueMessage(event, bytes);
}

void AUMIDISequencer::logSeek(double value) { debugprint("AUMIDISequencer::seek(" + numberText(value) + ")"); }

void AUMIDISequencer::stopControl() {
    debugprint("AUMIDISequencer::stop()");
    // Queues 80 messages before the Stop: for each of 16 channels, notes off, sounds off, two
    // controller resets and a program reset. Any that meet a full queue are dropped.
    allNotesOff();
    allSoundsOff();
    resetControllers();
    resetPrograms();
    logSeek(0.0);
    syncView();
    Command command;
    command.op = Op::Stop;
    pushCommand(command);
}

void AUMIDISequencer::start(AUEventSampleTime time) {
    if (refusedInCallback("start")) return;
    // Starting always stops first, so notes are silenced and the position rewinds before the new
    // start time.
    stopControl();
    debugprint(fmt::format("AUMIDISequencer::start() at {}", time));
    syncView();
    Command command;
    command.op = Op::Start;
    command.value = time;
    pushCommand(command);
    // view_.stopped is the prediction applyToView made for Start, so it is true when nothing is
    // loaded or the material is empty.
    if (view_.stopped) debugprint("AUMIDISequencer::ERROR: There is no MIDI data available for playing.");
}

void AUMIDISequencer::stop() {
    if (refusedInCallback("stop")) return;
    stopControl();
}

void AUMIDISequencer::pause() {
    if (refusedInCallback("pause")) return;
    debugprint("AUMIDISequencer::pause()");
    // Pause silences notes only. Controllers and programs stay for the continue.
    allNotesOff();
    syncView();
    Command command;
    command.op = Op::Pause;
    pushCommand(command);
}

void AUMIDISequencer::_continue() {
    if (refusedInCallback("continue")) return;
    debugprint("AUMIDISequencer::continue()");
    syncView();
    Command command;
    command.op = Op::Continue;
    pushCommand(command);
}

bool AUMIDISequencer::isPlaying() {
    syncView();
    return !view_.stopped;
}

void AUMIDISequencer::seekToPosition(double value) {
    if (refusedInCallback("seekToPosition")) return;
    logSeek(value);
    syncView();
    Command command;
    command.op = Op::Seek;
    command.position = value;
    pushCommand(command);
}

void AUMIDISequencer::seekToEvent(std::int64_t index) {
    if (refusedInCallback("seekToEvent")) return;
    syncView();
    Command command;
    command.op = Op::SeekEvent;
    command.value = index;
    pushCommand(command);
}

void AUMIDISequencer::setFilePosition(std::int64_t samples, std::int64_t eventIndex) {
    if (refusedInCallback("setFilePosition")) return;
    syncView();
    Command command;
    command.op = Op::Position;
    command.samples = samples;
    command.value = eventIndex;
    pushCommand(command);
}

void AUMIDISequencer::setTempoFactor(double value) {
    // NaN gives 1, and other values are held between 0.1 and 10. setRate follows the same rule.
    tempoFactor_.store(std::isnan(value) ? 1.0 : std::clamp(value, 0.1, 10.0));
}
double AUMIDISequencer::getTempoFactor() { return tempoFactor_.load(); }
void AUMIDISequencer::setRate(double value) { tempoRate_.store(std::isnan(value) ? 1.0 : std::clamp(value, 0.1, 10.0)); }
double AUMIDISequencer::getRate() { return tempoRate_.load(); }

// ---- Positions ------------------------------------------------------------------------------

std::int64_t AUMIDISequencer::getCurrentPositionInSamples() {
    syncView();
    return view_.sequencerPositionV;
}

std::int64_t AUMIDISequencer::getDurationInSamples() {
    const Material* m = viewMaterial();
    return m ? m->duration() : 0;
}

double AUMIDISequencer::getDurationInBeats() {
    const Material* m = viewMaterial();
    // The duration in beats is the beat of the last event.
    return m && !m->empty() ? m->events.back().beats : 0.0;
}

// Scales the beat duration by the progress fraction, not by any tempo map.
double AUMIDISequencer::getCurrentPositionInBeats() { return getProgress() * getDurationInBeats(); }

double AUMIDISequencer::getPositionInSeconds() {
    return static_cast<double>(getCurrentPositionInSamples()) / samplerate_;
}

double AUMIDISequencer::getDurationInSeconds() { return static_cast<double>(getDurationInSamples()) / samplerate_; }

double AUMIDISequencer::getCurrentTimeInSeconds() {
    syncView();
    // Measured against the view's clock, with a saturating subtraction.
    return static_cast<double>(sample_time::subSaturated(view_.currentSampleTime, view_.sequencerStartTime)) /
           samplerate_;
}

double AUMIDISequencer::getProgress() {
    // getDurationInSamples syncs the view, so the position read below is current. The negated test
    // also turns a NaN duration into 0, and the progress is capped at 1.
    const double duration = static_cast<double>(getDurationInSamples());
    if (!(duration > 0.0)) return 0.0;
    const double progress = static_cast<double>(view_.sequencerPositionV) / duration;
    return progress > 1.0 ? 1.0 : progress;
}

std::uint8_t AUMIDISequencer::getCurrentChannel() {
    syncView();
    return currentChannel_;
}

std::int64_t AUMIDISequencer::getLoopCount() {
    syncView();
    return view_.loopCount;
}

bool AUMIDISequencer::isSeeking() {
    syncView();
    return view_.seeking;
}

bool AUMIDISequencer::isLoadPending() {
    syncView();
    return view_.isLoadPending;
}

// ---- Channel control ------------------------------------------------------------------------

void AUMIDISequencer::sendControl(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (channel > 15) {
        debugprint(fmt::format("AUMIDISequencer::ERROR: The channel {} is invalid.", channel));
        return;
    }
    sendEvent(channel, status, data1, data2);
}

void AUMIDISequencer::allNotesOff(std::uint8_t channel) { sendControl(channel, STATUS_CONTROLLER, CONTROLLER_NOTES_OFF, 0); }
void AUMIDISequencer::allNotesOff() {
    // Sends one message per channel, so 16 queue slots for each of these calls.
    for (std::uint8_t c = 0; c < 16; ++c) allNotesOff(c);
}
void AUMIDISequencer::allSoundsOff(std::uint8_t channel) { sendControl(channel, STATUS_CONTROLLER, CONTROLLER_SOUNDS_OFF, 0); }
void AUMIDISequencer::allSoundsOff() {
    for (std::uint8_t c = 0; c < 16; ++c) allSoundsOff(c);
}
void AUMIDISequencer::resetProgram(std::uint8_t channel) { sendControl(channel, STATUS_PROGRAM, 0, 0); }
void AUMIDISequencer::resetPrograms() {
    for (std::uint8_t c = 0; c < 16; ++c) resetProgram(c);
}
// Resets all controllers and then releases the sustain pedal explicitly, as two messages per
// channel.
void AUMIDISequencer::resetControllers(std::uint8_t channel) {
    if (channel > 15) {
        debugprint(fmt::format("AUMIDISequencer::ERROR: The channel {} is invalid.", channel));
        return;
    }
    sendEvent(channel, STATUS_CONTROLLER, CONTROLLER_RESET_CONTROLLERS, 0);
    sendEvent(channel, STATUS_CONTROLLER, CONTROLLER_SUSTAIN, 0);
}
void AUMIDISequencer::resetControllers() {
    for (std::uint8_t c = 0; c < 16; ++c) resetControllers(c);
}

// Rewrites every channel-voice status to the given channel, keeping its kind. Status bytes outside
// 0x80 to 0xEF, such as SysEx and meta, are left alone. For example, 0x95 moved to channel 2
// becomes 0x92.
void AUMIDISequencer::moveToChannel(Material& material, std::uint8_t channel) {
    material.singleChannel = true;
    PlaybackList& events = material.events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::uint8_t status = events[i].data[0];
        if (status >= STATUS_NOTEOFF && status < STATUS_SYSEX) {
            events.setStatus(i, static_cast<std::uint8_t>((status & 0xF0) | channel));
        }
    }
}

void AUMIDISequencer::setChannel(std::uint8_t channel) {
    if (channel > 15) {
        debugprint("AUMIDISequencer::ERROR: The channel is invalid.");
        return;
    }
    // From a callback, the move is only noted, and syncView later adopts it if it came after this
    // side's last command.
    if (inCallback()) {
        // From a callback on the render thread: taken when the callback returns.
        callbackChannel_ = channel;
        return;
    }
    // Updated before the push, so the current channel changes even if the command is dropped.
    currentChannel_ = channel;
    // The render thread rewrites the status bytes as it sends the events (the loaded events are
    // shared with it and never change): the move reaches whatever plays when it takes the
    // command, a load it swapped in at a loop restart just before included.
    syncView();
    Command command;
    command.op = Op::Channel;
    command.value = channel;
    if (pushCommand(command)) channelCommandSent_ = commandsSent_;
}

void AUMIDISequencer::solo(std::uint8_t channel) {
    if (channel > 15) {
        debugprint(fmt::format("AUMIDISequencer::ERROR: The channel {} is invalid.", channel));
        return;
    }
    // Unmuting all first makes soloing a different channel undo the previous solo.
    unmuteAll();
    for (std::uint8_t c = 0; c < 16; ++c) {
        if (c != channel) mute(c);
    }
}

void AUMIDISequencer::mute(std::uint8_t channel) {
    if (channel > 15) {
        debugprint(fmt::format("AUMIDISequencer::ERROR: The channel {} is invalid.", channel));
        return;
    }
    // Clears the channel's bit and then ends its sounding notes.
    channelMask_.fetch_and(static_cast<std::uint16_t>(~(1U << channel)));
    allNotesOff(channel);
}

void AUMIDISequencer::unmute(std::uint8_t channel) {
    // An invalid channel is ignored without a message, unlike mute.
    if (channel > 15) return;
    channelMask_.fetch_or(static_cast<std::uint16_t>(1U << channel));
}

void AUMIDISequencer::unmuteAll() { channelMask_.store(0xFFFF); }

void AUMIDISequencer::muteAll() {
    channelMask_.store(0);
    allNotesOff();
}

// Lists the channels whose bit is set, in ascending order.
std::vector<std::uint8_t> AUMIDISequencer::getChannelFilter() const {
    std::vector<std::uint8_t> channels;
    const std::uint16_t mask = channelMask_.load();
    for (std::uint8_t c = 0; c < 16; ++c) {
        if (mask & (1U << c)) channels.push_back(c);
    }
    return channels;
}

std::vector<std::uint8_t> AUMIDISequencer::getStatusFilter() const {
    std::vector<std::uint8_t> kinds;
    const std::uint16_t mask = statusMask_.load();
    // Bit k stands for status kind k<<4: bit 9 gives 0x90.
    for (unsigned k = 0; k < 16; ++k) {
        if (mask & (1U << k)) kinds.push_back(static_cast<std::uint8_t>(k << 4));
    }
    return kinds;
}

void AUMIDISequencer::setStatusFilter(const std::vector<std::uint8_t>& kinds) {
    std::uint16_t mask = 0;
    // Only the high nibble counts, so 0x93 and 0x90 set the same bit 9.
    for (std::uint8_t kind : kinds) mask = static_cast<std::uint16_t>(mask | (1U << (kind >> 4)));
    statusMask_.store(mask);
}

AUMIDISequencer::EventList AUMIDISequencer::getSpecialEvents() {
    Special special;
    // Drains everything queued into specialEvents_. That list keeps growing across calls until
    // clearSpecialEvents.
    while (specials_.pop(special)) {
        auto event = std::make_shared<AUMIDIEventEx>(static_cast<AURenderEventType>(special.event.eventType),
                                                     special.bytes, special.count, special.event.eventSampleTime);
        auto header = event->event();
        header.length = special.event.length;
        header.cable = special.event.cable;
        event->setEvent(header);
        event->meta = special.meta;
        event->beats = special.beats;
        specialEvents_.push_back(std::move(event));
    }
    return specialEvents_;
}

void AUMIDISequencer::clearSpecialEvents() {
    // Drains first, so events still queued are cleared too rather than showing up in the next
    // call.
    getSpecialEvents();
    specialEvents_.clear();
}

std::int64_t AUMIDISequencer::getRunningNoteCount() const {
    // Read relaxed, as a count that may already be one render cycle old.
    return published_.runningNotes.load(std::memory_order_relaxed);
}

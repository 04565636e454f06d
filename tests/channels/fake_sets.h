/*
 * Gives the channel tests fakes of the four per-channel sets, all writing into one SetJournal that
 * the test reads afterwards. fakeSetFactories builds the factory table. Each factory adds the
 * context's device channel to the journal before it makes its fake. The repeat and logical-list
 * factories also hand the periodic set to the fakes they make. A periodic fake sits in
 * livePeriodic for as long as it exists, so the repeat and list fakes can count, through use,
 * every time they touch a periodic set that is already destroyed.
 */
#pragma once
// Stand-ins for the filter, periodic, repeat and logical-channel sets, recording how the channel
// base drives them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "hx/passthru/channels/channel_sets.h"

namespace hx::passthru::test {

// What the fakes were asked to do, plus switches that tests set to steer them. The lists and
// counters change under mutex, while passFirstDataByte is atomic so the filter fake can read it
// without locking.
struct SetJournal {
    std::mutex mutex;
    // One entry per factory call, in call order, including a periodic creation that returns
    // nullptr, so a test can count the sets built and the channel each was built for.
    std::vector<uint32_t> createdForDeviceChannel;
    int filterStopAll = 0;
    int periodicStopAll = 0;
    int repeatStopAll = 0;
    int listsDestroyed = 0;
    std::atomic<uint8_t> passFirstDataByte{0}; // the filter set queues frames whose first byte is this
    std::vector<uint32_t> repeatArgs;          // interval, condition, data sizes of message, mask and pattern
    // When true, the periodic factory returns nullptr, letting a test see how a channel copes with
    // a failed creation.
    bool failPeriodicCreation = false;
    // Periodic sets that exist, and how often a set used one that no longer did.
    std::set<const IPeriodicSet*> livePeriodic;
    int usedFreedPeriodic = 0;

    // Counts only a non-null periodic set that is no longer registered. A logical list made with a
    // null periodic pointer is never counted.
    void use(const IPeriodicSet* periodic) {
        std::lock_guard lock(mutex);
        if (periodic != nullptr && !livePeriodic.contains(periodic)) {
            ++usedFreedPeriodic;
        }
    }
};

class FakeFilterSet : public IFilterSet {
public:
    explicit FakeFilterSet(SetJournal& journal) : journal_(journal) {}
    uint32_t startFilter(uint32_t, const PASSTHRU_MSG*, const PASSTHRU_MSG*, const PASSTHRU_MSG*,
                         uint32_t* filterId) override {
        *filterId = 7;
        return STATUS_NOERROR;
    }
    uint32_t stopFilter(uint32_t filterId) override {
        return filterId == 7 ? STATUS_NOERROR : ERR_INVALID_FILTER_ID;
    }
    void stopAll() override {
        std::lock_guard lock(journal_.mutex);
        ++journal_.filterStopAll;
    }
    // No lock on the reader thread's path: only the channel's own locks may order it against the
    // application's calls.
    bool isMsgRequired(const PASSTHRU_MSG& msg, bool usePass, bool, bool) override {
        // Only the pass check can match, and the last two flags are ignored. With usePass false or
        // an empty frame nothing is queued; otherwise a frame is queued when its first byte equals
        // passFirstDataByte.
        return usePass && msg.DataSize > 0 && msg.DataBuffer[0] == journal_.passFirstDataByte;
    }

private:
    SetJournal& journal_;
};

class FakePeriodicSet : public IPeriodicSet {
public:
    explicit FakePeriodicSet(SetJournal& journal) : journal_(journal) {
        std::lock_guard lock(journal_.mutex);
        // The constructor registers and the destructor unregisters, so journal.use can tell a live
        // periodic set from a freed one.
        journal_.livePeriodic.insert(this);
    }
    ~FakePeriodicSet() override {
        std::lock_guard lock(journal_.mutex);
        journal_.livePeriodic.erase(this);
    }
    uint32_t start(const PASSTHRU_MSG*, uint32_t* msgId, uint32_t) override {
        *msgId = 1;
        return STATUS_NOERROR;
    }
    uint32_t start(const PASSTHRU_MSG*, uint32_t* msgId, uint32_t, uint32_t) override {
        *msgId = 1;
        return STATUS_NOERROR;
    }
    uint32_t stop(uint32_t) override { return STATUS_NOERROR; }
    uint32_t stop(uint32_t, uint32_t, uint32_t) override { return STATUS_NOERROR; }
    void stopAll() override {
        std::lock_guard lock(journal_.mutex);
        ++journal_.periodicStopAll;
    }

private:
    SetJournal& journal_;
};

// The repeat set and the logical-channel list use the periodic set they were made with, as the real
// ones do, also when they go.
class FakeRepeatSet : public IRepeatSet {
public:
    FakeRepeatSet(SetJournal& journal, IPeriodicSet& periodic) : journal_(journal), periodic_(&periodic) {}
    // Bumps usedFreedPeriodic if the channel destroyed the periodic set before this repeat set.
    ~FakeRepeatSet() override { journal_.use(periodic_); }
    uint32_t start(uint32_t intervalMs, uint32_t condition, const PASSTHRU_MSG* msg, const PASSTHRU_MSG* mask,
                   const PASSTHRU_MSG* pattern, uint32_t* repeatId) override {
        std::lock_guard lock(journal_.mutex);
        // Reads DataSize from msg, mask and pattern directly, so the channel must pass all three.
        // Tests compare repeatArgs against these five values.
        journal_.repeatArgs = {intervalMs, condition, msg->DataSize, mask->DataSize, pattern->DataSize};
        *repeatId = 1;
        return STATUS_NOERROR;
    }
    uint32_t query(uint32_t repeatId, uint32_t* status) override {
        *status = 1;
        // status is set to 1 even when the id is refused.
        return repeatId == 1 ? STATUS_NOERROR : ERR_INVALID_MSG_ID;
    }
    uint32_t stop(uint32_t repeatId) override { return repeatId == 1 ? STATUS_NOERROR : ERR_INVALID_MSG_ID; }
    uint32_t stopAll() override {
        // Checks the periodic set before counting, so a stopAll that comes after the periodic set
        // is gone is both counted and flagged.
        journal_.use(periodic_);
        std::lock_guard lock(journal_.mutex);
        ++journal_.repeatStopAll;
        return STATUS_NOERROR;
    }
    // An atomic counter, since this call takes no journal lock.
    void compareMsg(const PASSTHRU_MSG&) override { ++compared_; }

private:
    SetJournal& journal_;
    IPeriodicSet* periodic_;
    std::atomic<int> compared_{0};
};

class FakeLogicalList : public ILogicalChannelList {
public:
    // periodic may be null, and use ignores null.
    FakeLogicalList(SetJournal& journal, IPeriodicSet* periodic) : journal_(journal), periodic_(periodic) {}
    ~FakeLogicalList() override {
        journal_.use(periodic_);
        std::lock_guard lock(journal_.mutex);
        ++journal_.listsDestroyed;
    }
    uint32_t createRecord(const ISO15765_CHANNEL_DESCRIPTOR*, uint32_t, uint32_t channelId) override {
        // Holds at most 10 channel ids, so the 11th distinct create returns ERR_EXCEEDED_LIMIT. A
        // duplicate id is accepted but std::set keeps a single copy, so it takes no extra slot.
        if (held_.size() == 10) {
            return ERR_EXCEEDED_LIMIT;
        }
        held_.insert(channelId);
        return STATUS_NOERROR;
    }
    uint32_t removeRecord(uint32_t channelId) override {
        return held_.erase(channelId) == 1 ? STATUS_NOERROR : ERR_INVALID_CHANNEL_ID;
    }
    // Id 0 is never reported as held, which keeps it apart from the 0 that firstLogicalChannel
    // returns for an empty list.
    bool holds(uint32_t channelId) const override { return channelId != 0 && held_.contains(channelId); }
    // The lowest held id, because std::set keeps its ids in ascending order; for example, holding
    // {5, 2} gives 2.
    uint32_t firstLogicalChannel() const override { return held_.empty() ? 0 : *held_.begin(); }
    bool full() const override { return held_.size() == 10; }
    // Always succeeds; it only records whether the periodic set is still alive.
    uint32_t ioctl(uint32_t, void*, void*, uint32_t) override {
        journal_.use(periodic_);
        return STATUS_NOERROR;
    }

private:
    SetJournal& journal_;
    IPeriodicSet* periodic_;
    std::set<uint32_t> held_;
};

// Factories that make the fakes above and note the device channel they were made for.
inline ChannelSetFactories fakeSetFactories(SetJournal& journal) {
    // note and every factory capture journal by reference, so the journal must outlive the
    // returned factories and every set they make.
    const auto note = [&journal](const ChannelSetContext& context) {
        std::lock_guard lock(journal.mutex);
        journal.createdForDeviceChannel.push_back(context.deviceChannel);
    };
    ChannelSetFactories sets;
    sets.filters = [&journal, note](const ChannelSetContext& c) -> std::unique_ptr<IFilterSet> {
        note(c);
        return std::make_unique<FakeFilterSet>(journal);
    };
    sets.periodic = [&journal, note](const ChannelSetContext& c) -> std::unique_ptr<IPeriodicSet> {
        note(c);
        // Read without the mutex, so tests set it before the channel creates its sets. The
        // creation is noted even when nullptr comes back.
        if (journal.failPeriodicCreation) {
            return nullptr;
        }
        return std::make_unique<FakePeriodicSet>(journal);
    };
    sets.repeat = [&journal, note](const ChannelSetContext& c,
                                   IPeriodicSet& periodic) -> std::unique_ptr<IRepeatSet> {
        note(c);
        return std::make_unique<FakeRepeatSet>(journal, periodic);
    };
    sets.logicalChannels = [&journal, note](const ChannelSetContext& c,
                                            IPeriodicSet* periodic) -> std::unique_ptr<ILogicalChannelList> {
        note(c);
        return std::make_unique<FakeLogicalList>(journal, periodic);
    };
    return sets;
}

} // namespace hx::passthru::test

// A dial-up layer that tests script: its phonebook and active connections, the states a dial
// passes (reported from inside Dial, as the layer allows), a dial or hang-up that fails, and a
// dialler that never answers (an empty script). Notify() reports a state from any thread, as a
// dialler's own thread would. It records every call, so a test can tell that none was made.
#pragma once

#include "platform/DialUp.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vellum::test_support {

class FakeDialUp : public tw::TDialUp {
public:
    struct Report {
        uint32_t state = tw::DialStateConnected;
        uint32_t error = tw::DialErrorNone;
    };

    FakeDialUp() = default;
    explicit FakeDialUp(std::vector<tw::TDialEntry> entries) : entries_(std::move(entries)) {}

    // --- scripting

    void SetEntries(std::vector<tw::TDialEntry> entries)
    {
        std::lock_guard lock(mutex_);
        entries_ = std::move(entries);
    }
    void SetConnections(std::vector<tw::TDialConnection> active)
    {
        std::lock_guard lock(mutex_);
        active_ = std::move(active);
    }
    // What each Dial reports before it returns; empty: the dialler never answers.
    void SetDialScript(std::vector<Report> script)
    {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    // A dial ends connected at once.
    void AnswerConnected() { SetDialScript({{tw::DialStateOpenPort, 0}, {tw::DialStateConnected, 0}}); }
    // Dial answers this code without starting (0: it starts).
    void SetDialStartError(uint32_t error)
    {
        std::lock_guard lock(mutex_);
        dialStartError_ = error;
    }
    void SetHangUpError(uint32_t error)
    {
        std::lock_guard lock(mutex_);
        hangUpError_ = error;
    }

    // Reports a state to the callback now, from the calling thread; false when none is set.
    // A connected state without an error brings the last dialled entry's connection up.
    bool Notify(uint32_t state, uint32_t error = tw::DialErrorNone)
    {
        std::lock_guard notifyLock(notifyMutex_);
        {
            std::lock_guard lock(mutex_);
            if (state == tw::DialStateConnected && error == tw::DialErrorNone && !dialled_.empty())
                active_.push_back({dialled_.back().EntryName, tw::DialStateConnected});
        }
        if (!notify_) return false;
        notify_(state, error);
        return true;
    }

    // --- what was asked

    // Every call of the layer, by name ("Entries", "Connections", "SetNotify", "Dial", "HangUp").
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<tw::TDialParams> Dialled() const
    {
        std::lock_guard lock(mutex_);
        return dialled_;
    }
    int HangUps() const
    {
        std::lock_guard lock(mutex_);
        return hangUps_;
    }
    bool HasNotify() const
    {
        std::lock_guard notifyLock(notifyMutex_);
        return static_cast<bool>(notify_);
    }

    // --- the layer

    std::vector<tw::TDialEntry> Entries() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("Entries");
        return entries_;
    }
    std::vector<tw::TDialConnection> Connections() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("Connections");
        return active_;
    }
    void SetNotify(tw::TDialNotify notify) override
    {
        std::lock_guard notifyLock(notifyMutex_);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("SetNotify");
        }
        notify_ = std::move(notify);
    }
    uint32_t Dial(const tw::TDialParams& params) override
    {
        std::vector<Report> script;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("Dial");
            if (dialStartError_ != tw::DialErrorNone) return dialStartError_;
            dialled_.push_back(params);
            script = script_;
        }
        for (const Report& r : script) Notify(r.state, r.error);
        return tw::DialErrorNone;
    }
    uint32_t HangUp() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("HangUp");
        ++hangUps_;
        if (hangUpError_ != tw::DialErrorNone) return hangUpError_;
        active_.clear();
        return tw::DialErrorNone;
    }

private:
    mutable std::mutex notifyMutex_;  // held while the callback runs; taken before mutex_
    tw::TDialNotify notify_;
    mutable std::mutex mutex_;
    std::vector<tw::TDialEntry> entries_;
    std::vector<tw::TDialConnection> active_;
    std::vector<Report> script_;
    uint32_t dialStartError_ = tw::DialErrorNone;
    uint32_t hangUpError_ = tw::DialErrorNone;
    std::vector<std::string> calls_;
    std::vector<tw::TDialParams> dialled_;
    int hangUps_ = 0;
};

} // namespace vellum::test_support

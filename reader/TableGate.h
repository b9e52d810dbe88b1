// The gate that the feed workers' changes of the tables pass through. A save of the table files
// closes it while it copies the tables and checks its copies, so that the files it writes show
// the tables as they stood at one moment and never half of a worker's step: Close waits for the
// writers inside to leave and keeps new ones out until Open. Writers waiting at a closed gate
// hold no table; the saver holds no table while it waits for them.
//
// The window's own changes do not pass it: the saver checks its copies between two events of the
// window's loop, where none of them is half made. A change of the window's that lets the loop run
// before it is whole (pruning between its rows, an import between its feeds) holds a Change
// meanwhile, and no moment within it counts as one between two changes, unless the change rests
// there between two steps that each leave the tables whole (an import between two feeds).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace tidewell {

class TableGate {
public:
    TableGate() = default;
    TableGate(const TableGate&) = delete;
    TableGate& operator=(const TableGate&) = delete;

    // A writer's step: waits while the gate is closed or about to close.
    void Enter();
    void Leave();
    // The saver's: one at a time.
    void Close();
    void Open();

    // Holds the gate for a writer's step.
    class Pass {
    public:
        explicit Pass(TableGate& gate) : gate_(gate) { gate_.Enter(); }
        ~Pass() { gate_.Leave(); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        TableGate& gate_;
    };

    // A change of the window's that spans events begins and ends; they nest. The end of the last
    // one under way runs what AfterChanges left, once.
    void BeginChange() { changes_.fetch_add(1, std::memory_order_acq_rel); }
    void EndChange()
    {
        if (changes_.fetch_sub(1, std::memory_order_acq_rel) == 1 && afterChanges_) std::exchange(afterChanges_, {})();
    }
    bool ChangeUnderWay() const { return changes_.load(std::memory_order_acquire) > 0; }
    // A change under way rests between two of its steps and ends its rest; they nest.
    void BeginRest() { rests_.fetch_add(1, std::memory_order_acq_rel); }
    void EndRest() { rests_.fetch_sub(1, std::memory_order_acq_rel); }
    // Whether the tables are whole here: no change under way, or each one resting.
    bool BetweenChanges() const
    {
        return changes_.load(std::memory_order_acquire) <= rests_.load(std::memory_order_acquire);
    }
    // What the window does once the changes under way have ended (it replaces what was left
    // before; empty: nothing). Changes begin and end on the window's thread only, as does this.
    void AfterChanges(std::function<void()> call) { afterChanges_ = std::move(call); }

    // Marks a change that spans events for a scope.
    class Change {
    public:
        explicit Change(TableGate& gate) : gate_(gate) { gate_.BeginChange(); }
        ~Change() { gate_.EndChange(); }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        TableGate& gate_;
    };

    // Marks a rest of the change under way for a scope.
    class Rest {
    public:
        explicit Rest(TableGate& gate) : gate_(gate) { gate_.BeginRest(); }
        ~Rest() { gate_.EndRest(); }
        Rest(const Rest&) = delete;
        Rest& operator=(const Rest&) = delete;

    private:
        TableGate& gate_;
    };

    // Keeps the gate closed for a scope.
    class Closing {
    public:
        explicit Closing(TableGate* gate) : gate_(gate)
        {
            if (gate_) gate_->Close();
        }
        ~Closing() { Release(); }
        void Release()
        {
            if (gate_) gate_->Open();
            gate_ = nullptr;
        }
        Closing(const Closing&) = delete;
        Closing& operator=(const Closing&) = delete;

    private:
        TableGate* gate_;
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;       // under mutex_
    bool closed_ = false;  // under mutex_: closed, or closing once the writers inside leave
    std::atomic<int> changes_{0};
    std::atomic<int> rests_{0};
    std::function<void()> afterChanges_;
};

} // namespace tidewell

/*
 * Checks how owned components free and notify one another, and where exceptions end up when an
 * event sender hands them over. Probes write what happens to them into one shared journal. Tests
 * clear it after set-up, so an expected list holds only the calls under test, in exact order. The
 * last test uses no journal: it installs a handler, rethrows through it, then puts the earlier
 * handler back and reads standard error.
 */
#include "platform/Components.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace tw;

namespace {

std::vector<std::string> journal;

class Probe : public TComponent {
public:
    // The owner is told of the new component while the base constructor runs, before SetName, so a
    // notice sent then cannot carry the name. This is why set-up entries are cleared and named
    // inserts are tested with InsertComponent.
    Probe(TComponent* owner, std::string name) : TComponent(owner) { SetName(name); }
    ~Probe() override { journal.push_back("free " + Name()); }

protected:
    // Hands every notice on to the base class after logging it, so the base still does its own
    // work for the operation.
    void Notification(TComponent* component, TOperation operation) override
    {
        // A component going away is known only by its address by now.
        if (operation == opInsert) journal.push_back(Name() + " hears insert " + component->Name());
        if (operation == opRemove) journal.push_back(Name() + " hears remove");
        TComponent::Notification(component, operation);
    }
};

} // namespace

// The owner logs no removal of b or a: once the body of ~Probe has finished, virtual calls on it
// no longer reach Probe's override. The same holds for b, so only a, still whole, hears b go.
TEST(TComponent, OwnerFreesItsComponentsLastFirstAndTellsTheOthers)
{
    journal.clear();
    {
        Probe owner(nullptr, "owner");
        new Probe(&owner, "a");
        new Probe(&owner, "b");
        EXPECT_EQ(owner.ComponentCount(), 2);
        EXPECT_EQ(owner.FindComponent("B"), owner.Components(1));
        journal.clear();
    }
    // The owner's own destructor body runs first; its components go after, last first.
    EXPECT_EQ(journal, (std::vector<std::string>{"free owner", "free b", "a hears remove", "free a"}));
}

TEST(TComponent, InsertIsHeardByTheOwnerAndItsComponents)
{
    journal.clear();
    Probe owner(nullptr, "owner");
    new Probe(&owner, "a");
    journal.clear();
    auto* late = new Probe(nullptr, "late");
    owner.InsertComponent(late);
    // The new component is already in the owner's list when the notices go out, so it hears of its
    // own insertion, last.
    EXPECT_EQ(journal, (std::vector<std::string>{"owner hears insert late", "a hears insert late", "late hears insert late"}));
    owner.RemoveComponent(late);
    EXPECT_EQ(late->Owner(), nullptr);
    // After RemoveComponent nobody owns it, so the test has to free it.
    delete late;
}

namespace {

// Frees a sibling when it hears of an insert.
class Remover : public TComponent {
public:
    Remover(TComponent* owner, TComponent*& victim) : TComponent(owner), victim_(victim) {}

protected:
    void Notification(TComponent* component, TOperation operation) override
    {
        // The exchange clears the shared pointer before the delete starts, so later notices cannot
        // free the victim twice.
        if (operation == opInsert && victim_) delete std::exchange(victim_, nullptr);
        TComponent::Notification(component, operation);
    }

private:
    // Refers to the test's own variable, so the victim can be chosen after the remover exists.
    // That variable must outlive the remover.
    TComponent*& victim_;
};

} // namespace

TEST(TComponent, ComponentsFreedWhileOthersHearANoticeHearNothing)
{
    // Few components and many: a component freed by another's notice is not told.
    for (int count : {3, 12}) {
        SCOPED_TRACE(count);
        journal.clear();
        TComponent* victim = nullptr;
        Probe owner(nullptr, "owner");
        new Remover(&owner, victim);
        for (int i = 0; i < count; ++i) new Probe(&owner, "p" + std::to_string(i));
        // Index 0 is the remover, so the probes take 1 to count: with count 3, Components(3) is
        // p2.
        victim = owner.Components(count);  // the last probe
        journal.clear();
        auto* late = new Probe(nullptr, "late");
        owner.InsertComponent(late);
        auto heard = [&](const std::string& name) {
            return std::count(journal.begin(), journal.end(), name + " hears insert late");
        };
        EXPECT_EQ(journal.front(), "owner hears insert late");
        for (int i = 0; i + 1 < count; ++i) EXPECT_EQ(heard("p" + std::to_string(i)), 1);
        EXPECT_EQ(heard("p" + std::to_string(count - 1)), 0);
        EXPECT_EQ(heard("late"), 1);
        EXPECT_EQ(owner.ComponentCount(), count + 1);  // the remover, the probes left and late
    }
}

TEST(TComponent, FreeNotificationTellsThePartnerWhenOneGoes)
{
    journal.clear();
    Probe watcher(nullptr, "watcher");
    {
        Probe watched(nullptr, "watched");
        watched.FreeNotification(&watcher);
        journal.clear();
    }
    // Neither probe owns the other; the notice comes from FreeNotification alone.
    EXPECT_EQ(journal, (std::vector<std::string>{"free watched", "watcher hears remove"}));
}

TEST(ExceptionHook, TheInstalledHandlerHearsEveryExceptionButAbort)
{
    std::vector<std::string> heard;
    TComponent sender;
    TExceptionHandler previous = SetExceptionHandler([&](TComponent* from, const std::exception& e) {
        heard.push_back(std::string(e.what()) + (from == &sender ? " from sender" : ""));
    });
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0) throw EDatabaseError("bad");
            // The second round throws EAbort, which must leave no entry in heard.
            throw EAbort();
        } catch (...) {
            HandleException(&sender);
        }
    }
    // The installed handler refers to locals of this test, so it must not stay installed after the
    // test ends.
    SetExceptionHandler(previous);
    EXPECT_EQ(heard, (std::vector<std::string>{"bad from sender"}));
    testing::internal::CaptureStderr();
    try {
        throw Exception("to standard error");
    } catch (...) {
        HandleException(nullptr);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to standard error\n");
}

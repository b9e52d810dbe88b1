// Sessions and database components over the engine's start-up, which runs once for this test
// program (its shutdown has a program of its own).
#include "engine/datasets/VellumMain.h"

#include "platform/DatabaseErrors.h"
#include "tests/engine/datasets/DataSetTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace vellum;
using vellum::test_support::DatabaseErrorOf;
using vellum::test_support::ExpectRaised;
using vellum::test_support::NamedSession;

namespace {

// Checks how sessions share, keep and free database components, and how names lead to sessions.
// The engine is started by an environment registered before any test runs, so the tests share one
// default session, one session list and the databases "MEMORY" and "TEMP". A typical test makes a
// worker session of its own, opens a database through it or ties a component to it, then checks
// user counts, connection state or error text. Because state carries over between tests, those
// that depend on the default session being inactive switch it off first.
const auto* environment = ::testing::AddGlobalTestEnvironment(new test_support::EngineEnvironment);

} // namespace

TEST(EngineStartup, LeavesTheEngineDatabasesAndTheDefaultSession)
{
    // Tests run before this one in the same process may have left tables in "MEMORY".
    size_t tables = 0;
    {
        // The guard holds the list for as long as it lives, so the braces let it go before
        // EngineStartup runs below.
        tw::TThreadList<TVellumDatabaseData*>::Locked list(DatabaseDataList());
        ASSERT_EQ(list->size(), 2u);
        tables = (*list)[0]->Tables.size();
    }
    EngineStartup();  // a second start-up changes nothing
    {
        tw::TThreadList<TVellumDatabaseData*>::Locked list(DatabaseDataList());
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ((*list)[0]->DatabaseName, "MEMORY");
        EXPECT_EQ((*list)[1]->DatabaseName, "TEMP");
        // Compared with the count taken before the call, not with zero, so the check holds
        // whatever order the tests run in.
        EXPECT_EQ((*list)[0]->Tables.size(), tables);
    }
    ASSERT_NE(DefaultSession(), nullptr);
    EXPECT_EQ(DefaultSession()->SessionName(), "Default");
    EXPECT_TRUE(DefaultSession()->IsDefault());
    EXPECT_FALSE(DesignTimeFlag);
}

TEST(SessionList, FindsSessionsByNameIgnoringCase)
{
    TVellumSessionList& list = *Sessions();
    // An empty name stands for the default session. GetSession raises for a name it does not know,
    // while FindSession below answers null, so a caller of FindSession has to test the result.
    EXPECT_EQ(list.GetSession(""), DefaultSession());
    EXPECT_EQ(list.GetSession("default"), DefaultSession());
    ExpectRaised([&] { list.GetSession("x"); }, 20002, "Invalid session name 'x'");
    auto worker = NamedSession("Worker");
    EXPECT_EQ(list.FindSession("WORKER"), worker.get());
    EXPECT_FALSE(worker->IsDefault());
    // Freeing a session takes it off the list, so the name is unknown again and can be given to
    // another session.
    worker.reset();
    EXPECT_EQ(list.FindSession("Worker"), nullptr);
}

// A name looked up again and again answers the session that has it now: after a rename, after
// the session went, for a new session of the name, and on another thread.
TEST(SessionList, RepeatedLookupsFollowRenamesAndNewSessions)
{
    TVellumSessionList& list = *Sessions();
    auto first = NamedSession("Again");
    EXPECT_EQ(list.FindSession("Again"), first.get());
    // Asked twice before the rename, so that an answer remembered from the first lookup would
    // already be in use when the name moves.
    EXPECT_EQ(list.FindSession("Again"), first.get());
    first->SetSessionName("Moved");
    EXPECT_EQ(list.FindSession("Again"), nullptr);
    EXPECT_EQ(list.FindSession("Moved"), first.get());
    first.reset();
    EXPECT_EQ(list.FindSession("Moved"), nullptr);
    // The new session takes the name of the one just freed and may even get its address, so a
    // remembered name must lead to the live object and not to the old one.
    auto second = NamedSession("Moved");
    EXPECT_EQ(list.FindSession("Moved"), second.get());
    EXPECT_EQ(list.FindSession(""), DefaultSession());
    TVellumSession* seen = nullptr;
    // The join comes before the check, so the write to seen has finished when this thread reads
    // it.
    std::thread([&] { seen = list.FindSession("moved"); }).join();
    EXPECT_EQ(seen, second.get());
    second.reset();
    EXPECT_EQ(list.FindSession("Moved"), nullptr);
}

TEST(Session, NamesAreUniqueAndFixedWhileActive)
{
    auto worker = NamedSession("W1");
    // Names are compared without regard to case, so "DEFAULT" collides with the "Default" session
    // that already exists.
    EXPECT_EQ(DatabaseErrorOf([&] { worker->SetSessionName("DEFAULT"); }), "Duplicate session name 'DEFAULT'");
    worker->SetSessionName("w1");  // its own name again, in another case
    worker->SetActive(true);
    // The name is fixed while the session is active. The same call is refused here only because of
    // that, as no session is called "W2".
    EXPECT_EQ(DatabaseErrorOf([&] { worker->SetSessionName("W2"); }), "Cannot perform this operation on an active session");
    worker->SetActive(false);
    // A session made without a name can exist, but activating it raises, and it stays inactive
    // afterwards.
    TVellumSession unnamed(nullptr);
    EXPECT_EQ(DatabaseErrorOf([&] { unnamed.SetActive(true); }), "Session name missing");
    EXPECT_FALSE(unnamed.Active());
}

TEST(Session, ActivatingAnySessionActivatesDefaultFirst)
{
    // An earlier test may have left the default session active. Without this its OnStartup would
    // not run again and the count below would stay 0.
    DefaultSession()->SetActive(false);
    int startups = 0;
    DefaultSession()->OnStartup = [&](TVellumSession&) { ++startups; };
    auto worker = NamedSession("Activated");
    worker->Lock();  // the first lock activates
    // Only the first of the two locks starts anything. Each lock is paired with an unlock, and the
    // session is still active after the last one.
    worker->Lock();
    worker->Unlock();
    worker->Unlock();
    EXPECT_TRUE(worker->Active());
    EXPECT_TRUE(DefaultSession()->Active());
    EXPECT_EQ(startups, 1);
    // Activation reaches up to the default session, but deactivation does not: switching the
    // worker off leaves the default session running.
    worker->SetActive(false);
    EXPECT_TRUE(DefaultSession()->Active());
    // The handler refers to a local variable of this test, so it has to be removed before the test
    // returns or a later activation would write to a dead variable.
    DefaultSession()->OnStartup = nullptr;
}

TEST(Session, OpenDatabaseSharesOneComponentPerName)
{
    TVellumSession& session = *DefaultSession();
    TVellumDatabase* first = session.OpenDatabase("MEMORY", nullptr);
    ASSERT_NE(first, nullptr);
    // The component made for "MEMORY" is found again under another case because it is already in
    // the session. Without such a component "memory" would open nothing, as the test of failures
    // below shows.
    TVellumDatabase* second = session.OpenDatabase("memory", nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->RefCount(), 2);
    EXPECT_TRUE(first->Temporary());
    EXPECT_TRUE(first->Connected());
    EXPECT_EQ(first->Connection()->SessionID, 0);
    // Each OpenDatabase is paired with one ReleaseDatabase: the count goes from 2 to 1 and then to
    // 0, and only the second release leaves the component without users.
    session.ReleaseDatabase(first);
    session.ReleaseDatabase(first);
    // Kept connected for the next dataset.
    EXPECT_EQ(session.FindDatabaseByName("MEMORY"), first);
    EXPECT_TRUE(first->Connected());
    // The component without users is handed out again instead of a second one being made, and the
    // new use needs its own release.
    EXPECT_EQ(session.OpenDatabase("MEMORY", nullptr), first);
    session.ReleaseDatabase(first);
}

TEST(Session, WithoutKeepConnectionsTheLastReleaseFreesTheDatabase)
{
    auto worker = NamedSession("Loose");
    // With this off, the component goes with its last user. After two opens the first release
    // still leaves one user and one database; the second frees it.
    worker->KeepConnections = false;
    TVellumDatabase* database = worker->OpenDatabase("MEMORY", nullptr);
    ASSERT_NE(database, nullptr);
    ASSERT_EQ(worker->OpenDatabase("MEMORY", nullptr), database);
    worker->ReleaseDatabase(database);
    EXPECT_EQ(worker->DatabaseCount(), 1);
    worker->ReleaseDatabase(database);
    // The pointer is dead from here on, so the checks ask the session by count and by name and do
    // not touch the component.
    EXPECT_EQ(worker->DatabaseCount(), 0);
    EXPECT_EQ(worker->FindDatabaseByName("MEMORY"), nullptr);
}

TEST(Session, DeactivatingFreesTheDatabasesItMadeAndClosesTheOthers)
{
    auto worker = NamedSession("Closing");
    // Declared after the session and so destroyed before it. This component belongs to the test,
    // which is why the session may close it but must not free it.
    TVellumDatabase own(worker.get());
    own.SetDatabaseName("TEMP");
    own.Open();
    ASSERT_NE(worker->OpenDatabase("MEMORY", nullptr), nullptr);
    EXPECT_EQ(worker->DatabaseCount(), 2);
    // The count falls from 2 to 1: the "MEMORY" component that OpenDatabase made is freed, while
    // the "TEMP" one stays in the session, closed.
    worker->SetActive(false);
    EXPECT_EQ(worker->DatabaseCount(), 1);
    EXPECT_FALSE(own.Connected());
}

TEST(Session, OpenDatabaseSwallowsFailuresAndLeavesNothingBehind)
{
    auto worker = NamedSession("Failing");
    // OpenDatabase answers a failure with null and raises nothing, so callers must check the
    // pointer before they use it.
    EXPECT_EQ(worker->OpenDatabase("", nullptr), nullptr);
    // The engine database goes by its exact name: "memory" is no name of it.
    EXPECT_EQ(worker->OpenDatabase("memory", nullptr), nullptr);
    EXPECT_EQ(worker->DatabaseCount(), 0);
}

TEST(Session, MemoryConnectionsRefuseTransactions)
{
    TVellumDatabase* database = DefaultSession()->OpenDatabase("MEMORY", nullptr);
    ASSERT_NE(database, nullptr);
    TVellumLocalSession& connection = *database->Connection();
    ExpectRaised([&] { connection.StartTransaction(); }, 10831,
                 "Cannot start transaction. Only disk databases are allowed for this");
    // The text given to ExpectRaised above has no code in it, while what() puts the native code
    // after the text. That the call raises at all is settled by the check above.
    try {
        connection.StartTransaction();
    } catch (const EVellumException& e) {
        EXPECT_STREQ(e.what(), "Cannot start transaction. Only disk databases are allowed for this - Native error: 10831");
    }
    // Commit and rollback without a transaction share one text but not one code: 10816 for the
    // commit and 10818 for the rollback.
    ExpectRaised([&] { connection.Commit(false); }, 10816, "Transaction is not started in database 'MEMORY'");
    ExpectRaised([&] { connection.Rollback(); }, 10818, "Transaction is not started in database 'MEMORY'");
    // The engine reaches a session's connection through the factory the start-up installed.
    EXPECT_EQ(ComponentFactory().FindSession("default"), &connection);
    EXPECT_EQ(ComponentFactory().FindSession("nowhere"), nullptr);
    EXPECT_NE(ComponentFactory().CreateTable(nullptr), nullptr);
    EXPECT_NE(ComponentFactory().CreateQuery(nullptr), nullptr);
    DefaultSession()->ReleaseDatabase(database);
}

TEST(Session, AutomaticNamesTakeTheLowestFreeNumber)
{
    // The forms own the sessions and the database made with new below and free them when they go,
    // so the test deletes nothing itself.
    tw::TComponent form1, form2, form3;
    auto* first = new TVellumSession(&form1);
    first->SetName("Sessions");
    first->SetAutoSessionName(true);
    EXPECT_EQ(first->SessionName(), "Sessions_1");
    EXPECT_EQ(DatabaseErrorOf([&] { first->SetSessionName("x"); }),
              "Cannot modify SessionName while AutoSessionName is enabled");
    auto* second = new TVellumSession(&form2);
    second->SetName("Other");
    second->SetAutoSessionName(true);
    // Numbers are shared by sessions on all the forms, whatever the component is called: 1 is
    // taken on form1, so this session gets 2.
    EXPECT_EQ(second->SessionName(), "Other_2");
    // Switching the automatic name off gives number 1 back, and the third session takes it
    // although 2 is still in use.
    first->SetAutoSessionName(false);
    auto* third = new TVellumSession(&form3);
    third->SetName("Third");
    third->SetAutoSessionName(true);
    EXPECT_EQ(third->SessionName(), "Third_1");
    // Renaming the component changes only the part before the underscore; the session keeps its
    // number 1.
    third->SetName("Renamed");
    EXPECT_EQ(third->SessionName(), "Renamed_1");

    // A database on the form follows the session's automatic name.
    auto* database = new TVellumDatabase(&form3);
    EXPECT_EQ(database->Session(), third);
    EXPECT_EQ(database->SessionName(), "Renamed_1");

    EXPECT_EQ(DatabaseErrorOf([&] { new TVellumSession(&form3); }),
              "Cannot add a session to the form or data-module while session 'Renamed' has AutoSessionName enabled");
    // A second session on form1 is accepted because the first no longer has its automatic name on.
    // For the same reason the first cannot turn it on again.
    new TVellumSession(&form1);
    EXPECT_EQ(DatabaseErrorOf([&] { first->SetAutoSessionName(true); }),
              "Cannot enable AutoSessionName property with more than one session on a form or data-module");

    // A session freed with its automatic name on gives its number back.
    {
        tw::TComponent form4;
        auto* fourth = new TVellumSession(&form4);
        fourth->SetName("Fourth");
        fourth->SetAutoSessionName(true);
        // The third session holds 1 and the second holds 2, so 3 is the lowest free number. It is
        // free again once form4 goes, and the fifth session gets it.
        EXPECT_EQ(fourth->SessionName(), "Fourth_3");
    }
    tw::TComponent form5;
    auto* fifth = new TVellumSession(&form5);
    fifth->SetName("Fifth");
    fifth->SetAutoSessionName(true);
    EXPECT_EQ(fifth->SessionName(), "Fifth_3");
}

TEST(DatabaseComponent, ANewComponentIsLocalKeptAndDisconnected)
{
    TVellumDatabase database(nullptr);
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix alone. The rest of the name differs from component to component.
    EXPECT_EQ(database.DatabaseName().rfind("VellumTableDB_", 0), 0u);
    EXPECT_GT(database.DatabaseName().size(), std::string("VellumTableDB_").size());
    EXPECT_TRUE(database.LocalDatabase);
    EXPECT_TRUE(database.KeepConnection());
    EXPECT_FALSE(database.Connected());
    EXPECT_EQ(database.Session(), DefaultSession());
    EXPECT_EQ(database.SessionName(), "Default");
}

TEST(DatabaseComponent, OpeningChecksNameLocalityAndSession)
{
    TVellumDatabase database(nullptr);
    database.SetDatabaseName("");
    EXPECT_EQ(DatabaseErrorOf([&] { database.Open(); }), "Database name missing");
    database.SetDatabaseName("MEMORY");
    // The name is valid now, so it is the locality check that refuses the open, and the component
    // stays disconnected.
    database.LocalDatabase = false;
    EXPECT_EQ(DatabaseErrorOf([&] { database.Open(); }), "Database open error");
    EXPECT_FALSE(database.Connected());
    database.LocalDatabase = true;
    database.SetSessionName("nowhere");  // unknown: the component stays in its session
    EXPECT_EQ(database.Session(), DefaultSession());
    // The unknown name raises only when the component is opened; setting it was accepted. A known
    // name has to be set before Open can succeed.
    ExpectRaised([&] { database.Open(); }, 20002, "Invalid session name 'nowhere'");
    database.SetSessionName("Default");
    database.Open();
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(DatabaseErrorOf([&] { database.SetDatabaseName("TEMP"); }),
              "Cannot perform this operation on an open database");
    EXPECT_EQ(DatabaseErrorOf([&] { database.SetSessionName("x"); }), "Cannot perform this operation on an open database");
}

TEST(DatabaseComponent, TableExistsConnectsOnlyForTheQuestion)
{
    auto worker = NamedSession("Tables");
    TVellumDatabase database(worker.get());
    database.SetDatabaseName("MEMORY");
    // The closed component connects, asks and disconnects again, so a question leaves no open
    // connection behind.
    EXPECT_FALSE(database.TableExists("NoSuchTable"));
    EXPECT_FALSE(database.Connected());
}

TEST(DatabaseComponent, ANameTakenInTheSessionIsRefusedUnlessAnUnusedTemporaryHasIt)
{
    auto worker = NamedSession("Names");
    TVellumDatabase* made = worker->OpenDatabase("TEMP", nullptr);
    ASSERT_NE(made, nullptr);
    TVellumDatabase named(worker.get());
    EXPECT_EQ(DatabaseErrorOf([&] { named.SetDatabaseName("temp"); }), "Cannot perform this operation on an open database");
    worker->ReleaseDatabase(made);  // kept connected, but without users: it gives the name up
    // The unused component leaves the session to make room, so the count stays 1 and made must not
    // be used after this line.
    named.SetDatabaseName("temp");
    EXPECT_EQ(worker->DatabaseCount(), 1);
    EXPECT_EQ(worker->FindDatabaseByName("TEMP"), &named);
}

TEST(DatabaseComponent, ASharedConnectionLivesUntilItsLastComponentCloses)
{
    auto worker = NamedSession("Shared");
    TVellumDatabase maker(worker.get());
    maker.SetDatabaseName("MEMORY");
    // Both components ask for sharing before they are opened, and so the second Open takes over
    // the connection of the first instead of making another.
    maker.HandleShared = true;
    TVellumDatabase sharer(worker.get());
    sharer.HandleShared = true;
    sharer.SetDatabaseName("MEMORY");
    maker.Open();
    sharer.Open();
    ASSERT_EQ(sharer.Connection(), maker.Connection());
    // The component that made the connection closes first. The connection passes to the one still
    // open and keeps answering questions.
    maker.Close();
    ASSERT_TRUE(sharer.Connected());
    EXPECT_TRUE(sharer.Connection()->IsConnected());
    EXPECT_FALSE(sharer.Connection()->TableExists("NoSuchTable"));
    TVellumLocalSession* connection = sharer.Connection();
    EXPECT_EQ(connection->Database->Sessions.size(), 1u);
    sharer.Close();
}

TEST(DatabaseComponent, AComponentWhoseSessionGoesForgetsIt)
{
    auto worker = NamedSession("Going");
    TVellumDatabase database(nullptr);
    database.SetSessionName("Going");
    EXPECT_EQ(database.Session(), worker.get());
    database.SetDatabaseName("MEMORY");
    database.Open();
    // The session closes the component and clears its link. The name becomes empty too, so nothing
    // in the component leads back to the freed session.
    worker.reset();
    EXPECT_EQ(database.Session(), nullptr);
    EXPECT_EQ(database.SessionName(), "");
    EXPECT_FALSE(database.Connected());
}

TEST(Session, WorkersOpenTheirDatabasesSideBySide)
{
    // Starts with the default session inactive, so that the four threads compete to activate it
    // through their own sessions.
    DefaultSession()->SetActive(false);
    std::vector<std::thread> workers;
    std::atomic<int> opened{0};
    // The number w is captured by value because the loop changes it while the threads run. The
    // counter is shared by reference and therefore atomic.
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([w, &opened] {
            for (int round = 0; round < 20; ++round) {
                // Thread and round together make each name unique, since a name already in the
                // list would be refused. The session is freed at the end of its round.
                auto session = NamedSession("Thread" + std::to_string(w) + "_" + std::to_string(round));
                session->KeepConnections = round % 2 == 0;
                // Rounds divisible by 3 use "TEMP", which is 7 of the 20, and the other 13 use
                // "MEMORY". Even rounds keep their connections, so both ways of releasing are
                // mixed.
                TVellumDatabase* database = session->OpenDatabase(round % 3 ? "MEMORY" : "TEMP", nullptr);
                if (database && database->Connected()) ++opened;
                if (database) {
                    EXPECT_FALSE(database->TableExists("Nothing"));
                }
                session->ReleaseDatabase(database);
            }
        });
    for (std::thread& worker : workers) worker.join();
    // Four threads with 20 rounds each give 80 opens; a single failed open would show here as a
    // lower number.
    EXPECT_EQ(opened, 80);
    EXPECT_TRUE(DefaultSession()->Active());
}

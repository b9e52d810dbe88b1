// The dial-up connection around a refresh round: before the round hands out feeds the connection
// settings may ask for a dial (silently, or through the dial dialog the program shows), and after
// it for a hang-up. User-interface thread only; the dial layer's callbacks come back to it
// through IDialUpUi::Post.
//
// Only one dial runs at a time: while a dial or the dial dialog is under way, the refresh ticks
// that the waiting event loop still delivers get false at once, and a hang-up leaves the dialler
// alone. A silent dial whose dialler never answers fails after DialTimeout.
#pragma once

#include "platform/DialUp.h"
#include "reader/Ports.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tidewell {

class ReaderState;
struct ReaderSettings;

// The phonebook entry the settings choose and what the dial dialog starts with.
struct DialChoice {
    int32_t Index = -1;  // in the phonebook
    std::string EntryName;
    std::string UserName;   // profuser
    std::string Password;   // profpass
    std::string PhoneNumber;
};

// The entry named profusedial (the last one of that name), or the first entry when profusedial
// is empty or names none; nothing for an empty phonebook.
std::optional<DialChoice> ChooseDialEntry(const std::vector<tw::TDialEntry>& entries, const ReaderSettings& settings);

// What the connection needs of the program.
class IDialUpUi {
public:
    virtual ~IDialUpUi() = default;
    // Runs task on the user-interface thread soon, tasks in the order posted. Any thread.
    virtual void Post(std::function<void()> task) = 0;
    // Keeps the user-interface thread's events and posted tasks running until done() answers
    // true or timeout passed; answers whether done() did.
    virtual bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) = 0;
    // The dial dialog for the choice, modal: mrOk once it connected, mrYes to go on without a
    // connection, mrCancel. On mrOk and mrYes the choice holds the user name and password typed.
    virtual int32_t ShowDialDialog(DialChoice& choice) = 0;
};

class TDialUpConnection {
public:
    TDialUpConnection(tw::TDialUp& dialUp, ReaderState& state, ILog& log, IDialUpUi& ui);
    ~TDialUpConnection();
    TDialUpConnection(const TDialUpConnection&) = delete;
    TDialUpConnection& operator=(const TDialUpConnection&) = delete;

    // True when feeds may be handed out now. May dial, or show the dial dialog; false is logged
    // as the noconnavail warning, except for a request that came during a dial.
    bool EnsureConnection();
    // Hangs up after a round when the settings ask for it; a failure is the errhangup warning.
    void HangUpConnection();
    // A state the dialler reported during a silent dial or a hang-up.
    void RasNotify(uint32_t state, uint32_t error);

    bool Dialling() const { return dialling_; }

    // How long a silent dial waits for the dialler.
    std::chrono::milliseconds DialTimeout{60000};

private:
    enum DialState { Waiting = 0, Connected = 1, Failed = 99 };

    bool DialSilently(const DialChoice& choice);
    void ListenToDialler();
    void StopListening();

    tw::TDialUp& dialUp_;
    ReaderState& state_;
    ILog& log_;
    IDialUpUi& ui_;
    bool dialling_ = false;
    int dialState_ = Waiting;
    // States posted for an earlier dial, or after this object went, are dropped.
    uint64_t listening_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace tidewell

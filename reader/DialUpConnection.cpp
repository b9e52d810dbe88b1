/*
 * Brings up a dial-up connection when the settings ask for one, and hangs it up again.
 * EnsureConnection picks an entry and either dials silently or leaves the matter to a dialog. In a
 * silent dial the dialler's notifications are posted through the UI to RasNotify, which sets
 * dialState_, while DialSilently waits for that state to leave Waiting. dialling_ keeps a second
 * dial or a hang-up out meanwhile, and listening_ numbers the periods of listening so that late
 * notifications can be told apart.
 */
#include "reader/DialUpConnection.h"

#include "reader/rssglobal.h"

namespace tidewell {

namespace {

// Sets a flag for one scope.
class FlagGuard {
public:
    // The destructor clears the flag instead of restoring its former value, so two guards on one
    // flag must not nest.
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

DialChoice ChoiceOf(const std::vector<tw::TDialEntry>& entries, size_t index, const ReaderSettings& settings)
{
    return {static_cast<int32_t>(index), entries[index].Name, settings.profuser, settings.profpass,
            entries[index].PhoneNumber};
}

} // namespace

// The loop has no early exit, so the last entry with the wanted name wins: for "Home", "Work",
// "Home" and no name set, index 2 is chosen. A name that matches nothing falls back to the first
// entry; only an empty list gives no choice.
std::optional<DialChoice> ChooseDialEntry(const std::vector<tw::TDialEntry>& entries, const ReaderSettings& settings)
{
    std::optional<DialChoice> choice;
    std::string wanted = settings.profusedial;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!wanted.empty() && entries[i].Name != wanted) continue;
        // An empty name takes the first entry, and then only entries of the same name.
        if (wanted.empty()) wanted = entries[i].Name;
        choice = ChoiceOf(entries, i, settings);
    }
    if (!choice && !entries.empty()) choice = ChoiceOf(entries, 0, settings);
    return choice;
}

TDialUpConnection::TDialUpConnection(tw::TDialUp& dialUp, ReaderState& state, ILog& log, IDialUpUi& ui)
    : dialUp_(dialUp), state_(state), log_(log), ui_(ui)
{
}

TDialUpConnection::~TDialUpConnection() = default;

// True also when there is nothing to do: profile off, dialling not allowed, no entries, or a
// connection already up.
bool TDialUpConnection::EnsureConnection()
{
    if (state_.Settings().useprofile == 0) return true;
    // A tick that the waiting event loop delivers must not start a second dial.
    if (dialling_) return false;

    const std::vector<tw::TDialEntry> entries = dialUp_.Entries();
    const bool connected = !dialUp_.Connections().empty();
    const ReaderSettings& settings = state_.Settings();
    if (connected || !settings.profallowc || entries.empty()) return true;

    std::optional<DialChoice> choice = ChooseDialEntry(entries, settings);
    bool answer = false;
    {
        FlagGuard dialling(dialling_);
        if (!settings.profcask && !settings.profpass.empty() && !settings.profuser.empty()) {
            answer = DialSilently(*choice);
        } else {
            const int32_t result = ui_.ShowDialDialog(*choice);
            // No dial is started here; accepting the dialog counts as the answer. The stored name
            // and password, if both are filled, let a later call dial silently when profcask is
            // off.
            if (result == mrOk || result == mrYes) {
                answer = true;
                state_.ChangeSettings([&](ReaderSettings& s) {
                    s.profuser = choice->UserName;
                    s.profpass = choice->Password;
                });
            }
        }
    }
    if (!answer) log_.AddLog(4, state_.Texts.Text("noconnavail"));
    return answer;
}

bool TDialUpConnection::DialSilently(const DialChoice& choice)
{
    ListenToDialler();
    log_.AddLog(0, state_.Texts.Text("dialnum") + " " + choice.PhoneNumber);
    // Set before Dial, so that an outcome arriving during that call is not overwritten with
    // Waiting.
    dialState_ = Waiting;
    if (dialUp_.Dial({choice.EntryName, choice.UserName, choice.Password, choice.PhoneNumber}) != tw::DialErrorNone) {
        dialState_ = Failed;
    } else if (!ui_.WaitUntil([this] { return dialState_ != Waiting; }, DialTimeout)) {
        // The dialler never answered: end the dial so that it cannot connect behind our back.
        dialState_ = Failed;
        dialUp_.HangUp();
    }
    StopListening();
    return dialState_ == Connected;
}

void TDialUpConnection::HangUpConnection()
{
    const ReaderSettings& settings = state_.Settings();
    if (settings.useprofile == 0 || !settings.profallowc || !settings.profhangup) return;
    // A dial under way owns the dialler.
    if (dialling_) return;
    const std::vector<tw::TDialEntry> entries = dialUp_.Entries();
    if (dialUp_.Connections().empty()) return;

    log_.AddLog(1, state_.Texts.Text("hangupphone") + "...");
    if (!ChooseDialEntry(entries, settings)) return;
    ListenToDialler();
    const uint32_t error = dialUp_.HangUp();
    StopListening();
    if (error != tw::DialErrorNone) log_.AddLog(4, state_.Texts.Text("errhangup"));
}

// A state that is neither an error nor connected is only logged, and DialSilently goes on waiting.
void TDialUpConnection::RasNotify(uint32_t state, uint32_t error)
{
    log_.AddLog(1, "RAS: " + dialUp_.StateText(state));
    if (error != tw::DialErrorNone) dialState_ = Failed;
    if (state == tw::DialStateConnected) {
        dialState_ = Connected;
        log_.AddLog(1, state_.Texts.Text("connestab"));
    }
}

void TDialUpConnection::ListenToDialler()
{
    const uint64_t id = ++listening_;
    std::weak_ptr<int> alive = alive_;
    IDialUpUi& ui = ui_;
    dialUp_.SetNotify([this, id, alive, &ui](uint32_t state, uint32_t error) {
        ui.Post([this, id, alive, state, error] {
            // alive is tested first, so that listening_ is not read from a destroyed object. The
            // id then drops what was queued for an earlier period: a task posted under 1 finds 2
            // once StopListening has run.
            if (alive.lock() && listening_ == id) RasNotify(state, error);
        });
    });
}

void TDialUpConnection::StopListening()
{
    dialUp_.SetNotify({});
    ++listening_;
}

} // namespace tidewell

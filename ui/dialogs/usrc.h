// The feed dialog: adds a feed or edits one. Its callers fill it and store what it gives back;
// it checks an address by downloading and parsing it, offers the feed links of a web page
// (Tfsrc4), fetches the site's icon, asks for a login (Tfsrc3), shows the stored data of a feed
// (Tfsrc2) and keeps the feed's choice of filters (the list on its second page).
//
// Downloads run on a thread of their own (HttpTask) while the dialog waits; closing the dialog
// cancels them. An address given by another program or a drop (PresetUrl) must be http or https;
// the dialog shows it and fetches nothing before the user presses "load" or OK, since a web page
// may have chosen it. Only the explore command's address (PresetLoads) loads at once, and that
// load waits for the user's OK. A load the user starts confirms the dialog by itself when it
// found a feed with a title, unless the address is subscribed already.
#pragma once

#include "reader/Ports.h"
#include "reader/rssglobal.h"
#include "ui/ports/HttpTask.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QTreeWidget;

namespace Ui {
class Tfsrc;
}

namespace tidewell {

class TXMLp;
class Tdm;
class Tfsrc2;
class Tfsrc3;
class Tfsrc4;

// What a feed's address gave: the text, or why there is none.
struct FeedFetch {
    bool Ok = false;
    bool Cancelled = false;
    int Status = 0;  // the HTTP status; 0 for a local file
    std::string Text;
    std::string ContentType;  // of the answer; "" for a local file
};

// Downloads the address on the task, waiting in window; a "file:" address is read from disk only
// with allowFile (an address the user typed).
FeedFetch FetchFeed(HttpTask& task, const std::string& url, bool useLogin, const std::string& user,
                    const std::string& password, QWidget* window, bool allowFile);
// Parses the fetched text into parser, as a worker reads it: a text that names no charset and
// cannot tell its own reads in the one of the address's domain or of the program's language.
// True when it is a feed.
bool ParsesAsFeed(const FeedFetch& fetched, const std::string& url, std::string_view languageId, TXMLp& parser);
// The news-list layout proposed for a feed by what its items carry.
std::string ProposedColumnLayout(const TXMLp& parser);
// Whether the address is http or https (any case).
bool IsWebAddress(std::string_view address);

// The largest site icon kept, in bytes.
inline constexpr size_t MaxSiteIconBytes = 5999;

class Tfsrc : public QDialog {
    Q_OBJECT
public:
    Tfsrc(ReaderState& state, Tdm& dm, IUi& ui, ISpawner& spawner, QWidget* parent = nullptr);
    ~Tfsrc() override;

    // Set by the caller.
    int32_t FeedId = 0;      // 0 for a new feed
    std::string PresetUrl;   // put into url; emptied when the dialog closes
    bool PresetLoads = false;  // PresetUrl is loaded at once
    // Given back.
    std::string IconFile;    // the icon folder + FeedId + ".ico"
    std::string ChosenIcon;  // the icon chosen or fetched; empty for the default icon
    bool IconFetched = false;
    std::string ColumnLayout;  // proposed by the last successful load
    // The working copy of the feed's choice of filters, by number.
    FilterChoice FilterSelected{};

    // Run by the filter button (the main window's filter editor) and the help button.
    std::function<void()> OnFilters;
    std::function<void()> OnHelp;

    // FormActivate, then modal.
    int Execute();
    // Why this session fetches no feed and adds none; "" when it does. With a reason the dialog
    // shows it, loads nothing (a preset address neither) and cannot confirm a new feed.
    void SetRefusal(const QString& why);

    Ui::Tfsrc& Form() const { return *ui_; }
    // The feed's description in its field. A huge one is shown cut and read-only (its layout
    // would hold the window), and Description() gives it back whole.
    void SetDescription(const std::string& description);
    std::string Description() const;
    Tfsrc2* fsrc2() const { return fsrc2_.get(); }
    Tfsrc3* fsrc3() const { return fsrc3_.get(); }
    Tfsrc4* fsrc4() const { return fsrc4_.get(); }
    HttpTask& Task() { return task_; }

    // The filter list.
    void ClearFiltrSet();
    void LoadFiltrSet();
    void EnumFiltrs();
    void DeleteFilters(int32_t feedId);
    void SaveFilter();

    // Handlers, named after the form's events.
    void FormActivate();
    void FormClose();
    void titleChange();
    void loadsClick();
    void testsClick();
    void tlinfoClick();
    void sauthClick(bool checked);
    void chiconClick();
    void deficoClick();
    void getsndClick();
    void tlfltrsClick();

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Downloads and checks the address in url; confirm lets a found feed confirm the dialog.
    void Load(bool confirm, int depth = 0);
    void FetchSiteIcon(const std::string& address);
    void SetDefaultIcon();
    bool ShowIcon(const std::string& file);
    void Warn(const std::string& text);
    std::string Text(std::string_view key) const { return state_.Texts.Text(key); }

    ReaderState& state_;
    Tdm& dm_;
    IUi& ui_port_;
    ISpawner& spawner_;
    std::unique_ptr<Ui::Tfsrc> ui_;
    std::unique_ptr<Tfsrc2> fsrc2_;
    std::unique_ptr<Tfsrc3> fsrc3_;
    std::unique_ptr<Tfsrc4> fsrc4_;
    HttpTask task_;
    bool open_ = false;
    QString refusal_;
    // The description when the field shows it cut; empty otherwise.
    std::string cutDescription_;
};

} // namespace tidewell

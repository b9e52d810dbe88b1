// The mobile-profile window: the profiles the reader knows (mprofile) in a list, and the commands
// that create one on the profile service, connect to one, edit or delete one, publish the reader's
// feed list into one (the OPML export's document) and fetch one's feed list into the import
// dialog. A row exists only once the service confirmed the profile; a failed request changes
// neither the table nor the list. Owner rows ("O": created here or verified with the password)
// may be published and edited; guest rows ("G") only fetched and deleted.
#pragma once

#include "reader/Ports.h"
#include "reader/exchange/TreeExport.h"
#include "reader/udm.h"
#include "ui/exchange/ProfileConnection.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class Tfmobilep;
}

namespace tidewell {

class ReaderState;
class Tfaddmprof;
class Tfconnmprof;
class Tfprogress;

class Tfmobilep : public QDialog {
    Q_OBJECT
public:
    Tfmobilep(ReaderState& state, Tdm& dm, IUi& ui, const IClock& clock, Tfprogress& progress,
              QWidget* parent = nullptr);
    ~Tfmobilep() override;

    // A profile id handed over by the local server: the next showing opens the connect dialog
    // with it. Cleared when taken.
    QString PresetProfileId;

    // The folders and feeds as the export writes them.
    std::function<std::vector<FeedTreeEntry>()> ExportTree;
    // Runs the import dialog over a profile's feed list (the window's caption, the list's text).
    std::function<void(const QString& caption, const std::string& text)> ImportProfile;
    // Whether a profile's list may be fetched to add its feeds (when not, it says why). Unset: yes.
    std::function<bool()> MayAddFeeds;
    // The help button's command.
    std::function<void()> Help;

    ProfileConnection& Service() { return service_; }
    Tfaddmprof& faddmprof() { return *faddmprof_; }
    Tfconnmprof& fconnmprof() { return *fconnmprof_; }

    QTreeWidget* list() const;
    QPushButton* tlcreate() const;
    QPushButton* tlconn() const;
    QPushButton* tlpub() const;
    QPushButton* tlact() const;
    QPushButton* tledit() const;
    QPushButton* tldel() const;
    QPushButton* tlcancel() const;

    // The feed list as the OPML export writes it, behind the progress window.
    std::string BuildProfileOpml();

    QTimer testadd;

public slots:
    void SetButtons();
    void testaddTimer();
    void tlcreateClick();
    void tlconnClick();
    void tlpubClick();
    void tlactClick();
    void tleditClick();
    void tldelClick();

protected:
    // FormShow: the list read again from mprofile.
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    QTreeWidgetItem* AddRow(const MobileProfile& profile);
    // The selected row; none when nothing is selected.
    QTreeWidgetItem* Selected() const;
    static bool IsOwnerRow(const QTreeWidgetItem* row);
    static std::string RowId(const QTreeWidgetItem* row);
    // The password stored for the id: the one row's, else empty.
    std::string StoredPassword(const std::string& id);
    // Stores the profile in place of the rows of replacedId (table and list); the new row is
    // focused when it was stored.
    void StoreProfile(const MobileProfile& profile, const std::string& replacedId);
    void Box(std::string_view key, MsgDlgType type);
    bool Ask(std::string_view key);

    std::unique_ptr<Ui::Tfmobilep> ui_;
    ReaderState& state_;
    Tdm& dm_;
    IUi& iui_;
    const IClock& clock_;
    Tfprogress& progress_;
    ProfileConnection service_;
    std::unique_ptr<Tfaddmprof> faddmprof_;
    std::unique_ptr<Tfconnmprof> fconnmprof_;
};

} // namespace tidewell

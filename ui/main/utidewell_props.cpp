// The main window's property commands: the action editor, the folder and common properties of
// the tree's folders with their columns, the item properties, the list's columns dialog,
// printing the list's items and sending one by mail.
#include "ui/main/utidewell.h"

#include "platform/Files.h"
#include "reader/TextView.h"
#include "reader/udm.h"
#include "ui/BusyCursor.h"
#include "ui/ports/Dialogs.h"
#include "ui/main/FeedTree.h"
#include "ui/main/NewsListModel.h"
#include "ui/main/PrintPages.h"
#include "ui/QtText.h"
#include "ui/ShownText.h"
#include "ui/ports/UiPorts.h"
#include "ui/dialogs/uanaction.h"
#include "ui/dialogs/ucolsetup.h"
#include "ui/dialogs/ufoler.h"
#include "ui/dialogs/ugprops.h"
#include "ui/dialogs/umsgdet.h"
#include "ui_utidewell.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTreeView>

namespace tidewell {

// Runs the main window's property dialogs and lays out the list's items for print. Dialogs are
// made on first use and kept; the folder, common-properties and column dialogs are filled before
// they open and read back only after OK. The group commands gather a subtree's feed ids and folder
// keys first, then hand them to the data module in one call. The column dialog leaves its outcome
// in the a_setcol action's data, which a_gcolsExecute reads before it spreads the layout. While
// printing, one PrintState carries the vertical position and page number from item to item.
void Tftidewell::ConnectProps()
{
    // Each name must belong to an action that exists by now, so CreateActions has to run before
    // this.
    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_gprops", &Tftidewell::a_gpropsExecute}, {"a_gcols", &Tftidewell::a_gcolsExecute},
        {"a_setcol", &Tftidewell::a_setcolExecute}, {"a_print", &Tftidewell::a_printExecute},
    };
    for (const auto& [name, handler] : handlers)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
    // The item and folder branches of the properties command.
    OnItemProperties = [this] {
        const ListRow* row = listModel_->Row(CurrentListRow());
        if (!dm_ || row == nullptr) return;
        Tfmsgdet& window = fmsgdet();
        window.MessageId = QString::number(row->Id);
        window.exec();
    };
    OnFolderProperties = [this](const std::string& folderKey) {
        // The key is looked up afresh at each call, so a folder that has left the tree is passed
        // over.
        if (TreeNode* node = FindNodeByKind(8, folderKey); node && dm_) FolderProperties(node);
    };
}

// ---------------------------------------------------------------------------------------------
// The forms

Tfanaction& Tftidewell::fanaction()
{
    // The constructor takes a reference to the data module, so callers check dm_ first. The window
    // is the Qt parent and deletes the dialog.
    if (!fanaction_) {
        fanaction_ = new Tfanaction(state_, *dm_, *this, [this]() -> ISpawner& { return UrlSpawner(); }, this);
        fanaction_->setWindowFlag(Qt::Window);
        languages_.Translate(fanaction_);
    }
    return *fanaction_;
}

Tffolder& Tftidewell::ffolder()
{
    if (!ffolder_) {
        ffolder_ = new Tffolder(state_, this);
        ffolder_->DefaultIcon = tree_->Icons.Picture(PictureFolder, "F");
        ffolder_->OnHelp = [this] { a_helpExecute(); };
        languages_.Translate(ffolder_);
    }
    return *ffolder_;
}

Tfgprops& Tftidewell::fgprops()
{
    if (!fgprops_) {
        fgprops_ = new Tfgprops(state_, this);
        fgprops_->OnHelp = [this] { a_helpExecute(); };
        languages_.Translate(fgprops_);
    }
    return *fgprops_;
}

Tfmsgdet& Tftidewell::fmsgdet()
{
    // As with the action editor, dm_ must exist before the first call.
    if (!fmsgdet_) {
        fmsgdet_ = new Tfmsgdet(state_, *dm_, *this, [this]() -> ISpawner& { return UrlSpawner(); }, this);
        languages_.Translate(fmsgdet_);
    }
    return *fmsgdet_;
}

Tfcolsetup& Tftidewell::fcolsetup()
{
    if (!fcolsetup_) {
        fcolsetup_ = new Tfcolsetup(state_, this);
        // Turns a stored field name into a translated caption; a field without a known column kind
        // shows its own name instead.
        fcolsetup_->Caption = [this](std::string_view field) {
            const ColumnKindDef* def = ColumnKindOf(ColumnKindOfField(field));
            return def ? Qs(Text(def->CaptionKey)) : QString::fromLatin1(field);
        };
        fcolsetup_->OnHelp = [this] { a_helpExecute(); };
        languages_.Translate(fcolsetup_);
    }
    return *fcolsetup_;
}

// ---------------------------------------------------------------------------------------------
// The action editor

void Tftidewell::ShowActionEditor(int32_t feedId, int32_t itemId)
{
    // Without a feed there is nothing to attach an action to, so ids of zero and below open
    // nothing.
    if (!dm_ || feedId <= 0) return;
    Tfanaction& editor = fanaction();
    editor.srcid()->setText(QString::number(feedId));
    // A negative item id is written as 0: -1 gives "0", while 57 stays "57".
    editor.msgid()->setText(QString::number(std::max(itemId, 0)));
    editor.exec();
}

// ---------------------------------------------------------------------------------------------
// Properties of a folder

void Tftidewell::FolderProperties(TreeNode* node)
{
    const std::string key = node->Data.Key;
    FolderInfo info;
    // A failed read may leave the record partly filled, so it is reset and the dialog opens with
    // default values.
    if (!dm_->GetFolderInfo(key, info)) info = FolderInfo();
    const auto [folders, feeds] = CountSubtree(node);

    Tffolder& dialog = ffolder();
    const QString caption = Qs(node->Data.Caption);
    SetValueTitle(&dialog, caption, QStringLiteral(" - ") + Qs(Text("properties")).toLower());
    dialog.title()->setText(caption);
    dialog.fullpath()->setText(Qs(dm_->GetFolderPath(key)));
    dialog.snd()->setText(Qs(info.Sound));
    dialog.contain()->setText(Qs(Text("offolders")) + QStringLiteral(": ") + QString::number(folders) +
                              QStringLiteral("  ") + Qs(Text("offeeds")) + QStringLiteral(": ") +
                              QString::number(feeds));
    dialog.ShowIcon(tree_->Icons.Picture(node->Data.ImageIndex, key));
    const QString iconFile = Qs(state_.IconFile(key));
    // An empty path stands for a folder without an icon file; if it is still empty after OK, the
    // branch below deletes the file.
    dialog.IconFile = QFile::exists(iconFile) ? iconFile : QString();
    dialog.ap()->setChecked(IsTrue(info.AllowPop));
    if (dialog.exec() != QDialog::Accepted) return;

    BusyCursor busy;
    // The icon: the chosen file is copied to the folder's icon name; the chosen file stays. A
    // session that keeps nothing leaves the icon files, and so the icon, as they are.
    if (!state_.KeepsNothing) {
        // Ends up true only if a file stands under the folder's icon name and the tree could load
        // it. If the chosen file cannot be opened, an icon already stored there is therefore kept.
        bool ownIcon = false;
        if (!dialog.IconFile.isEmpty()) {
            QFile chosen(dialog.IconFile);
            if (chosen.open(QIODevice::ReadOnly)) {
                // Read whole and closed before the write: when the user leaves the icon alone, the
                // chosen file and the target are the same file.
                const QByteArray bytes = chosen.readAll();
                chosen.close();
                tw::ReplaceFileContent(iconFile.toStdString(), std::string_view(bytes.constData(), size_t(bytes.size())));
            }
            ownIcon = QFile::exists(iconFile) && tree_->Icons.LoadFile(key, iconFile);
        } else {
            tw::DeleteFile(iconFile.toStdString());
        }
        // Drops the tree's picture for this key, so that the node's indexes below and the icon
        // store agree.
        if (!ownIcon) tree_->Icons.Remove(key);
        node->Data.ImageIndex = ownIcon ? PictureOwnIcon : PictureFolder;
        node->Data.SelectedIndex = ownIcon ? PictureOwnIcon : PictureFolderOpen;
    }

    const std::string title = dialog.title()->text().toStdString();
    // Renames only on a real change, but the sound and popup flag further down are written after
    // every OK.
    if (title != node->Data.Caption) {
        node->Data.Caption = title;
        dm_->RenameFolder(key, title);
    }
    tree_->Changed(node);
    // A new caption can change the folder's place among its siblings; a node without a parent has
    // none to be sorted with.
    if (node->Parent() != nullptr) tree_->SortChildren(node->Parent());
    dm_->SetFolderNotify(key, dialog.snd()->text().toStdString(), dialog.ap()->isChecked());
}

// ---------------------------------------------------------------------------------------------
// Common properties and columns of a folder's subtree

void Tftidewell::a_gpropsExecute()
{
    TreeNode* node = FocusedTreeNode();
    // Only keys that begin with F are accepted; the test for an empty key must come before its
    // first character is read.
    if (!dm_ || node == nullptr || node->Data.Key.empty() || node->Data.Key[0] != 'F') return;
    const auto [feedIds, feedCount] = CollectFeedIds(node);
    const auto [folderKeys, folderCount] = CollectFolderKeys(node);
    if (feedCount == 0 && folderCount == 0) return;

    Tfgprops& dialog = fgprops();
    dialog.foldercount()->setText(QString::number(folderCount));
    dialog.feedcount()->setText(QString::number(feedCount));
    // Starting values, which stay if the first feed or the folder cannot be read.
    dialog.ap()->setChecked(true);
    dialog.snd()->clear();
    dialog.dperiod()->setCurrentIndex(0);
    if (feedCount > 0) {
        dialog.dperiod()->setEnabled(true);
        FeedInfo feed;
        // The first feed of the subtree stands for all of them in the dialog: "12,15,9" shows the
        // values of feed 12. Text that is no number becomes 0 and is skipped.
        const int32_t first = SettingInteger(FirstField(feedIds, ',')).value_or(0);
        if (first > 0 && dm_->ReadFeedInfo(first, feed)) {
            dialog.ap()->setChecked(IsTrue(feed.AllowPop));
            dialog.snd()->setText(Qs(feed.Sound));
            // Keeps the index within 0 to 9: a stored 12 selects entry 9, a stored -1 entry 0.
            dialog.dperiod()->setCurrentIndex(std::clamp(feed.PeriodNum, 0, 9));
        }
    } else {
        dialog.dperiod()->setEnabled(false);
        // Index -1 also keeps the period out of the change, since only an index of 0 or more is
        // taken after OK.
        dialog.dperiod()->setCurrentIndex(-1);
        // Without feeds the dialog starts from the folder's own values.
        const std::string& own = node->Data.Key;
        FolderInfo info;
        if (own != "F" && dm_->GetFolderInfo(own, info)) {
            dialog.ap()->setChecked(IsTrue(info.AllowPop));
            dialog.snd()->setText(Qs(info.Sound));
        }
    }
    // Must follow the filling of the fields: a marker that is showing after OK means its value is
    // to be written, and loaded values are no change.
    dialog.HideMarkers();
    if (dialog.exec() != QDialog::Accepted) return;

    BusyCursor busy;
    GroupChange change;
    // isHidden tells whether the marker itself was hidden. isVisible would be false for every
    // marker here, because the dialog has already closed.
    if (!dialog.lbap()->isHidden()) change.AllowPop = dialog.ap()->isChecked();
    // An empty text is still a set value: with its marker showing, it replaces the sound
    // throughout the subtree.
    if (!dialog.lbsnd()->isHidden()) change.Sound = dialog.snd()->text().toStdString();
    if (!dialog.lbdperiod()->isHidden() && dialog.dperiod()->currentIndex() >= 0)
        change.Period = dialog.dperiod()->currentIndex();
    // OK without a marked value writes nothing, so feeds with differing values keep them.
    if (!change.AllowPop && !change.Sound && !change.Period) return;
    dm_->SetGroupProperties(GroupRowsOf(node == FoldersNode(), feedIds, folderKeys), change);
}

void Tftidewell::a_gcolsExecute()
{
    // With 1 in the action's data the command concerns the current list alone, and no subtree is
    // touched.
    if (Action(QStringLiteral("a_gcols"))->data().toInt() == 1) {
        a_setcolExecute();
        return;
    }
    TreeNode* node = FocusedTreeNode();
    if (!dm_ || node == nullptr || node->Data.Key.empty() || node->Data.Key[0] != 'F') return;
    const auto [feedIds, feedCount] = CollectFeedIds(node);
    const auto [folderKeys, folderCount] = CollectFolderKeys(node);
    a_setcolExecute();
    // The column dialog returns nothing itself; a tag other than 1 means it was cancelled.
    if (SetcolTag() != 1) return;
    BusyCursor busy;
    // The flag must be up for the whole group write and down again afterwards, so no return may be
    // put between the two assignments.
    ColumnsRebuilding = true;
    if (!LastListLayout.empty()) dm_->SetGroupLayout(GroupRowsOf(node == FoldersNode(), feedIds, folderKeys), LastListLayout);
    ColumnsRebuilding = false;
}

// ---------------------------------------------------------------------------------------------
// The list's columns

int Tftidewell::SetcolTag() const
{
    // Gives 1 after the column dialog was accepted and 0 after it was cancelled.
    return Action(QStringLiteral("a_setcol"))->data().toInt();
}

void Tftidewell::a_setcolExecute()
{
    QAction* action = Action(QStringLiteral("a_setcol"));
    Tfcolsetup& dialog = fcolsetup();
    dialog.list()->clear();
    QHeaderView* header = ui_->dlist->horizontalHeader();
    // Goes by visual position, so the dialog lists the columns in the order on screen even after
    // they were dragged. The marker columns in front are left out and cannot be edited.
    for (int visual = MarkerColumns; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        const ListColumn* column = listModel_->ColumnAt(logical);
        const ColumnKindDef* def = column ? ColumnKindOf(column->Kind) : nullptr;
        if (def == nullptr) continue;
        QString caption = listModel_->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString();
        // Removes a single leading space from the header text, so the dialog shows the bare
        // caption.
        if (caption.startsWith(QLatin1Char(' '))) caption.remove(0, 1);
        // The field name identifies the entry when the columns are rebuilt; the caption is for
        // display.
        Tfcolsetup::AddEntry(dialog.list(), caption, QString::fromLatin1(def->Field), StoredColumnWidth(logical));
    }
    // Reset before the dialog opens, so that Cancel cannot leave the 1 of an earlier run for
    // a_gcolsExecute to find.
    action->setData(0);
    dialog.shgrid()->setChecked(state_.GridFlag == "Y");
    dialog.shstripes()->setChecked(state_.StripesFlag == "Y");
    if (dialog.exec() != QDialog::Accepted) return;

    state_.GridFlag = BoolToYN(dialog.shgrid()->isChecked());
    state_.StripesFlag = BoolToYN(dialog.shstripes()->isChecked());
    ApplyStripes();
    action->setData(1);
    // The columns are rebuilt from nothing in the dialog's order, so an entry missing from its
    // list is gone from the table too.
    ClearListColumns();
    for (int row = 0; row < dialog.list()->count(); ++row)
        AddListColumn(ColumnKindOfField(Tfcolsetup::EntryField(dialog.list(), row).toStdString()),
                      ColumnEntryWidth(Tfcolsetup::EntryWidth(dialog.list(), row)));
    EndListColumns();
    // Saved only once the rebuild is complete, under the key of the node being shown.
    SaveListLayout(state_.CurrentNodeKey);
    ui_->dlist->viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Printing

void Tftidewell::a_printExecute()
{
    if (!dm_ || listModel_->Rows() == 0) return;
    // A printing object set from outside takes precedence; otherwise the system's is made once and
    // kept for later jobs.
    if (!Printing && !systemPrinting_) systemPrinting_ = std::make_shared<SystemPrinting>();
    IPrinting& printing = Printing ? *Printing : *systemPrinting_;
    if (!printing.PrinterInstalled()) {
        ShowMessageDialog(state_, *this, Text("noprintava"), MsgDlgType::Warning, {MsgDlgBtn::OK});
        return;
    }
    const std::optional<PrintRange> range = printing.ChooseRange(this);
    if (!range) return;

    BusyCursor busy;
    const int current = CurrentListRow();
    std::vector<int> rows;
    if (*range == PrintRange::All) {
        for (int row = 0; row < listModel_->Rows(); ++row) rows.push_back(row);
    } else {
        rows = ListRowsWithCurrent();
    }
    // Rows are turned into item ids before the job begins, so the printing no longer depends on
    // row positions.
    std::vector<int32_t> ids;
    for (int row : rows)
        if (const ListRow* r = listModel_->Row(row)) ids.push_back(r->Id);

    std::unique_ptr<IPageTarget> page = printing.BeginJob(QString::fromLatin1(AppName));
    if (!page) return;
    PrintState print;
    // Margins of 5 mm in device pixels, about 59 at 300 dpi.
    print.MarginX = MmToPixelsX(5, page->DpiX());
    print.MarginY = MmToPixelsY(5, page->DpiY());
    const QRect clip = page->ClipRect();
    print.TextWidth = clip.width() - 2 * print.MarginX;
    // Both margins come off the height: a clip 3400 pixels high with margins of 59 gives 3282.
    // Items end above this line, and the footer is drawn below it.
    print.TextBottom = clip.height() - 2 * print.MarginY;
    print.Y = print.MarginY;
    print.Body = QFont(Qs(state_.Settings().tifont));
    // Keeps the print font between 4 and 72 points, whatever the setting holds.
    print.Body.setPointSize(std::clamp(state_.Settings().tifontsize, 4, 72));
    page->SetFont(print.Body);
    for (int32_t id : ids) PrintItem(*page, print, id);
    // PrintItem writes a footer only when it turns a page, so the last page gets its own here.
    PrintFooter(*page, print);
    page->End();
    SetCurrentListRow(current);
}

void Tftidewell::PrintItem(IPageTarget& page, PrintState& print, int32_t itemId)
{
    // A failure skips the rest of this item only; the items after it are still printed.
    try {
        MsgInfo item;
        if (!dm_->GetMsgInfo(itemId, item) || item.Id != itemId) return;
        std::string source = dm_->GetFeedTitle(item.FeedId);
        // Builds a line such as "Feed (Folder) Author - date", leaving out parts that are empty.
        // The keys F and TOP add no folder name.
        if (item.FolderKey != "F" && item.FolderKey != "TOP")
            source += " (" + dm_->GetFolderTitle(FolderNumberOfKey(item.FolderKey)) + ")";
        if (!item.Author.empty()) source += " " + item.Author;
        // A date that cannot be formatted is printed as stored.
        if (!item.PubDate.empty()) source += " - " + FormatStampWeekday(state_, item.PubDate).value_or(item.PubDate);

        QFont bold = print.Body;
        bold.setBold(true);
        QFont underlined = print.Body;
        underlined.setUnderline(true);
        QFont italic = print.Body;
        italic.setItalic(true);

        // The font must be set before the metrics are taken: the description is wrapped by the
        // widths of the italic font it is drawn in.
        page.SetFont(italic);
        const FontTextMeasure measure(page.Metrics());
        const std::vector<std::string> lines =
            WrapTextToLines(DescriptionText(item.Description), measure, print.MarginX, print.MarginX + print.TextWidth);
        const int32_t lineHeight = page.Metrics().height();
        page.SetFont(bold);
        const int32_t titleHeight = page.Metrics().height();
        page.SetFont(print.Body);
        const int32_t bodyHeight = page.Metrics().height();
        page.SetFont(underlined);
        const int32_t linkHeight = page.Metrics().height();
        const int32_t gap = MmToPixelsY(5, page.DpiY());
        const int32_t height =
            titleHeight + bodyHeight + linkHeight + lineHeight * static_cast<int32_t>(lines.size()) + gap;

        // Measured before anything is drawn, so that the item moves as a whole: at Y 3000 with a
        // bottom of 3282, a height of 319 starts a new page.
        if (print.Y + height > print.TextBottom) {
            // The footer belongs to the page being left, so it comes before NewPage and before the
            // number goes up.
            PrintFooter(page, print);
            page.NewPage();
            ++print.Page;
            print.Y = print.MarginY;
        }
        // Draws one line at the current position and moves Y down by its height, so the calls
        // below must stay in reading order.
        const auto line = [&](const QFont& font, int32_t lineHeightOf, const std::string& text) {
            page.SetFont(font);
            page.DrawText(QRect(print.MarginX, print.Y, print.TextWidth, lineHeightOf), Qt::AlignLeft | Qt::AlignTop,
                          Qs(text));
            print.Y += lineHeightOf;
        };
        line(bold, titleHeight, item.Title);
        line(print.Body, bodyHeight, source);
        line(underlined, linkHeight, item.Link);
        for (const std::string& text : lines) line(italic, lineHeight, text);
        page.SetFont(print.Body);
        print.Y += gap;
    } catch (const std::exception&) {
        // The failure may have come while another font was set; the next item starts from the body
        // font again.
        page.SetFont(print.Body);
    }
}

void Tftidewell::PrintFooter(IPageTarget& page, PrintState& print)
{
    // This is one margin above the clip's lower edge: 3282 + 59 = 3341 in a clip of 3400.
    const int32_t lineY = print.TextBottom + print.MarginY;
    page.DrawLine(QPoint(print.MarginX, lineY), QPoint(print.MarginX + print.TextWidth, lineY));
    QFont footer(QStringLiteral("Arial"));
    footer.setPointSize(8);
    page.SetFont(footer);
    // At 6 mm below the text area, the footer text starts about 1 mm under the line, which lies 5
    // mm below it.
    const int32_t top = print.TextBottom + MmToPixelsY(6, page.DpiY());
    // The height comes from the footer font, so that font has to be set first.
    const QRect area(print.MarginX, top, print.TextWidth, page.Metrics().height());
    // The program's name, the date and the page number share one rectangle and are kept apart by
    // their alignment alone.
    page.DrawText(area, Qt::AlignLeft | Qt::AlignTop,
                  Qs(std::string(AppName) + " - " + std::string(AppVersion)));
    page.DrawText(area, Qt::AlignRight | Qt::AlignTop, Qs(FormatStampDate(state_, NowStamp(clock_))));
    page.DrawText(area, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("- %1 -").arg(print.Page));
    page.SetFont(print.Body);
}

} // namespace tidewell

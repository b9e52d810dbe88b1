/*
 * Shows the stored details of one item and opens its links. On each show FormShow() turns
 * MessageId into a number and hands it to ShowMessagePos(), which reads the item and its feed
 * through dm_ and fills the labels, or blanks them when there is no such item. ItemLink and
 * FeedLink hold the links as stored, apart from the label text, and the click handlers open those.
 */
#include "ui/dialogs/umsgdet.h"

#include "reader/TextView.h"
#include "reader/udm.h"
#include "ui/ClickFilter.h"
#include "ui/main/NewsList.h"
#include "ui/QtText.h"
#include "ui/ShownLink.h"
#include "ui/ShownText.h"
#include "ui_umsgdet.h"


namespace tidewell {

Tfmsgdet::Tfmsgdet(ReaderState& state, Tdm& dm, IUi& ui, std::function<ISpawner&()> spawner, QWidget* parent)
    : QDialog(parent), state_(state), dm_(dm), uiPort_(ui), spawner_(std::move(spawner)),
      ui_(std::make_unique<Ui::Tfmsgdet>())
{
    ui_->setupUi(this);
    connect(ui_->tlok, &QPushButton::clicked, this, &QDialog::accept);
    // The title and its link open the item, the feed name and its link below open the feed's site.
    for (QLabel* label : {ui_->lb_title, ui_->lb_url}) WatchClicks(label, [this] { lb_titleClick(); });
    for (QLabel* label : {ui_->lb_src, ui_->lb_url2}) WatchClicks(label, [this] { lb_url2Click(); });
    for (QLabel* label : {ui_->lb_src, ui_->lb_url2, ui_->lb_title, ui_->lb_url, ui_->lb_author, ui_->lb_folder,
                          ui_->lb_getdate, ui_->lb_pubdate})
        MakeValueLabel(label);
}

Tfmsgdet::~Tfmsgdet() = default;

QLabel* Tfmsgdet::Label(const char* name) const
{
    // Finds a label by its object name in the form; the result is null when no label has that
    // name.
    return findChild<QLabel*>(QString::fromLatin1(name));
}

void Tfmsgdet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void Tfmsgdet::FormShow()
{
    bool ok = false;
    // Text such as " 42 " gives 42, while empty text or "abc" fails the conversion and blanks the
    // window.
    const int32_t id = MessageId.trimmed().toInt(&ok);
    if (ok)
        ShowMessagePos(id);
    else
        CleanMessagePos();
}

void Tfmsgdet::CleanMessagePos()
{
    for (QLabel* label : {ui_->lb_src, ui_->lb_url2, ui_->lb_title, ui_->lb_url, ui_->lb_author, ui_->lb_folder,
                          ui_->lb_getdate, ui_->lb_pubdate})
        SetValueText(label, {});
    ui_->lb_datalen->clear();
    ItemLink.clear();
    FeedLink.clear();
}

void Tfmsgdet::ShowMessagePos(int32_t itemId)
{
    MsgInfo item;
    // The id read back must equal the one asked for, so a record of another item is not shown.
    if (itemId <= 0 || !dm_.GetMsgInfo(itemId, item) || item.Id != itemId) {
        CleanMessagePos();
        return;
    }
    FeedInfo feed;
    // A failed read may leave the record partly filled. A fresh one gives an empty feed link, and
    // the item's own details still show.
    if (!dm_.ReadFeedInfo(item.FeedId, feed)) feed = FeedInfo();
    SetValueText(ui_->lb_src, ShownLine(dm_.GetFeedTitle(item.FeedId)));
    SetValueText(ui_->lb_title, ShownLine(item.Title));
    SetValueText(ui_->lb_author, ShownLine(item.Author));
    if (const std::optional<std::string> folder = ItemFolderCaption(dm_, state_.Texts, item.FolderKey))
        SetValueText(ui_->lb_folder, ShownLine(*folder));
    ItemLink = item.Link;
    SetValueText(ui_->lb_url, ShownLink(item.Link));
    FeedLink = feed.Link;
    SetValueText(ui_->lb_url2, ShownLink(feed.Link));
    // A stamp that cannot be formatted is shown as it is stored.
    SetValueText(ui_->lb_getdate, ShownLine(FormatStampWeekday(state_, item.GetDate).value_or(item.GetDate)));
    SetValueText(ui_->lb_pubdate, ShownLine(FormatStampWeekday(state_, item.PubDate).value_or(item.PubDate)));
    ui_->lb_datalen->setText(QString::number(item.DataLen) + QLatin1Char(' ') + Qs(state_.Texts.Text("bytes")));
}

void Tfmsgdet::lb_titleClick()
{
    // The label's value tells whether there is something to open, but the address passed on is the
    // stored link, not its display form.
    if (!ValueText(ui_->lb_url).isEmpty()) OpenURL(state_, spawner_(), uiPort_, ItemLink);
}

void Tfmsgdet::lb_url2Click()
{
    if (!ValueText(ui_->lb_url2).isEmpty()) OpenURL(state_, spawner_(), uiPort_, FeedLink);
}

} // namespace tidewell

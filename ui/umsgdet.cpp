/*
 * Shows one news item and its feed in a dialog. Each showing runs FormShow, which turns the text
 * in MessageId into a number and has ShowMessagePos fill the labels, or CleanMessagePos empty
 * them. ItemLink and FeedLink keep the links as stored, beside labels that show them in
 * ShownLink's form, and a click opens the stored one.
 */
#include "ui/umsgdet.h"

#include "reader/TextView.h"
#include "reader/udm.h"
#include "ui/ClickFilter.h"
#include "ui/NewsList.h"
#include "ui/QtText.h"
#include "ui/ShownLink.h"
#include "ui_umsgdet.h"


namespace tidewell {

Tfmsgdet::Tfmsgdet(ReaderState& state, Tdm& dm, IUi& ui, std::function<ISpawner&()> spawner, QWidget* parent)
    : QDialog(parent), state_(state), dm_(dm), uiPort_(ui), spawner_(std::move(spawner)),
      ui_(std::make_unique<Ui::Tfmsgdet>())
{
    ui_->setupUi(this);
    connect(ui_->tlok, &QPushButton::clicked, this, &QDialog::accept);
    for (QLabel* label : {ui_->lb_title, ui_->lb_url}) WatchClicks(label, [this] { lb_titleClick(); });
    for (QLabel* label : {ui_->lb_src, ui_->lb_url2}) WatchClicks(label, [this] { lb_url2Click(); });
}

// Stands here because deleting ui_ needs the complete Ui type, which ui_umsgdet.h brings in.
Tfmsgdet::~Tfmsgdet() = default;

QLabel* Tfmsgdet::Label(const char* name) const
{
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
    // " 42 " gives 42, while empty text or "abc" leaves ok false. "0" and "-3" parse, and
    // ShowMessagePos turns them away.
    const int32_t id = MessageId.trimmed().toInt(&ok);
    if (ok)
        ShowMessagePos(id);
    else
        CleanMessagePos();
}

void Tfmsgdet::CleanMessagePos()
{
    for (QLabel* label : {ui_->lb_src, ui_->lb_url2, ui_->lb_title, ui_->lb_url, ui_->lb_author, ui_->lb_folder,
                          ui_->lb_getdate, ui_->lb_pubdate, ui_->lb_datalen})
        label->clear();
    ItemLink.clear();
    FeedLink.clear();
}

void Tfmsgdet::ShowMessagePos(int32_t itemId)
{
    MsgInfo item;
    if (itemId <= 0 || !dm_.GetMsgInfo(itemId, item) || item.Id != itemId) {
        CleanMessagePos();
        return;
    }
    FeedInfo feed;
    // An item whose feed can't be read is still shown; the fresh FeedInfo replaces whatever the
    // failed read left behind.
    if (!dm_.ReadFeedInfo(item.FeedId, feed)) feed = FeedInfo();
    ui_->lb_src->setText(Qs(dm_.GetFeedTitle(item.FeedId)));
    ui_->lb_title->setText(Qs(item.Title));
    ui_->lb_author->setText(Qs(item.Author));
    if (const std::optional<std::string> folder = ItemFolderCaption(dm_, state_.Texts, item.FolderKey))
        ui_->lb_folder->setText(Qs(*folder));
    ItemLink = item.Link;
    ui_->lb_url->setText(ShownLink(item.Link));
    FeedLink = feed.Link;
    ui_->lb_url2->setText(ShownLink(feed.Link));
    // A stamp that FormatStampWeekday gives no text for appears as it was stored.
    ui_->lb_getdate->setText(Qs(FormatStampWeekday(state_, item.GetDate).value_or(item.GetDate)));
    ui_->lb_pubdate->setText(Qs(FormatStampWeekday(state_, item.PubDate).value_or(item.PubDate)));
    ui_->lb_datalen->setText(QString::number(item.DataLen) + QLatin1Char(' ') + Qs(state_.Texts.Text("bytes")));
}

void Tfmsgdet::lb_titleClick()
{
    // The label only tells whether there is something to open; the address itself comes from
    // ItemLink.
    if (!ui_->lb_url->text().isEmpty()) OpenURL(state_, spawner_(), uiPort_, ItemLink);
}

void Tfmsgdet::lb_url2Click()
{
    if (!ui_->lb_url2->text().isEmpty()) OpenURL(state_, spawner_(), uiPort_, FeedLink);
}

} // namespace tidewell

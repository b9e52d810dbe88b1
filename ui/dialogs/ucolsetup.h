// The columns dialog of the news list: the columns available and the columns chosen, in order,
// with the stripes and grid switches. Each entry carries its field name, "|" and its width.
#pragma once

#include "reader/rssglobal.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string_view>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace Ui {
class Tfcolsetup;
}

namespace tidewell {

// The columns a list may show, in the order the dialog offers them, with their default widths.
struct AvailableColumn {
    std::string_view Field;
    int32_t Width;
};
inline constexpr AvailableColumn AvailableColumns[] = {{"title", 220},  {"getdate", 100}, {"author", 100},
                                                       {"feedid", 100}, {"treeid", 100},  {"pubdate", 100},
                                                       {"link", 220},   {"datalen", 60},  {"dcsubject", 100}};

// An entry's width text as a column width: 50 when it is no number, at least 10.
int32_t ColumnEntryWidth(const QString& width);

class Tfcolsetup : public QDialog {
    Q_OBJECT
public:
    Tfcolsetup(ReaderState& state, QWidget* parent = nullptr);
    ~Tfcolsetup() override;

    // The caption of a column field.
    std::function<QString(std::string_view field)> Caption;
    std::function<void()> OnHelp;

    // Appends an entry to a list.
    static void AddEntry(QListWidget* list, const QString& caption, const QString& field, int32_t width);
    // Whether an entry of the list has the field.
    static bool ExistInTV(const QListWidget* list, const QString& field);
    // An entry's field and width text.
    static QString EntryField(const QListWidget* list, int row);
    static QString EntryWidth(const QListWidget* list, int row);

    QListWidget* av() const;
    QListWidget* list() const;
    QCheckBox* shstripes() const;
    QCheckBox* shgrid() const;
    QPushButton* tladd() const;
    QPushButton* tldel() const;
    QPushButton* tlup() const;
    QPushButton* tldown() const;
    QPushButton* tlok() const;
    QPushButton* tlcancel() const;

public slots:
    void FormActivate();
    void tladdClick();
    void tldelClick();
    void tlupClick();
    void tldownClick();
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Swap(int offset);

    ReaderState& state_;
    std::unique_ptr<Ui::Tfcolsetup> ui_;
};

} // namespace tidewell

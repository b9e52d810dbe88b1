// The choice of a page to explore: the URL box's address and the pages the running browsers
// show, one row each. A double click or Enter explores the selected row; Escape cancels.
#pragma once

#include <QDialog>
#include <QHash>

#include <memory>
#include <string>

namespace Ui {
class Tfblist;
}

namespace tidewell {

class Tfblist : public QDialog {
    Q_OBJECT
public:
    explicit Tfblist(QWidget* parent = nullptr);
    ~Tfblist() override;

    // The list's column titles from a language's form texts "Tfblist.list.0" to ".2".
    void TranslateColumns(const QHash<QString, QString>& formTexts);
    void Clear();
    void AddRow(const QString& browser, const QString& title, const QString& url);
    int RowCount() const;
    // Focuses and selects the first row.
    void SelectFirst();
    // The selected row's URL; empty with none.
    QString SelectedUrl() const;
    QString Url(int row) const;

public slots:
    void listDblClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::Tfblist> ui_;
};

} // namespace tidewell

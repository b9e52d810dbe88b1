// The feed information beside the feed dialog: a tool window with a grid of keys and values.
#pragma once

#include <QWidget>

#include <memory>

class QTableWidget;

namespace Ui {
class Tfsrc2;
}

namespace tidewell {

class Tfsrc2 : public QWidget {
    Q_OBJECT
public:
    explicit Tfsrc2(QWidget* parent = nullptr);
    ~Tfsrc2() override;

    QTableWidget* i() const;
    void Clear();
    void AddRow(const QString& key, const QString& value);
    // The value of the first row with the key; empty when there is none.
    QString Value(const QString& key) const;

private:
    std::unique_ptr<Ui::Tfsrc2> ui_;
};

} // namespace tidewell

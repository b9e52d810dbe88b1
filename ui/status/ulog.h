// The log window: the newest lines of the program's log in a read-only memo.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QKeyEvent;
class QPlainTextEdit;

namespace Ui {
class Tflog;
}

namespace tidewell {

// The window keeps at most this many lines; the oldest go first.
inline constexpr int TflogLineLimit = 500;

class Tflog : public QWidget {
    Q_OBJECT
public:
    explicit Tflog(QWidget* parent = nullptr);
    ~Tflog() override;

    // Appends the lines in one update, then drops the oldest beyond the limit.
    void AddLines(const std::vector<std::string>& lines);
    QStringList Lines() const;

    QPlainTextEdit* loglist() const;

protected:
    // Escape closes the window, as it does a dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::Tflog> ui_;
};

} // namespace tidewell

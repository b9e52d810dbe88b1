// The dialog that creates a profile on the profile service or updates its name, owner and public
// flag. It closes with OK only once the service stored the profile; every other answer keeps it
// open for correction.
#pragma once

#include "reader/Ports.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace Ui {
class Tfaddmprof;
}

namespace tidewell {

class ProfileConnection;
class ReaderState;

// The edits' limits: the characters a user may type and the UTF-8 bytes of their columns.
inline constexpr int ProfileNameBytes = 50;
inline constexpr int ProfileOwnerBytes = 50;
inline constexpr int ProfileIdBytes = 30;
inline constexpr int ProfilePasswordChars = 20;
inline constexpr int ProfilePasswordBytes = 30;
// Names and ids shorter than this, trimmed, are refused.
inline constexpr int ProfileMinChars = 5;

// The characters of the text trimmed of blanks and control characters.
int TrimmedChars(const QString& text);

class Tfaddmprof : public QDialog {
    Q_OBJECT
public:
    Tfaddmprof(ReaderState& state, IUi& ui, ProfileConnection& service, QWidget* parent = nullptr);
    ~Tfaddmprof() override;

    enum Operation : uint8_t { Create = 0, Update = 1 };
    // Set by the caller before showing; an update shows the edits as the caller filled them.
    uint8_t UpdateMode = Create;

    QLineEdit* pname() const;
    QLineEdit* pid() const;
    QLineEdit* own() const;
    QLineEdit* ppass() const;
    QCheckBox* pub() const;
    QPushButton* tlaction() const;
    QPushButton* tlcancel() const;

public slots:
    void tlactionClick();
    void DoOperation(Operation operation);

protected:
    // FormShow.
    void showEvent(QShowEvent* event) override;

private:
    void Refuse(std::string_view key, QLineEdit* edit);

    std::unique_ptr<Ui::Tfaddmprof> ui_;
    ReaderState& state_;
    IUi& iui_;
    ProfileConnection& service_;
};

} // namespace tidewell

// The settings dialog: six pages of controls over the reader's settings. Every control is one row
// of SetupBindings (its name, the setting it shows, how); the dialog shows the settings by that
// table and OK stores them back in a fixed order: the plain values, the hot key, the close
// action, the local server, the debug switch, then the fonts. What reaches beyond the settings
// (the hot key, the server, the fonts, the pop-up and ticker tests) goes through Hooks, which
// the main window fills in.
#pragma once

#include "reader/rssglobal.h"

#include <QColor>
#include <QDialog>
#include <QHash>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <span>

class QAbstractButton;
class QColorDialog;
class QLineEdit;
class QToolButton;

namespace Ui {
class Tfsetup;
}

namespace tidewell {

// How a control shows its setting.
enum class SetupKind : uint8_t {
    Check,       // check box, a boolean
    Number,      // spin box or slider, an integer within the control's limits
    Text,        // line edit or editable list, a text of at most SetupTextBytes bytes
    Colour,      // colour preview, a colour stored as 0x00BBGGRR
    Period,      // list of the nine refresh periods, item index + 1
    Radio,       // radio button: checked is Value, unchecked 1 - Value; Other is its partner
    HotKey,      // key edit, Qt's key combination as an integer (0 none)
    IconRefresh, // check box, the run flag that fetches every feed's icon again
    StyleSheet,  // memo, the preview style sheet
};

// When OK stores a control: the plain values first, then each of the others in this order.
enum class SetupStep : uint8_t { Copy, HotKey, CloseAction, Server, DebugMode };

struct SetupBinding {
    const char* Control;
    const char* Setting;  // a setting's name; the run flag and the style sheet have none
    SetupKind Kind;
    SetupStep Step = SetupStep::Copy;
    int32_t Value = 1;            // Radio: the value of the checked button
    const char* Other = nullptr;  // Radio: the partner checked otherwise
};

// Every control of the dialog, page by page.
std::span<const SetupBinding> SetupBindings();

// sysval holds 200 bytes: no text control takes more.
inline constexpr int SetupTextBytes = 200;
// The help topic while the dialog is shown.
inline constexpr int32_t SetupHelpContext = 11;

QColor StoredColour(int32_t value);
int32_t ColourToStored(const QColor& colour);

class Tfsetup : public QDialog {
    Q_OBJECT
public:
    Tfsetup(ReaderState& state, IUi& ui, QWidget* parent = nullptr);
    ~Tfsetup() override;

    struct Hooks {
        // Gives the key to the global hot key; the key it holds afterwards (0 when refused).
        std::function<int32_t(int32_t key)> SetHotKey;
        std::function<void()> StopServer;
        std::function<void()> StartServer;
        // The news list and the item text take their fonts from the settings.
        std::function<void()> ApplyFonts;
        // Shows the pop-up with the list text for seconds at the opacity (0 to 255).
        std::function<void(const QString& text, int seconds, int opacity)> TestPopup;
        // Starts the ticker over the titles and their links.
        std::function<void(const QStringList& titles, const QStringList& links, int seconds, int opacity,
                           int32_t colour, int fontSize, const QString& font)>
            TestTicker;
        std::function<void()> Help;
    } hooks;

    // Page 0 with its item checked, every control from its setting.
    void LoadSettings();

    // The control of that name.
    QWidget* Control(const QString& name) const;
    int Page() const;
    QString Title() const;

public slots:
    void SelectPage(int page);  // o0Click to o5Click
    void tlokChange();
    void setdefChange();
    void tldefChange();
    void getsndClick();
    void brexplorerChange();
    // osdcolorcClick, pfontcolorClick, lfontcolorClick, scolorClick, gcolorClick.
    void PickColour(QToolButton* preview);
    void testpopChange();
    void testosdChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;  // FormShow
    void hideEvent(QHideEvent* event) override;  // FormClose

private:
    void LoadBinding(const SetupBinding& binding);
    void StoreBinding(const SetupBinding& binding, ReaderSettings& settings);
    void StoreStep(SetupStep step);
    void SetColour(QToolButton* preview, const QColor& colour);
    QColor Colour(const QToolButton* preview) const;
    // The chosen file into the edit when it fits; a longer one gets a warning.
    bool TakeFileName(QLineEdit* edit, const QString& file);
    std::string Text(std::string_view key) const { return state_.Texts.Text(key); }

    ReaderState& state_;
    IUi& iui_;
    std::unique_ptr<Ui::Tfsetup> ui_;
    std::array<QAbstractButton*, 6> pages_{};
    QColorDialog* sc_ = nullptr;
    QString sheetLineEnd_ = QStringLiteral("\r\n");
};

} // namespace tidewell

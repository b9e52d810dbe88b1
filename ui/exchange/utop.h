// The first-start wizard: four pages (welcome; how to get feeds; the interest groups of sets/;
// the start with the desktop session and the default feeds). It changes no table itself: the
// caller reads why it closed (ResultAction) and the choices on its last page, and imports a
// group or opens the catalogue, then shows it again where the user left off. It offers the
// catalogue and each default feed only when the build has their addresses; without the
// catalogue it starts on the interest groups.
#pragma once

#include "reader/Ports.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace Ui {
class Tftop;
}

namespace tidewell {

class ReaderState;

class Tftop : public QDialog {
    Q_OBJECT
public:
    // Why the wizard closed.
    static constexpr uint8_t Finished = 0;
    static constexpr uint8_t ImportGroup = 3;
    static constexpr uint8_t OpenCatalogue = 4;

    Tftop(ReaderState& state, IUi& ui, QWidget* parent = nullptr);
    ~Tftop() override;

    uint8_t CurrentPage = 1;
    uint8_t ResultAction = Finished;
    // Set by the caller before it shows the wizard again after ImportGroup: how many feeds the
    // import added, none when no chosen feed went through it. Only then does the wizard say what
    // the import added.
    std::optional<int32_t> GroupAdded;
    // Opens the product's web site (both link labels).
    std::function<void()> OpenWeb;

    void SetPage(int page);
    // The file name of the selected group; "" when none.
    QString SelectedGroupFile() const;

    QTreeWidget* list() const;
    QPushButton* button(const char* name) const;
    QRadioButton* mode(int index) const;
    QCheckBox* onstart() const;
    QCheckBox* deffeed(int index) const;  // 1 to 3
    // Whether the default feed has an address in this build (its box is shown only then).
    bool OffersFeed(int index) const;

public slots:
    void tlnextClick();
    void tlprevClick();
    void tlimpClick();
    void FormActivate();
    void Label3Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Shows the catalogue, the web links and the default feeds as far as the build has them.
    void OfferServices();
    void FillGroups();

    std::unique_ptr<Ui::Tftop> ui_;
    ReaderState& state_;
    IUi& iui_;
};

} // namespace tidewell

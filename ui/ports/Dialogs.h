// The one seam through which the program shows message boxes and file dialogs. The program uses
// the real ones; tests install their own and answer as scripted, so no modal window ever waits.
#pragma once

#include "reader/Ports.h"

#include <QString>

class QWidget;

namespace tidewell {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows the box modally; the Result of the button pressed (mrNone when closed otherwise).
    virtual int32_t MessageBox(QWidget* parent, const MessageBoxRequest& request);
    // The chosen file; empty when cancelled.
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter);
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter);
};

class LocalizedTexts;

// Asks for a sound file through the dialogs in use; empty when cancelled.
QString ChooseSoundFile(QWidget* parent, const LocalizedTexts& texts, const QString& folder = QString());

// The dialogs in use.
Dialogs& CurrentDialogs();
// Installs dialogs (not owned); nullptr puts the real ones back.
void SetDialogs(Dialogs* dialogs);

} // namespace tidewell

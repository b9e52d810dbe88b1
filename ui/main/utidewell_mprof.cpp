// The mobile profiles of the main window: the command that shows their window, and the local
// server's hand-over of a profile id, which opens the window and the connect dialog with the id
// filled in; nothing is sent before the user connects.
#include "ui/main/utidewell.h"

#include "reader/exchange/FeedListReader.h"
#include "ui/exchange/uaddmprof.h"
#include "ui/exchange/uconnmprof.h"
#include "ui/exchange/uimprss.h"
#include "ui/exchange/umobilep.h"

#include <QAction>

#include <utility>

namespace tidewell {

void Tftidewell::ConnectMobileProfiles()
{
    if (QAction* action = Action(QStringLiteral("a_mobprof")))
        connect(action, &QAction::triggered, this, &Tftidewell::a_mobprofExecute);
    ShowMobileProfile = [this] {
        const QString id = std::exchange(PresetProfileId, QString());
        // Without the service the id is dropped, not kept for a later showing.
        if (!dm_ || !ServiceOffered(state_.Services.Profiles)) return;
        fmobilep().PresetProfileId = id;
        fmobilep().exec();
    };
}

Tfmobilep& Tftidewell::fmobilep()
{
    if (!fmobilep_) {
        fmobilep_ = std::make_unique<Tfmobilep>(state_, *dm_, *this, clock_, fprogress(), this);
        fmobilep_->ExportTree = [this] { return ExportTree(); };
        fmobilep_->ImportProfile = [this](const QString& caption, const std::string& text) {
            fimprss().SourceText = text;
            ImportFeeds(QStringLiteral("memory"), caption, FeedListOpml, 0);
        };
        fmobilep_->MayAddFeeds = [this] { return MayAddFeeds(); };
        fmobilep_->Help = [this] { a_helpExecute(); };
        languages_.Translate(fmobilep_.get());
        languages_.Translate(&fmobilep_->faddmprof());
        languages_.Translate(&fmobilep_->fconnmprof());
    }
    return *fmobilep_;
}

void Tftidewell::a_mobprofExecute()
{
    if (!dm_ || !ServiceOffered(state_.Services.Profiles)) return;
    fmobilep().exec();
}

} // namespace tidewell

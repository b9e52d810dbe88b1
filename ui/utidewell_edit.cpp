// The main window's editing: the feed dialog and the filter editor it opens, and the commands
// that change the feed tree.
#include "ui/utidewell.h"

#include "ui/uafilter.h"
#include "ui/usrc.h"
#include "ui/usrc3.h"
#include "ui/usrc4.h"

#include <QAction>

namespace tidewell {

void Tftidewell::ConnectEdit()
{
    connect(Action(QStringLiteral("a_setfilter")), &QAction::triggered, this, &Tftidewell::a_setfilterExecute);
}

Tfsrc* Tftidewell::fsrc()
{
    if (!fsrc_ && dm_) {
        static SystemSpawner spawner;
        fsrc_ = std::make_unique<Tfsrc>(state_, *dm_, *this, spawner, this);
        languages_.Translate(fsrc_.get());
        languages_.Translate(fsrc_->fsrc3());
        languages_.Translate(fsrc_->fsrc4());
        fsrc_->OnFilters = [this] { a_setfilterExecute(); };
        fsrc_->OnHelp = [this] { a_helpExecute(); };
    }
    return fsrc_.get();
}

Tfafilter* Tftidewell::fafilter()
{
    if (!fafilter_ && dm_) {
        fafilter_ = std::make_unique<Tfafilter>(state_, *dm_, *log_, *this, this);
        languages_.Translate(fafilter_.get());
    }
    return fafilter_.get();
}

void Tftidewell::a_setfilterExecute()
{
    if (Tfafilter* editor = fafilter()) editor->Execute();
}

} // namespace tidewell

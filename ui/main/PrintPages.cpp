/*
 * Puts printed pages on a paged device through a QPainter, and drives the system's print dialog
 * and printer. ChooseRange() comes first, because it creates the printer that BeginJob() then
 * needs; the target BeginJob() returns draws on that printer, so the SystemPrinting object has to
 * outlive it.
 */
#include "ui/main/PrintPages.h"

#include <QPagedPaintDevice>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace tidewell {

PainterPageTarget::PainterPageTarget(QPagedPaintDevice& device) : device_(device)
{
    painter_.begin(&device_);
}

PainterPageTarget::~PainterPageTarget()
{
    if (painter_.isActive()) painter_.end();
}

int PainterPageTarget::DpiX() const { return device_.logicalDpiX(); }
int PainterPageTarget::DpiY() const { return device_.logicalDpiY(); }

QRect PainterPageTarget::ClipRect() const
{
    return QRect(0, 0, device_.width(), device_.height());
}

void PainterPageTarget::SetFont(const QFont& font)
{
    painter_.setFont(font);
}

QFontMetrics PainterPageTarget::Metrics() const
{
    // Measured against the device, so that widths and heights come in its pixels and not the
    // screen's.
    return QFontMetrics(painter_.font(), &device_);
}

void PainterPageTarget::DrawText(const QRect& rect, int flags, const QString& text)
{
    painter_.drawText(rect, flags, text);
}

void PainterPageTarget::DrawLine(const QPoint& from, const QPoint& to)
{
    painter_.drawLine(from, to);
}

bool PainterPageTarget::NewPage()
{
    return device_.newPage();
}

void PainterPageTarget::End()
{
    if (painter_.isActive()) painter_.end();
}

SystemPrinting::SystemPrinting() = default;
// Defined here because the header only declares QPrinter, and unique_ptr needs the whole type to
// delete it.
SystemPrinting::~SystemPrinting() = default;

bool SystemPrinting::PrinterInstalled()
{
    return !QPrinterInfo::availablePrinters().isEmpty();
}

std::optional<PrintRange> SystemPrinting::ChooseRange(QWidget* parent)
{
    // Kept between calls, so the settings chosen in the dialog reach BeginJob().
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer_.get(), parent);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, true);
    printer_->setPrintRange(QPrinter::Selection);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return printer_->printRange() == QPrinter::Selection ? PrintRange::Selection : PrintRange::All;
}

std::unique_ptr<IPageTarget> SystemPrinting::BeginJob(const QString& title)
{
    if (!printer_) return nullptr;
    // The name has to be set before the painter begins, which starts the job.
    printer_->setDocName(title);
    auto target = std::make_unique<PainterPageTarget>(*printer_);
    if (!target->Active()) return nullptr;
    return target;
}

} // namespace tidewell

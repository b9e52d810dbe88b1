// Printing items: the pages a print job draws on, and the seam through which the window finds a
// printer, asks for the range and starts a job. The program prints on the system's printers;
// tests record the pages or write them to a PDF file.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QPagedPaintDevice;
class QPrinter;
class QWidget;

namespace tidewell {

// The pages of one print job. Coordinates are device pixels from the page's drawable area.
class IPageTarget {
public:
    virtual ~IPageTarget() = default;
    virtual int DpiX() const = 0;
    virtual int DpiY() const = 0;
    // The drawable area of a page, from (0, 0).
    virtual QRect ClipRect() const = 0;
    virtual void SetFont(const QFont& font) = 0;
    // The metrics of the font set, on the device.
    virtual QFontMetrics Metrics() const = 0;
    // The text in the rectangle with Qt's alignment flags.
    virtual void DrawText(const QRect& rect, int flags, const QString& text) = 0;
    virtual void DrawLine(const QPoint& from, const QPoint& to) = 0;
    // Ends the page and begins the next; false when the device refuses.
    virtual bool NewPage() = 0;
    // Ends the job.
    virtual void End() = 0;
};

// Draws with a painter on a paged device (a printer, a PDF writer).
class PainterPageTarget : public IPageTarget {
public:
    // The painter begins on the device; Active() is false when it could not.
    explicit PainterPageTarget(QPagedPaintDevice& device);
    ~PainterPageTarget() override;
    bool Active() const { return painter_.isActive(); }

    int DpiX() const override;
    int DpiY() const override;
    QRect ClipRect() const override;
    void SetFont(const QFont& font) override;
    QFontMetrics Metrics() const override;
    void DrawText(const QRect& rect, int flags, const QString& text) override;
    void DrawLine(const QPoint& from, const QPoint& to) override;
    bool NewPage() override;
    void End() override;

private:
    QPagedPaintDevice& device_;
    QPainter painter_;
};

enum class PrintRange { Selection, All };

class IPrinting {
public:
    virtual ~IPrinting() = default;
    virtual bool PrinterInstalled() = 0;
    // The print dialog with the range "selection" preselected; nothing when cancelled.
    virtual std::optional<PrintRange> ChooseRange(QWidget* parent) = 0;
    // The pages of a job of that title on the chosen printer; nullptr when it does not start.
    virtual std::unique_ptr<IPageTarget> BeginJob(const QString& title) = 0;
};

// The system's printers.
class SystemPrinting final : public IPrinting {
public:
    SystemPrinting();
    ~SystemPrinting() override;
    bool PrinterInstalled() override;
    std::optional<PrintRange> ChooseRange(QWidget* parent) override;
    std::unique_ptr<IPageTarget> BeginJob(const QString& title) override;

private:
    std::unique_ptr<QPrinter> printer_;
};

} // namespace tidewell

#include "ui/ShownText.h"

#include "reader/TextView.h"
#include "ui/TextLimit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

namespace tidewell {

namespace {

constexpr const char* ValueProperty = "tidewellValue";
// The characters a hint of markup takes in a line before it wraps.
constexpr qsizetype HintLineChars = 80;

QString OneLine(QString text)
{
    for (QChar& c : text)
        if (c == u'\r' || c == u'\n' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return text;
}

// The width a label gives its text: the contents less the margins and the indent on the text's side.
int TextWidth(const QLabel* label)
{
    int width = label->contentsRect().width() - 2 * label->margin();
    if (label->indent() > 0)
        width -= label->indent();
    else if (label->indent() < 0 && label->frameWidth() > 0)
        width -= label->fontMetrics().horizontalAdvance(u'x') / 2;
    return std::max(width, 0);
}

void Elide(QLabel* label)
{
    const QString value = label->property(ValueProperty).toString();
    // A label not laid out yet holds the whole (bounded) value until it is.
    const QString shown =
        label->isVisible() ? label->fontMetrics().elidedText(value, Qt::ElideRight, TextWidth(label)) : value;
    if (label->text() != shown) label->setText(shown);
}

// Elides its label's value again whenever the space or the font changes.
class Elider : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            Elide(static_cast<QLabel*>(watched));
            break;
        default: break;
        }
        return false;
    }
};

bool EndsParagraph(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator;
}

// The text with each run longer than run characters without a place to break a line broken into
// lines of that length; with paragraph above 0, a paragraph that would grow longer than that
// goes on in a new one from the last place where a line may break.
QString BrokenRuns(const QString& text, qsizetype run, qsizetype paragraph = 0)
{
    QString shown;
    shown.reserve(text.size() + text.size() / run);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    qsizetype paragraphStart = 0;  // in shown
    for (qsizetype to = breaks.toNextBoundary(); to > 0; to = breaks.toNextBoundary()) {
        // A paragraph's end may stand inside [from, to): Qt finds no break after a line break
        // that follows a number.
        qsizetype firstEnd = -1, lastEnd = -1;
        if (paragraph > 0)
            for (qsizetype i = from; i < to; ++i)
                if (EndsParagraph(text.at(i))) {
                    if (firstEnd < 0) firstEnd = i;
                    lastEnd = i;
                }
        const qsizetype joining = firstEnd < 0 ? to - from : firstEnd + 1 - from;
        if (paragraph > 0 && shown.size() > paragraphStart && shown.size() - paragraphStart + joining > paragraph) {
            shown.append(u'\n');
            paragraphStart = shown.size();
        }
        // No line may break inside [from, to).
        while (to - from > run) {
            qsizetype cut = from + run;
            if (text.at(cut).isLowSurrogate()) --cut;
            shown.append(QStringView(text).sliced(from, cut - from));
            shown.append(u'\n');
            paragraphStart = shown.size();
            from = cut;
        }
        shown.append(QStringView(text).sliced(from, to - from));
        if (lastEnd >= from) paragraphStart = shown.size() - (to - lastEnd - 1);
        from = to;
    }
    return shown;
}

} // namespace

QString ShownText(std::string_view utf8, size_t bytes)
{
    if (utf8.size() <= bytes) return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    const std::string_view cut = CutUtf8(utf8, bytes);
    return QString::fromUtf8(cut.data(), static_cast<qsizetype>(cut.size())) + QChar(CutMark);
}

std::string ShownUtf8(std::string_view utf8, size_t bytes)
{
    if (utf8.size() <= bytes) return std::string(utf8);
    return std::string(CutUtf8(utf8, bytes)) + "\u2026";
}

QString ShownText(const QString& text, size_t bytes)
{
    // A UTF-16 unit takes at most three UTF-8 bytes.
    if (static_cast<size_t>(text.size()) * 3 <= bytes) return text;
    const QString cut = CutToUtf8Bytes(text, static_cast<int>(std::min<size_t>(bytes, INT_MAX)));
    return cut.size() == text.size() ? text : cut + QChar(CutMark);
}

QString ShownLine(std::string_view utf8)
{
    return OneLine(ShownText(utf8, ShownLineBytes));
}

QString ShownLine(const QString& text)
{
    return OneLine(ShownText(text, ShownLineBytes));
}

QString ShownDescription(std::string_view utf8, size_t bytes, const QString& cutNote)
{
    QString shown = BrokenRuns(ShownText(utf8, bytes), ShownRunChars, ShownParagraphChars);
    if (utf8.size() > bytes && !cutNote.isEmpty()) shown += QStringLiteral("\n\n") + cutNote;
    return shown;
}

QString PlainHint(std::string_view utf8)
{
    return PlainHint(ShownText(utf8, ShownHintBytes));
}

QString PlainHint(const QString& text)
{
    if (text.isEmpty()) return {};
    QString lines = ShownText(text, ShownHintBytes);
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    // A hint wraps between words only: a longer run would make it wider than the screen.
    lines = BrokenRuns(lines, HintLineChars);
    // The hint's own test: what it would not take for markup is shown as it is.
    if (!Qt::mightBeRichText(lines)) return lines;
    // Escaped and kept as written, blanks and line breaks included. A hint of markup wraps at a
    // quarter of its usual width when it fits in a line or two: short lines are kept whole, long
    // ones wrap.
    qsizetype longest = 0;
    for (const QStringView line : QStringView(lines).split(u'\n')) longest = std::max(longest, line.size());
    const QString wrap = longest <= HintLineChars ? QStringLiteral("pre") : QStringLiteral("pre-wrap");
    return QStringLiteral("<p style=\"white-space:") + wrap + QStringLiteral("\">") + lines.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void MakeValueLabel(QLabel* label)
{
    if (label->property(ValueProperty).isValid()) return;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    // Room the layout can spare, never less than a pixel: the value does not set the width.
    QSizePolicy policy = label->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    label->setSizePolicy(policy);
    label->setMinimumWidth(1);
    label->setProperty(ValueProperty, ShownLine(label->text()));
    label->installEventFilter(new Elider(label));
}

void SetValueText(QLabel* label, const QString& text)
{
    MakeValueLabel(label);
    label->setProperty(ValueProperty, ShownLine(text));
    Elide(label);
}

QString ValueText(const QLabel* label)
{
    return label->property(ValueProperty).toString();
}

void SetValueTitle(QWidget* window, const QString& value, const QString& after)
{
    const QFontMetrics metrics = window->fontMetrics();
    const int room = std::max(window->width(), 200) - metrics.horizontalAdvance(after);
    QString shown = metrics.elidedText(ShownLine(value), Qt::ElideRight, std::max(room, 0)) + after;
    // "[*]" is the title's mark of unsaved changes; doubled it stands for itself.
    shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    window->setWindowTitle(shown);
}

} // namespace tidewell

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

// The text with each run longer than run characters without a place to break a line broken into
// lines of that length.
QString BrokenRuns(const QString& text, qsizetype run)
{
    QString shown;
    shown.reserve(text.size() + text.size() / run);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    for (qsizetype to = breaks.toNextBoundary(); to > 0; to = breaks.toNextBoundary()) {
        // No line may break inside [from, to).
        while (to - from > run) {
            qsizetype cut = from + run;
            if (text.at(cut).isLowSurrogate()) --cut;
            shown.append(QStringView(text).sliced(from, cut - from));
            shown.append(u'\n');
            from = cut;
        }
        shown.append(QStringView(text).sliced(from, to - from));
        from = to;
    }
    return shown;
}

// The characters that end a line in a text the view gets: QTextDocument makes a paragraph of
// each of them but U+2028 (its own frame marks U+FDD0 and U+FDD1 too), and of CR LF one.
bool EndsLine(char16_t c)
{
    // Most characters are neither: one test for them.
    if (c > u'\r' && c < QChar::LineSeparator) return false;
    switch (c) {
    case u'\n':
    case u'\r':
    case QChar::LineSeparator:
    case QChar::ParagraphSeparator:
    case 0xFDD0:
    case 0xFDD1: return true;
    default: return false;
    }
}

// A letter or digit of the alphabets that Unicode's rules of line breaking treat alike: Latin,
// Greek, Cyrillic and Armenian.
bool IsAlphabetic(QChar c, bool digits)
{
    return c.unicode() < 0x0590 && (digits ? c.isLetterOrNumber() : c.isLetter());
}

// Whether a line may break before the character at i for certain, in Unicode's rules as Qt
// follows them: after blanks between a word (or its punctuation) and a word of an alphabet (not
// before a number: Qt keeps "1 000" whole). Finding it costs next to nothing, where Qt's finder of
// breaks costs as much as the rest of the view; the finder looks only at the runs without such a
// place.
bool SurelyBreaksBefore(QStringView line, qsizetype i)
{
    if (i == 0 || line[i - 1] != u' ' || !IsAlphabetic(line[i], false)) return false;
    qsizetype word = i - 1;
    while (word > 0 && line[word] == u' ') --word;
    const QChar c = line[word];
    if (IsAlphabetic(c, true)) return true;
    switch (c.unicode()) {
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'!':
    case u'?':
    case u'"':
    case u'\'': return true;
    default: return false;
    }
}

// A run without any place to break: ASCII letters and digits only (Qt's finder of breaks would
// find none in it).
bool IsAlnumRun(QStringView run)
{
    return std::all_of(run.begin(), run.end(), [](QChar c) { return c.unicode() < 0x80 && IsAsciiAlnum(char(c.unicode())); });
}

// Makes a description's source the view's text: with the line breaks made for showing, the
// anchors kept on the way. It works in the source's own buffer (a description may be megabytes
// of a million lines) until a break is to be added, then in a larger one.
class DescriptionBuilder {
public:
    DescriptionBuilder(QString source, ShownDescriptionText& out)
        : out_(out), source_(std::move(source)), size_(source_.size()),
          to_(reinterpret_cast<char16_t*>(source_.data()))
    {
        // data() detached the buffer: it is read and written in place until a break is added.
        from_ = to_;
    }

    // The lines broken as the view needs them, every line end one '\n'.
    void BreakLines()
    {
        for (qsizetype start = 0; start < size_;) {
            qsizetype end = start;
            while (end < size_ && !EndsLine(from_[end])) ++end;
            // A line short enough has no run nor length to break.
            if (end - start > ShownRunChars) BreakLine(start, end);
            if (end == size_) break;
            if (from_[end] == u'\r' && end + 1 < size_ && from_[end + 1] == u'\n') {
                Replace(end, 2);
                start = end + 2;
            } else {
                if (from_[end] != u'\n') Replace(end, 1);
                start = end + 1;
            }
        }
        Copy(size_);
    }

    // Lines joined into paragraphs of at least ShownBlockChars, where the next line still fits in
    // ShownParagraphChars.
    void JoinLines()
    {
        qsizetype block = 0;
        qsizetype ending = -1;  // the end of the last line, to keep or to join
        for (qsizetype at = 0; at <= written_; ++at) {
            if (at < written_ && to_[at] != u'\n') continue;
            if (ending >= 0) {
                if (ending + 1 - block < ShownBlockChars && at - block <= ShownParagraphChars)
                    to_[ending] = QChar::LineSeparator;
                else
                    block = ending + 1;
            }
            ending = at;
        }
    }

    void Finish()
    {
        Anchor(written_, size_);
        if (larger_.isNull()) {
            source_.truncate(written_);
            out_.Text = std::move(source_);
        } else {
            larger_.truncate(written_);
            out_.Text = std::move(larger_);
        }
    }

private:
    // The line [start, end): a run too long broken into lines of ShownRunChars, a line too long
    // into lines at the last place to break before ShownParagraphChars.
    void BreakLine(qsizetype start, qsizetype end)
    {
        breaks_.clear();
        const QStringView line(from_ + start, end - start);
        qsizetype sure = 0;
        for (qsizetype i = 1; i <= line.size(); ++i) {
            if (i < line.size() && !SurelyBreaksBefore(line, i)) continue;
            // Between two sure places a run may be longer than the view takes: Qt finds its
            // places to break.
            if (i - sure > ShownRunChars && !IsAlnumRun(line.sliced(sure, i - sure))) {
                QTextBoundaryFinder finder(QTextBoundaryFinder::Line, line.sliced(sure, i - sure));
                for (qsizetype at = finder.toNextBoundary(); at > 0 && sure + at < i; at = finder.toNextBoundary())
                    breaks_.push_back(start + sure + at);
            }
            breaks_.push_back(start + i);
            sure = i;
        }
        qsizetype from = start;
        qsizetype length = 0;  // of the line shown now
        for (const qsizetype to : breaks_) {
            if (length > 0 && length + (to - from) > ShownParagraphChars) {
                Insert(from);
                length = 0;
            }
            // No line may break inside [from, to).
            while (to - from > ShownRunChars) {
                qsizetype cut = from + ShownRunChars;
                if (QChar::isLowSurrogate(from_[cut])) --cut;
                Insert(cut);
                length = 0;
                from = cut;
            }
            length += to - from;
            from = to;
        }
    }

    // The view's characters from shown on stand for the source's from source.
    void Anchor(qsizetype shown, qsizetype source)
    {
        if (source - shown == delta_) return;
        out_.Anchors.push_back({static_cast<int32_t>(shown), static_cast<int32_t>(source)});
        delta_ = source - shown;
    }
    // The source up to end copied over as it is (in its own buffer, moved back over what the
    // view's text leaves out).
    void Copy(qsizetype end)
    {
        if (end <= copied_) return;
        Anchor(written_, copied_);
        if (to_ != from_ || written_ != copied_) std::copy(from_ + copied_, from_ + end, to_ + written_);
        written_ += end - copied_;
        copied_ = end;
    }
    // A line break of the view's own before the source's character at.
    void Insert(qsizetype at)
    {
        Copy(at);
        if (to_ == from_) {
            // Breaks added make the text longer: the rest goes into a buffer with room for them,
            // one in ShownRunChars characters and one in a paragraph at most.
            const qsizetype rest = size_ - copied_;
            larger_ = QString(written_ + rest + rest / (ShownRunChars / 2) + 2, Qt::Uninitialized);
            auto* larger = reinterpret_cast<char16_t*>(larger_.data());
            std::copy(to_, to_ + written_, larger);
            to_ = larger;
        }
        Anchor(written_, at);
        to_[written_++] = u'\n';
    }
    // A line break for the length characters of the source's line end at.
    void Replace(qsizetype at, qsizetype length)
    {
        Copy(at);
        Anchor(written_, at);
        to_[written_++] = u'\n';
        copied_ = at + length;
    }

    ShownDescriptionText& out_;
    QString source_;
    qsizetype size_;
    const char16_t* from_ = nullptr;
    char16_t* to_;
    QString larger_;
    qsizetype written_ = 0;
    qsizetype copied_ = 0;  // the source before this is in the view's text
    qsizetype delta_ = 0;   // the source's position less the view's, at the last anchor
    std::vector<qsizetype> breaks_;
};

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

QString ShownDescriptionText::SourceOf(const QString& source, qsizetype from, qsizetype to) const
{
    const auto at = [this](qsizetype shown) -> qsizetype {
        auto after = std::upper_bound(Anchors.begin(), Anchors.end(), shown,
                                      [](qsizetype position, const Anchor& anchor) { return position < anchor.Shown; });
        if (after == Anchors.begin()) return shown;
        --after;
        return after->Source + (shown - after->Shown);
    };
    from = std::max<qsizetype>(from, 0);
    to = std::max(to, from);
    const qsizetype start = std::clamp<qsizetype>(at(from), 0, source.size());
    return source.sliced(start, std::clamp<qsizetype>(at(to), start, source.size()) - start);
}

QString DescriptionSource(std::string_view utf8, size_t bytes, const QString& cutNote)
{
    if (utf8.size() <= bytes || cutNote.isEmpty()) return ShownText(utf8, bytes);
    return ShownText(utf8, bytes) + QStringLiteral("\n\n") + cutNote;
}

ShownDescriptionText DescriptionForView(std::string_view utf8, size_t bytes, const QString& cutNote)
{
    ShownDescriptionText shown;
    // Positions are kept in 32 bits.
    bytes = std::min<size_t>(bytes, size_t(1) << 29);
    DescriptionBuilder builder(DescriptionSource(utf8, bytes, cutNote), shown);
    builder.BreakLines();
    builder.JoinLines();
    builder.Finish();
    return shown;
}

QString ShownDescription(std::string_view utf8, size_t bytes, const QString& cutNote)
{
    return DescriptionForView(utf8, bytes, cutNote).Text;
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

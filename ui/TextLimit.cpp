/*
 * Cuts text to a number of UTF-8 bytes without splitting a character, and holds a line edit to
 * such a limit.
 */
#include "ui/TextLimit.h"

#include <QLineEdit>

namespace tidewell {

QString CutToUtf8Bytes(const QString& text, int bytes)
{
    int used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char32_t code = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                                  ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                  : text.at(i).unicode();
        // With a limit of 5, "aé€" (1 + 2 + 3 bytes) ends as "aé": the third character would make
        // 6.
        const int size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (used + size > bytes) break;
        used += size;
        i += code >= 0x10000 ? 2 : 1;
    }
    return text.left(i);
}

void LimitUtf8Bytes(QLineEdit* edit, int bytes)
{
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, bytes](const QString& text) {
        if (text.toUtf8().size() <= bytes) return;
        const int cursor = edit->cursorPosition();
        const QString cut = CutToUtf8Bytes(text, bytes);
        // setText sends textChanged again; the cut text fits, so that inner call returns at the
        // size check.
        edit->setText(cut);
        edit->setCursorPosition(std::min<int>(cursor, cut.size()));
    });
}

} // namespace tidewell

// Edits whose text goes into a stored column of a fixed size: the limit counts the UTF-8 bytes
// of the text, as the column does, and a cut never splits a character.
#pragma once

#include <QString>

class QLineEdit;

namespace tidewell {

// The longest beginning of text whose UTF-8 form has at most bytes bytes; no surrogate pair is
// split.
QString CutToUtf8Bytes(const QString& text, int bytes);

// Keeps the edit's text within bytes UTF-8 bytes: a change that would pass the limit is cut.
void LimitUtf8Bytes(QLineEdit* edit, int bytes);

} // namespace tidewell

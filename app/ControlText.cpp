/*
 * Moves two indexes inward past blanks, then copies what lies between.
 */
#include "app/ControlText.h"

QString TrimmedText(const QString& text) {
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text.at(b).unicode() <= 0x20) {
        ++b;
    }
    // For all-blank text b already equals e, so the result is empty.
    while (e > b && text.at(e - 1).unicode() <= 0x20) {
        --e;
    }
    return text.mid(b, e - b);
}

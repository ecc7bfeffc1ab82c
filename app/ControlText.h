#pragma once
// Text as the windows read it from their controls.

#include <QString>

// Trimmed text of a control: leading and trailing characters of code 32 or less removed.
QString TrimmedText(const QString& text);

#pragma once
// Counts as the user reads them: digits in groups of three ("1 234 567", the group
// separator a no-break space, so a count never breaks across lines).
#include <QLocale>
#include <QString>

namespace qv::ui {

inline QString countText(long long n)
{
    static const QLocale russian(QLocale::Russian, QLocale::Russia);
    return russian.toString(n);
}

} // namespace qv::ui

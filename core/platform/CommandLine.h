#pragma once

#include <QString>
#include <QStringList>

// Splits one command-line text into arguments by the rules of Windows
// programs. The first argument is the program: up to the next double quote
// when it begins with one, else up to the first blank or tab. The others:
// blanks and tabs separate outside double quotes; 2n backslashes before a
// double quote give n backslashes and the quote opens or closes quoting;
// 2n+1 backslashes before it give n backslashes and a literal quote; other
// backslashes are literal; inside quotes, two double quotes give one.
QStringList SplitCommandLine(const QString& CommandLine);

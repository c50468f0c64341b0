#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable gtest messages for Qt strings (found by argument-dependent lookup).
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& list, std::ostream* out);

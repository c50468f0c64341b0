#pragma once

#include <QString>

// Cuts the field in front of the first Separator off Text and returns it;
// Text loses the field and its separator. Without a separator the field is
// the whole text and Text becomes empty.
QString TakeNextField(QString& Text, QChar Separator);

#pragma once
// Entry of the static column tables of the device list and the scan list: the
// header text and the camera::field_text number shown in that column.

#include <QString>

struct column_def {
    QString header;
    int field;
};

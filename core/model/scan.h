#pragma once
// Reads a work folder tree into a Work record without opening any file.

#include <QString>
#include <QStringList>

#include "model/work.h"

namespace sonaro::scan {

extern const QStringList AUDIO_EXTS;
extern const QStringList JUNK_NAMES;
extern const QStringList JUNK_EXTS;

bool is_junk(const QString& name, bool is_dir = false);
// Never fails: folders that cannot be listed are recorded as unreadable.
Work scan(const QString& folder);

}  // namespace sonaro::scan

#pragma once
// Which work folders a list of paths stands for, as the window's drop and
// every command of sonaro-cli take them.

#include <QString>
#include <QStringList>
#include <vector>

namespace sonaro::intake {

// A path that stands for no folder. The front ends word it themselves.
struct Problem {
    enum class Kind {
        Missing,  // names nothing
        Odd,      // neither a folder nor a file (a device, a socket …)
    };
    Kind kind;
    QString path;  // as given
};

struct Folders {
    QStringList folders;  // absolute, cleaned, native separators, in the order given
    std::vector<Problem> problems;  // in the order given
};

// A file stands for its folder; a folder named twice, also through a link
// or another spelling, counts once (judged by its real location), where it
// was first named. Relative paths are taken from the current folder.
Folders work_folders(const QStringList& paths);

}  // namespace sonaro::intake

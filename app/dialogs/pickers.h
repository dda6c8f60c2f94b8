#pragma once
// The file and folder pickers of the dialogs. Like the message boxes, they
// can be answered by a handler, so tests never wait in a native picker.

#include <QString>
#include <functional>

class QWidget;

namespace sonaro::gui {

enum class PickerKind { Folder, OpenFile, SaveFile };

struct PickerRequest {
    PickerKind kind = PickerKind::Folder;
    QString title;
    QString start;   // folder, or full path of the proposed file
    QString filter;  // "HTML (*.html)"; empty for folders
};

// Gives the chosen path, or empty text for "cancelled".
using PickerHandler = std::function<QString(QWidget* parent, const PickerRequest& request)>;

// Replaces the pickers (tests); an empty handler restores them.
void set_picker_handler(PickerHandler handler);

QString pick(QWidget* parent, const PickerRequest& request);

}  // namespace sonaro::gui

#include "platform/files.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include "base/errors.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "platform/win_api.h"

namespace sonaro::platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const QString& message, const QString& path) {
    throw SystemError(QStringLiteral("%1: %2").arg(message, QDir::toNativeSeparators(path)));
}

IoStatus io_status(DWORD err) {
    return {error_text(err), err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL};
}

}  // namespace

bool open_regular_file(QFile& f, const fs::path& p, Follow follow) {
    // Named pipes and devices do not live in folders on Windows.
    f.setFileName(from_fs_path(p));
    if (follow == Follow::No && path_kind(f.fileName()) == PathKind::Link) return false;
    return f.open(QIODevice::ReadOnly);
}

void replace_file(const QString& from, const QString& to) {
    const std::wstring w_from = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring w_to = QDir::toNativeSeparators(to).toStdWString();
    if (!MoveFileExW(w_from.c_str(), w_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(error_text(GetLastError()), to);
}

bool move_without_replacing(const QString& from, const QString& to) {
    const std::wstring w_from = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring w_to = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(w_from.c_str(), w_to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    fail(error_text(err), to);
}

QString cannot_create_in(const QString&) { return {}; }

NewFile::~NewFile() { close(); }

IoStatus NewFile::create(const QString& path, bool& taken) {
    close();
    taken = false;
    // CREATE_NEW fails on any existing entry, a link included. The handle is
    // shared for reading and writing, so that a tool can open the file by
    // name, but not for deleting: while it is held, nobody can remove the
    // file or rename something else into its place.
    const HANDLE h = CreateFileW(walk_path(QDir::toNativeSeparators(path)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
        return io_status(err);
    }
    handle_ = h;
    return {};
}

IoStatus NewFile::write(const char* data, std::int64_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::int64_t>(size, 1 << 30));
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), data, chunk, &written, nullptr)) return io_status(GetLastError());
        if (written == 0) return io_status(ERROR_HANDLE_DISK_FULL);
        data += written;
        size -= written;
    }
    return {};
}

IoStatus NewFile::sync() {
    if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return io_status(GetLastError());
    return {};
}

std::int64_t NewFile::size() const {
    LARGE_INTEGER n;
    return GetFileSizeEx(static_cast<HANDLE>(handle_), &n) ? static_cast<std::int64_t>(n.QuadPart) : -1;
}

// The held handle keeps the name from being deleted or replaced.
bool NewFile::named_by(const QString&) const { return handle_ != nullptr; }

int NewFile::inherit_fd() const { return -1; }

QString NewFile::tool_path(const QString& path) const { return QDir::toNativeSeparators(path); }

void NewFile::release_for_rename() { close(); }

void NewFile::close() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

void NewFile::discard(const QString& path) {
    // Held without shared deletion, the file cannot be deleted while it is
    // open, and asking for deletion rights on it would keep a tool from
    // opening it by name: closed first, then deleted by the name nobody else
    // could have taken meanwhile but a writer of this very folder.
    if (!handle_) return;
    close();
    remove_abandoned(path);
}

bool NewFile::is_open() const { return handle_ != nullptr; }

bool remove_abandoned(const QString& path) {
    // A file still held by a writer cannot be deleted: its handle does not
    // share deletion.
    return path_kind(path) == PathKind::File && DeleteFileW(walk_path(QDir::toNativeSeparators(path)).c_str());
}

}  // namespace sonaro::platform

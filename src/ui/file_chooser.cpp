/*
 * Wraps a QFileDialog that is built for one opening and thrown away afterwards. open() sets it up
 * from the mode, title and parent window and returns at once; the result comes later through the
 * dialog's signals. The choice is stored by the selection setters first, then _finish() drops the
 * dialog and emits accepted() or rejected(). The selection outlives the dialog, so a rejected
 * opening leaves the earlier one in place.
 */
#include "ui/file_chooser.h"

#include "platform/device_identity.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSplitter>
#include <QStandardPaths>

namespace quillbox {

FileChooser::FileChooser(QObject* parent) : QObject(parent) {}

// The dialog has no parent widget that would delete it.
FileChooser::~FileChooser() {
    delete dialog_;
}

void FileChooser::setMode(Mode mode) {
    if (mode_ != mode) {
        mode_ = mode;
        emit modeChanged();
    }
}

// Title and parent window are read when open() builds the dialog; a change while it is up counts
// from the next opening.
void FileChooser::setTitle(const QString& title) {
    if (title_ != title) {
        title_ = title;
        emit modeChanged();
    }
}

void FileChooser::setParentWindow(QWindow* window) {
    if (parentWindow_ != window) {
        parentWindow_ = window;
        emit modeChanged();
    }
}

bool FileChooser::visible() const {
    return dialog_ && dialog_->isVisible();
}

void FileChooser::setSelectedFolder(const QUrl& folder) {
    if (selectedFolder_ != folder) {
        selectedFolder_ = folder;
        emit selectionChanged();
    }
    // Outside the comparison above, so that setting the same folder again still moves an open
    // dialog to it.
    if (dialog_ && folder.isLocalFile()) {
        dialog_->setDirectory(folder.toLocalFile());
    }
}

void FileChooser::setSelectedFiles(const QList<QUrl>& files) {
    if (selectedFiles_ != files) {
        selectedFiles_ = files;
        emit selectionChanged();
    }
}

// Addresses that are not local files are left out, so the list can be shorter than the selection,
// or empty.
QStringList FileChooser::selectedPaths() const {
    QStringList paths;
    if (mode_ == Folder) {
        return selectedFolder_.isLocalFile() ? QStringList{selectedFolder_.toLocalFile()} : paths;
    }
    for (const QUrl& file : selectedFiles_) {
        if (file.isLocalFile()) {
            paths.append(file.toLocalFile());
        }
    }
    return paths;
}

QList<QUrl> FileChooser::places() {
    QList<QUrl> places{QUrl::fromLocalFile(QDir::homePath())};
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::DownloadLocation, QStandardPaths::PicturesLocation,
                                QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        const QUrl url = QUrl::fromLocalFile(folder);
        // Skips a folder already listed, such as a usual folder that is set to the home folder
        // itself.
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && !places.contains(url)) {
            places.append(url);
        }
    }
    for (const QString& root : suggestedRoots()) {
        const QUrl url = QUrl::fromLocalFile(root);
        if (!places.contains(url)) {
            places.append(url);
        }
    }
    return places;
}

void FileChooser::open() {
    if (dialog_) {
        dialog_->raise();
        return;
    }
    // Widgets can't be created under a plain QGuiApplication or QCoreApplication. rejected() is
    // emitted here before open() returns.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        emit rejected();
        return;
    }
    // The owner is a QWindow, not a widget, so it can't be passed as the parent here; it is
    // attached further down.
    auto* dialog = new QFileDialog(nullptr, title_, QDir::homePath());
    dialog_ = dialog;
    switch (mode_) {
    case Folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    case OpenFile:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case OpenFiles:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    }
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setSidebarUrls(places());
    // Room for the places' names beside the folder's contents: Qt's own dialog starts its places
    // list a few letters wide.
    dialog->resize(820, 540);
    // Found by the object name inside Qt's dialog. Without such a child the sizes stay as they
    // are.
    if (auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"))) {
        splitter->setSizes({180, 620});
    }
    // With a parent only that window is blocked, otherwise the whole application.
    dialog->setWindowModality(parentWindow_ ? Qt::WindowModal : Qt::ApplicationModal);
    if (parentWindow_) {
        dialog->winId(); // makes the native window, to hang it on the parent
        if (QWindow* handle = dialog->windowHandle()) {
            handle->setTransientParent(parentWindow_);
        }
    }
    // Qt's own dialog tells its choice only through selectedUrls(); a native one also emits it.
    const auto take = [this](const QList<QUrl>& urls) {
        // No choice keeps the earlier selection. When both signals below deliver the same choice,
        // the setters see no change the second time and emit nothing.
        if (urls.isEmpty()) {
            return;
        }
        if (mode_ == Folder) {
            setSelectedFolder(urls.value(0));
        } else {
            setSelectedFiles(urls);
        }
    };
    connect(dialog, &QFileDialog::urlsSelected, this, take);
    connect(dialog, &QDialog::finished, this, [this, dialog, take](int result) {
        // The selection is stored before _finish(), so a handler of accepted() already reads the
        // new one.
        if (result == QDialog::Accepted) {
            take(dialog->selectedUrls());
        }
        _finish(result == QDialog::Accepted);
    });
    dialog->open();
    emit visibleChanged();
}

// Reports the selection as stored by the setters; the dialog itself is not asked.
void FileChooser::accept() {
    _finish(true);
}

void FileChooser::reject() {
    _finish(false);
}

// dialog_ is cleared first, so handlers see visible() as false and may call open() again.
// Disconnecting keeps the dialog's own signals from ending the same opening twice. deleteLater()
// is needed because this can run inside the dialog's finished signal. With no dialog open, the
// result is still emitted.
void FileChooser::_finish(bool accepted) {
    if (QFileDialog* dialog = dialog_) {
        dialog_.clear();
        dialog->disconnect(this);
        dialog->hide();
        dialog->deleteLater();
        emit visibleChanged();
    }
    if (accepted) {
        // The parameter hides the signal of the same name, hence this->.
        emit this->accepted();
    } else {
        emit rejected();
    }
}

} // namespace quillbox

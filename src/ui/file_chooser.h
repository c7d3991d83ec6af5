#pragma once

#include <QFileDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWindow>

namespace quillbox {

// The platform's file dialog for the screens: a folder to share, or files for the dashboard's
// upload. It opens in the home folder, with the places a desktop user knows in its sidebar (home,
// the usual folders, mounted drives); a desktop whose platform theme has a dialog of its own
// shows that one. Used from QML like the Qt Quick dialogs: open(), then accepted() with the
// selection, or rejected(). Needs a QApplication; without one, open() is rejected at once.
class FileChooser : public QObject {
    Q_OBJECT
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY modeChanged)
    // The window the dialog belongs to (it stays above it).
    Q_PROPERTY(QWindow* parentWindow READ parentWindow WRITE setParentWindow NOTIFY modeChanged)
    Q_PROPERTY(bool visible READ visible NOTIFY visibleChanged)
    // The chosen folder (Folder) or files (OpenFiles). Setting them while the dialog is open
    // selects them in it.
    Q_PROPERTY(QUrl selectedFolder READ selectedFolder WRITE setSelectedFolder NOTIFY selectionChanged)
    Q_PROPERTY(QList<QUrl> selectedFiles READ selectedFiles WRITE setSelectedFiles NOTIFY selectionChanged)

public:
    enum Mode { Folder, OpenFile, OpenFiles };
    Q_ENUM(Mode)

    explicit FileChooser(QObject* parent = nullptr);
    ~FileChooser() override;

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    QWindow* parentWindow() const { return parentWindow_; }
    void setParentWindow(QWindow* window);
    bool visible() const;
    const QUrl& selectedFolder() const { return selectedFolder_; }
    void setSelectedFolder(const QUrl& folder);
    const QList<QUrl>& selectedFiles() const { return selectedFiles_; }
    void setSelectedFiles(const QList<QUrl>& files);
    // The selection as local paths: the folder, or the files.
    Q_INVOKABLE QStringList selectedPaths() const;

    // The sidebar: the home folder, the user's usual folders that exist, and the mounted drives.
    static QList<QUrl> places();

    Q_INVOKABLE void open();
    // Closes the dialog with the current selection, or without one.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void reject();

    // The dialog while it is open (tests look into it).
    QFileDialog* dialog() const { return dialog_; }

signals:
    void modeChanged();
    void visibleChanged();
    void selectionChanged();
    void accepted();
    void rejected();

private:
    void _finish(bool accepted);

    Mode mode_ = Folder;
    QString title_;
    QPointer<QWindow> parentWindow_;
    QUrl selectedFolder_;
    QList<QUrl> selectedFiles_;
    QPointer<QFileDialog> dialog_;
};

} // namespace quillbox

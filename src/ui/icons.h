#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace quillbox {

// The Material Icons font that the screens draw their icons with. View models name icons by the
// font's icon names ("add_link", "cloud_done"); QML turns a name into its glyph through Icons.
class Icons : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    using QObject::QObject;

    // The glyph of a named icon; empty for a name the table does not know.
    Q_INVOKABLE static QString glyph(const QString& name);
    // Every icon name the table knows.
    static QStringList names();

    // Adds the font from the program's resources to the application once; gives its family.
    static QString loadFont();
    static QString fontFamily() { return QStringLiteral("Material Icons"); }
};

} // namespace quillbox

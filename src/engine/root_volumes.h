#pragma once

#include "core/json.h"
#include "files/volume_identity.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace quillbox {

// The file systems the shared roots lie on, as first seen, and the check that a root is still on
// its own: a drive unmounted under a mount point that stays leaves an empty folder on the parent's
// file system, which must count as a missing root, never as a root emptied.
class RootVolumes {
public:
    using Identify = std::function<std::optional<VolumeIdentity>(const QString& folder)>;
    // Told each identity recorded or brought up to date (a drive plugged in again at another
    // device number).
    using Recorded = std::function<void(const QString& root, const VolumeIdentity& identity)>;

    explicit RootVolumes(QHash<QString, VolumeIdentity> known = {}, Identify identify = {},
                         Recorded recorded = {});

    // Whether the root is there as a folder on its own file system. A root without an identity
    // yet is recorded on the file system it is on now.
    bool present(const QString& root);

    const QHash<QString, VolumeIdentity>& known() const noexcept { return known_; }

    // The settings' form ("qb.rootVolumes"): an object of root → {"device", "uuid",
    // "mountPoint"}. Reading skips what does not have that form.
    static Json toJson(const QHash<QString, VolumeIdentity>& volumes);
    static QHash<QString, VolumeIdentity> fromJson(const Json& value);
    static Json toJson(const VolumeIdentity& identity);

private:
    QHash<QString, VolumeIdentity> known_;
    Identify identify_;
    Recorded recorded_;
};

} // namespace quillbox

#pragma once

#include "core/agent_model.h"
#include "ui/controller_view_model.h"

#include <QString>
#include <optional>

namespace quillbox {

// The start screen: the Connect button's icon, status line and badge.
class StartViewModel : public ControllerViewModel {
    Q_OBJECT
    Q_PROPERTY(QString connectIcon READ connectIcon NOTIFY changed)
    Q_PROPERTY(QString connectSubtitle READ connectSubtitle NOTIFY changed)
    Q_PROPERTY(QString connectBadge READ connectBadge NOTIFY changed)

public:
    using ControllerViewModel::ControllerViewModel;

    const QString& connectIcon() const { return connectIcon_; }
    const QString& connectSubtitle() const { return connectSubtitle_; }
    // Empty when there is no badge.
    const QString& connectBadge() const { return connectBadge_; }

    // The status line under "Connect": the first row that applies of not paired, paused, online,
    // offline, and anything else.
    static QString subtitleFor(const std::optional<AgentConfig>& config, const AgentStatus& status);

protected:
    void rebuild() override;

private:
    QString connectIcon_ = QStringLiteral("add_link");
    QString connectSubtitle_;
    QString connectBadge_;
};

} // namespace quillbox

#include "service/service_tray.h"

#include "activity/activity_words.h"

#include "engine/status_words.h"

#include <QApplication>
#include <QColor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QUrl>
#include <cstdio>

namespace quillbox {

namespace {

QIcon stateIcon(const QString& tone) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal margin = size / 8.0;
        // A disc in the brand's indigo with a smaller one in the state's colour on it: a ring
        // around the state.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x4f, 0x46, 0xe5));
        painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
        painter.setBrush(toneColour(tone, false));
        const qreal inner = size / 4.0;
        painter.drawEllipse(QRectF(inner, inner, size - 2 * inner, size - 2 * inner));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

StatusWords wordsFor(const AgentStatus& status, const std::optional<AgentConfig>& config) {
    return config ? statusWords(*config, status) : statusWords(false, true, status.state);
}

} // namespace

QList<TrayEntry> trayMenuFor(const AgentStatus& status, const std::optional<AgentConfig>& config,
                             bool windowAvailable) {
    using Action = TrayEntry::Action;
    QList<TrayEntry> entries{{Action::none, wordsFor(status, config).label, false}, {Action::separator}};
    if (windowAvailable) {
        entries.append({Action::openWindow, QStringLiteral("Open Quillbox")});
    }
    if (config) {
        entries.append({Action::openDashboard, QStringLiteral("Open dashboard"), true, config->serverUrl});
        if (!config->roots.isEmpty()) {
            entries.append(config->paused ? TrayEntry{Action::resume, QStringLiteral("Resume")}
                                          : TrayEntry{Action::pause, QStringLiteral("Pause")});
        }
        for (const QString& root : config->roots) {
            const bool missing = status.missingRoots.contains(root);
            entries.append({Action::openFolder, missing ? root + QStringLiteral(" (not plugged in)") : root,
                            !missing, root});
        }
    }
    entries.append({Action::separator});
    entries.append({Action::quit, QStringLiteral("Quit")});
    return entries;
}

QString trayToolTip(const AgentStatus& status, const std::optional<AgentConfig>& config,
                    const std::optional<ActivityRecord>& lastAction) {
    QString tip = QStringLiteral("Pellomar — ") + wordsFor(status, config).label;
    if (lastAction) {
        tip += QLatin1Char('\n') + lastAction->at.toLocalTime().toString(QStringLiteral("HH:mm")) +
               QLatin1Char(' ') + activityLine(*lastAction);
    }
    return tip;
}

void ServiceTray::showLastAction(const ActivityRecord& record) {
    lastAction_ = record;
    icon_->setToolTip(trayToolTip(status_, config_, lastAction_));
}

namespace {
ServiceTray* shownTray = nullptr;
} // namespace

QSystemTrayIcon* ServiceTray::shownIcon() {
    return shownTray ? shownTray->icon_ : nullptr;
}

bool ServiceTray::available() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

ServiceTray::ServiceTray(QString windowProgram, QObject* parent)
    : QObject(parent), windowProgram_(std::move(windowProgram)), menu_(std::make_unique<QMenu>()) {
    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            _openWindow();
        }
    });
    show(AgentStatus::initial(), std::nullopt);
    icon_->show();
    shownTray = this;
}

ServiceTray::~ServiceTray() {
    if (shownTray == this) {
        shownTray = nullptr;
    }
    delete icon_; // before the menu it refers to
    icon_ = nullptr;
}

void ServiceTray::show(const AgentStatus& status, const std::optional<AgentConfig>& config) {
    status_ = status;
    config_ = config;
    const StatusWords words = wordsFor(status, config);
    icon_->setToolTip(trayToolTip(status, config, lastAction_));
    if (shownState_ != status.state) {
        icon_->setIcon(stateIcon(words.tone));
        shownState_ = status.state;
    }
    const QList<TrayEntry> entries = trayMenuFor(status, config, QFileInfo(windowProgram_).isExecutable());
    if (entries == shownEntries_) {
        return; // an open menu stays as it is
    }
    shownEntries_ = entries;
    menu_->clear();
    QMenu* folders = nullptr;
    for (const TrayEntry& entry : entries) {
        if (entry.action == TrayEntry::Action::separator) {
            menu_->addSeparator();
            continue;
        }
        QMenu* into = menu_.get();
        if (entry.action == TrayEntry::Action::openFolder) {
            if (!folders) {
                folders = menu_->addMenu(QStringLiteral("Open a shared folder"));
            }
            into = folders;
        }
        QAction* action = into->addAction(entry.text);
        action->setEnabled(entry.enabled);
        connect(action, &QAction::triggered, this, [this, entry] { _run(entry); });
    }
}

void ServiceTray::_run(const TrayEntry& entry) {
    switch (entry.action) {
    case TrayEntry::Action::openWindow:
        _openWindow();
        break;
    case TrayEntry::Action::openDashboard:
    case TrayEntry::Action::openFolder:
        QDesktopServices::openUrl(entry.action == TrayEntry::Action::openFolder
                                      ? QUrl::fromLocalFile(entry.target)
                                      : QUrl(entry.target));
        break;
    case TrayEntry::Action::pause:
    case TrayEntry::Action::resume:
        emit pauseRequested(entry.action == TrayEntry::Action::pause);
        break;
    case TrayEntry::Action::quit:
        emit quitRequested();
        break;
    case TrayEntry::Action::none:
    case TrayEntry::Action::separator:
        break;
    }
}

void ServiceTray::_openWindow() {
    if (!QFileInfo(windowProgram_).isExecutable()) {
        return;
    }
    // Started on its own: it outlives this program's menu and is never waited for.
    if (!QProcess::startDetached(windowProgram_, {}, QFileInfo(windowProgram_).absolutePath())) {
        std::fprintf(stderr, "quillbox_service: could not start %s\n", qPrintable(windowProgram_));
    }
}

} // namespace quillbox

#include "service/service_tray.h"

#include "activity/activity_words.h"

#include "engine/status_words.h"
#include "platform/tone_colours.h"
#include "platform/window_handover.h"

#include <QApplication>
#include <QColor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QUrl>
#include <cstdio>

namespace quillbox {

namespace {

// The tray's own icon in every size a panel asks for.
QIcon stateIcon(const QString& tone, bool darkPanel) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(trayIconImage(size, tone, darkPanel)));
    }
    return icon;
}

// Whether the desktop's panels are dark, as far as the application's palette tells.
bool darkPanels() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

StatusWords wordsFor(const AgentStatus& status, const std::optional<AgentConfig>& config) {
    return config ? statusWords(*config, status) : statusWords(false, true, status.state);
}

} // namespace

QImage trayIconImage(int size, const QString& tone, bool darkPanel) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The app's mark (its 256-unit drawing): the indigo tile, the open box and the quill in it.
    painter.scale(size / 256.0, size / 256.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x4f, 0x46, 0xe5));
    painter.drawRoundedRect(QRectF(8, 8, 240, 240), 56, 56);
    const auto shape = [&](std::initializer_list<QPointF> points, QColor colour) {
        painter.setBrush(colour);
        painter.drawPolygon(QPolygonF(points));
    };
    shape({{52, 138}, {128, 104}, {204, 138}, {128, 172}}, QColor(0x31, 0x2e, 0x81));
    QPainterPath quill(QPointF(121, 150));
    quill.cubicTo(126, 108, 150, 66, 198, 34);
    quill.cubicTo(198, 80, 174, 122, 121, 150);
    painter.setBrush(Qt::white);
    painter.drawPath(quill);
    shape({{52, 138}, {128, 172}, {128, 230}, {52, 196}}, Qt::white);
    shape({{128, 172}, {204, 138}, {204, 196}, {128, 230}}, QColor(0xe0, 0xe7, 0xff));
    // The state's badge at the lower right, ringed in the panel's colour so that it stands apart
    // from the mark on a light panel and a dark one.
    const QRectF badge(256 - 112, 256 - 112, 112, 112);
    painter.setBrush(darkPanel ? QColor(0x20, 0x20, 0x24) : QColor(Qt::white));
    painter.drawEllipse(badge);
    painter.setBrush(toneColour(tone, darkPanel));
    painter.drawEllipse(badge.adjusted(18, 18, -18, -18));
    painter.end();
    return image;
}

QList<TrayEntry> trayMenuFor(const AgentStatus& status, const std::optional<AgentConfig>& config,
                             bool windowAvailable) {
    using Action = TrayEntry::Action;
    QList<TrayEntry> entries{{Action::none, wordsFor(status, config).label, false}, {Action::separator}};
    if (windowAvailable) {
        entries.append({Action::openWindow, QStringLiteral("Open Quillbox")});
    }
    if (config) {
        if (windowAvailable) {
            entries.append({Action::openTransfers, QStringLiteral("Transfers")});
        }
        entries.append({Action::openDashboard, QStringLiteral("Open dashboard"), true, config->serverUrl});
        if (!config->roots.isEmpty()) {
            if (config->paused) {
                entries.append({Action::resume, QStringLiteral("Resume")});
            } else {
                entries.append(
                    {Action::pause, QStringLiteral("Pause for 1 hour"), true, QStringLiteral("1h")});
                entries.append({Action::pause, QStringLiteral("Pause until tomorrow"), true,
                                QStringLiteral("tomorrow")});
                entries.append({Action::pause, QStringLiteral("Pause until I resume")});
            }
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
    // The cast gives null for a plain QCoreApplication or none at all, and the tray is then not
    // asked.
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
    const bool dark = darkPanels();
    if (shownState_ != status.state || shownDark_ != dark) {
        icon_->setIcon(stateIcon(words.tone, dark));
        shownState_ = status.state;
        shownDark_ = dark;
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
    case TrayEntry::Action::openTransfers:
        _openWindow(QStringLiteral("transfers"));
        break;
    case TrayEntry::Action::openDashboard:
    case TrayEntry::Action::openFolder:
        QDesktopServices::openUrl(entry.action == TrayEntry::Action::openFolder
                                      ? QUrl::fromLocalFile(entry.target)
                                      : QUrl(entry.target));
        break;
    case TrayEntry::Action::pause:
    case TrayEntry::Action::resume:
        emit pauseRequested(entry.action == TrayEntry::Action::pause, entry.target);
        break;
    case TrayEntry::Action::quit:
        emit quitRequested();
        break;
    case TrayEntry::Action::none:
    case TrayEntry::Action::separator:
        break;
    }
}

void ServiceTray::_openWindow(const QString& page) {
    if (!QFileInfo(windowProgram_).isExecutable()) {
        return;
    }
    // An open window, minimised or behind others, comes to the front; only without one is the
    // program started.
    if (WindowHandover::raiseRunning(std::chrono::seconds(2), page)) {
        return;
    }
    // Started on its own: it outlives this program's menu and is never waited for.
    const QStringList arguments = page.isEmpty() ? QStringList() : QStringList{QStringLiteral("--") + page};
    if (!QProcess::startDetached(windowProgram_, arguments, QFileInfo(windowProgram_).absolutePath())) {
        std::fprintf(stderr, "quillbox_service: could not start %s\n", qPrintable(windowProgram_));
    }
}

} // namespace quillbox

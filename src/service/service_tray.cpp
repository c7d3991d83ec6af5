#include "service/service_tray.h"

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QSystemTrayIcon>
#include <cstdio>

namespace quillbox {

namespace {

// The state colours of the home screen.
QColor stateColour(AgentState state) {
    switch (state) {
    case AgentState::online:
        return QColor(0x2e, 0x7d, 0x32); // green
    case AgentState::starting:
        return QColor(0x15, 0x65, 0xc0); // blue
    case AgentState::offline:
        return QColor(0xef, 0x6c, 0x00); // orange
    case AgentState::unpaired:
        return QColor(0xc6, 0x28, 0x28); // red
    case AgentState::stopped:
        break;
    }
    return QColor(0x75, 0x75, 0x75); // grey
}

QIcon stateIcon(AgentState state) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal margin = size / 8.0;
        // The brand colour as a ring, the state inside it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x4f, 0x46, 0xe5));
        painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
        painter.setBrush(stateColour(state));
        const qreal inner = size / 4.0;
        painter.drawEllipse(QRectF(inner, inner, size - 2 * inner, size - 2 * inner));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QString statusLabel(const AgentStatus& status) {
    if (status.message && !status.message->isEmpty()) {
        return *status.message;
    }
    switch (status.state) {
    case AgentState::online:
        return QStringLiteral("Connected");
    case AgentState::starting:
        return QStringLiteral("Connecting…");
    case AgentState::offline:
        return QStringLiteral("Offline — retrying");
    case AgentState::unpaired:
        return QStringLiteral("Disconnected");
    case AgentState::stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QString trayToolTip(const AgentStatus& status) {
    return QStringLiteral("Pellomar — ") + statusLabel(status);
}

bool ServiceTray::available() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

ServiceTray::ServiceTray(QString windowProgram, QObject* parent)
    : QObject(parent), windowProgram_(std::move(windowProgram)), menu_(std::make_unique<QMenu>()) {
    stateItem_ = menu_->addAction(QString());
    stateItem_->setEnabled(false);
    if (QFileInfo(windowProgram_).isExecutable()) {
        menu_->addSeparator();
        QAction* open = menu_->addAction(QStringLiteral("Open Quillbox"));
        connect(open, &QAction::triggered, this, &ServiceTray::_openWindow);
    }
    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            _openWindow();
        }
    });
    showStatus(AgentStatus::initial());
    icon_->show();
}

ServiceTray::~ServiceTray() {
    delete icon_; // before the menu it refers to
    icon_ = nullptr;
}

void ServiceTray::showStatus(const AgentStatus& status) {
    const QString label = statusLabel(status);
    stateItem_->setText(label);
    icon_->setToolTip(trayToolTip(status));
    if (!iconSet_ || status.state != shownState_) {
        icon_->setIcon(stateIcon(status.state));
        shownState_ = status.state;
        iconSet_ = true;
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

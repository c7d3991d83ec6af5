#include "ui/dashboard_bridge.h"

#include "core/json.h"
#include "ui/navigation_policy.h"

#include <QFile>
#include <QRandomGenerator>

namespace quillbox {

namespace {

// The 32 bytes are filled as 8 numbers of 32 bits and become 64 hexadecimal characters. The length
// has to stay a multiple of 4, or the last bytes would be left unset.
QString randomKey() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

// The web channel's JavaScript client, as Qt WebChannel ships it.
QString webChannelClient() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("The web channel's client script is missing from Qt WebChannel's resources");
    }
    return QString::fromUtf8(file.readAll());
}

// A JSON string in plain ASCII is also a JavaScript literal, so a quote or line break in the text
// cannot end it early. Invalid UTF-8 is replaced instead of raising an error.
QString jsString(const QString& text) {
    return fromUtf8(Json(toUtf8(text)).dump(-1, ' ', true, Json::error_handler_t::replace));
}

} // namespace

DashboardBridge::DashboardBridge(QUrl base, Receiver receiver, QObject* parent)
    : QObject(parent), base_(std::move(base)), receiver_(std::move(receiver)), key_(randomKey()) {}

QString DashboardBridge::script() const {
    // The page may replace window.QuillboxApp; it cannot reach the key or the channel through it.
    static const QString client = webChannelClient();
    return QStringLiteral(R"JS((function () {
  'use strict';
  if (window !== window.top) return;
  var dashboard;
  try { dashboard = new URL(%1).origin; } catch (e) { return; }
  if (location.origin !== dashboard) return;
  var key = %2;
  var name = %3;
  var queue = [];
  var bridge = null;
  function showScheme(scheme) {
    if (scheme !== 'light' && scheme !== 'dark') return;
    window.QuillboxApp.colorScheme = scheme;
    var root = document.documentElement;
    if (root) {
      root.setAttribute('data-color-scheme', scheme);
    } else {
      document.addEventListener('readystatechange', function () { showScheme(scheme); }, { once: true });
    }
  }
  var QWebChannel = (function () {
    var module = { exports: {} };
%4
    return module.exports.QWebChannel;
  })();
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      setTimeout(connect, 20);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects[name];
      showScheme(bridge.colorScheme);
      bridge.colorSchemeChanged.connect(function () { showScheme(bridge.colorScheme); });
      var waiting = queue;
      queue = [];
      waiting.forEach(function (m) { bridge.postMessage(key, m); });
    });
  }
  window.QuillboxApp = {
    device: 'computer',
    canDownload: true,
    postMessage: function (m) {
      if (bridge) bridge.postMessage(key, m);
      else queue.push(m);
    }
  };
  connect();
})();
)JS")
        .arg(jsString(base_.toString()), jsString(key_), jsString(channelName()), client);
}

void DashboardBridge::setDark(bool dark) {
    if (dark != dark_) {
        dark_ = dark;
        emit colorSchemeChanged();
    }
}

void DashboardBridge::postMessage(const QString& key, const QJsonValue& message) {
    if (key != key_ || !sameSite(pageUrl_, base_)) {
        return;
    }
    receiver_(message);
}

} // namespace quillbox

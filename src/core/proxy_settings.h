#pragma once

#include <QString>
#include <optional>
#include <variant>

namespace quillbox {

// How the agent reaches servers: through the desktop's proxy (the default, and what settings
// written before there was a choice mean), directly, or through one proxy the user named.
struct ProxySettings {
    enum class Mode { system, none, manual };
    enum class Kind { http, socks5 };

    Mode mode = Mode::system;
    // The manual proxy; unused in the other modes.
    Kind kind = Kind::http;
    QString host;
    int port = 0;
    QString user;     // empty: the proxy asks for no name
    QString password; // kept in the secret store, never in the settings file

    bool operator==(const ProxySettings&) const = default;
};

// "system", "none", "manual".
QString proxyModeName(ProxySettings::Mode mode);
std::optional<ProxySettings::Mode> proxyModeFromName(const QString& name);

// A manual proxy from a URL as people write it: "http://proxy.example:3128",
// "socks5://user:secret@127.0.0.1:1080" (socks5h as well; a missing port is 3128 for http and 1080
// for socks5). Gives the text of the fault when it is none.
std::variant<ProxySettings, QString> parseProxyUrl(const QString& text);

// The manual proxy as a URL with its user name but never its password: "http://ann@proxy.example:3128".
QString proxyUrlText(const ProxySettings& proxy);

// "host:port", as failures name the proxy.
QString proxyHostPort(const QString& host, int port);

} // namespace quillbox

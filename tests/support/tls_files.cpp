/*
 * Makes a short-lived key and certificate by running the openssl tool in the constructor; the two
 * path methods name the files it writes, which go with the folder, so the object must still exist
 * when a server loads them.
 */
#include "support/tls_files.h"

#include <QProcess>
#include <stdexcept>

namespace quillbox::test {

SelfSignedCertificate::SelfSignedCertificate() {
    QProcess openssl;
    // -nodes leaves the key without a passphrase, so that it can be loaded unattended.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-keyout"), QString::fromStdString(keyFile()), QStringLiteral("-out"),
                   QString::fromStdString(certificateFile())});
    // A missing tool ends up here too, since waitForFinished() returns false for a process that
    // did not start.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        throw std::runtime_error("could not make a test certificate with openssl: " +
                                 openssl.readAllStandardError().toStdString());
    }
}

std::string SelfSignedCertificate::certificateFile() const {
    return dir_.filePath(QStringLiteral("cert.pem")).toStdString();
}

std::string SelfSignedCertificate::keyFile() const {
    return dir_.filePath(QStringLiteral("key.pem")).toStdString();
}

} // namespace quillbox::test

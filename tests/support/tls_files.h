#pragma once

#include <QTemporaryDir>
#include <string>

namespace quillbox::test {

// A self-signed certificate and its key for 127.0.0.1, made with the openssl tool in a temporary
// folder that lives as long as this object.
class SelfSignedCertificate {
public:
    SelfSignedCertificate();
    std::string certificateFile() const;
    std::string keyFile() const;

private:
    QTemporaryDir dir_;
};

} // namespace quillbox::test

#pragma once

#include <QString>
#include <exception>

namespace quillbox {

// Base of the program's own failures. The text form (what(), message()) is the user-facing
// message alone, without any kind-name prefix.
class Error : public std::exception {
public:
    explicit Error(QString message);
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

// A JSON value of the wrong shape: a payload key, a response member or a record field.
class TypeError : public Error {
public:
    using Error::Error;
};

// An operation met a state it cannot go on from; the text form is "Bad state: " + the message.
class StateError : public Error {
public:
    explicit StateError(const QString& message) : Error(QStringLiteral("Bad state: ") + message) {}
};

// A file-system operation that failed: "<what failed>: <path>: <system message>".
class FileSystemError : public Error {
public:
    FileSystemError(const QString& action, const QString& path, int errnoValue);
    FileSystemError(const QString& action, const QString& path, const QString& systemMessage);
    int errorNumber() const noexcept { return errno_; }

private:
    int errno_ = 0;
};

// The text form of any failure: message() for our own kinds, what() for everything else.
QString describeFailure(const std::exception& failure);
QString describeFailure(std::exception_ptr failure);

} // namespace quillbox

#pragma once
// Base of every error type. A Swift `throws` is a C++ exception deriving from Error;
// "any error" is std::exception_ptr.

#include <QString>
#include <QStringView>
#include <exception>
#include <string>

namespace ostrel {

class Error : public std::exception {
public:
    Error() = default;
    explicit Error(QString description) : description_(std::move(description)) { cache(); }

    // The human-readable text (Swift's localizedDescription / String(describing:)).
    virtual QString description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

protected:
    void setDescription(QString d) {
        description_ = std::move(d);
        cache();
    }

private:
    void cache() { what_ = description_.toStdString(); }
    QString description_;
    std::string what_;
};

// Thrown when a task's CancellationToken is cancelled and the task checks it.
class CancellationError : public Error {
public:
    CancellationError() : Error(QStringLiteral("CancellationError")) {}
};

// A JSON value that could not be read or written: the path to it and what was wrong.
class CodingError : public Error {
public:
    const QString& path() const { return path_; }
    const QString& reason() const { return reason_; }

protected:
    // "<kind> at <path>: <reason>", the root path shown as "<root>".
    CodingError(QStringView kind, QString path, QString reason)
        : Error(QStringLiteral("%1 at %2: %3").arg(kind, path.isEmpty() ? QStringLiteral("<root>") : path, reason)),
          path_(std::move(path)), reason_(std::move(reason)) {}

private:
    QString path_;
    QString reason_;
};

// A strict JSON reader's failure.
class DecodingError : public CodingError {
public:
    DecodingError(QString path, QString reason) : CodingError(u"DecodingError", std::move(path), std::move(reason)) {}
};

// A value that cannot be written as JSON (a NaN or infinite number, an out-of-range integer).
class EncodingError : public CodingError {
public:
    EncodingError(QString path, QString reason) : CodingError(u"EncodingError", std::move(path), std::move(reason)) {}
};

// Describes any caught exception in one line.
QString describe(const std::exception_ptr& e);

} // namespace ostrel

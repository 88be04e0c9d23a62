#pragma once
// Base of every error type. A Swift `throws` is a C++ exception deriving from Error;
// "any error" is std::exception_ptr.

#include <QString>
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

// A strict JSON reader's failure: the path to the offending value and what was wrong.
class DecodingError : public Error {
public:
    DecodingError(QString path, QString reason)
        : Error(QStringLiteral("DecodingError at %1: %2").arg(path.isEmpty() ? QStringLiteral("<root>") : path, reason)),
          path_(std::move(path)), reason_(std::move(reason)) {}
    const QString& path() const { return path_; }
    const QString& reason() const { return reason_; }

private:
    QString path_;
    QString reason_;
};

// Describes any caught exception in one line.
QString describe(const std::exception_ptr& e);

} // namespace ostrel

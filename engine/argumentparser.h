// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>

namespace tavrin {

// Splits the program's arguments into a queue of parameters, each marked as a switch or a plain
// value, and hands them out in order. It knows no option names; the caller gives them meaning.
// Long switches "--name=value" become a switch and a plain value; "-ab" becomes "-a" and "-b".
class ArgumentParser final
{
public:
    class Exception : public std::exception
    {
    public:
        const char* what() const noexcept override;
    };

    // Carries a text for the user; kept as UTF-8 so what() can hand out stable bytes.
    class ErrorException : public Exception
    {
    public:
        explicit ErrorException(const QString& message);
        const char* what() const noexcept override;

    private:
        QByteArray message;
    };

    explicit ArgumentParser(const QStringList& arguments);

    bool hasNext() const;
    // Removes and returns the first parameter; throws ErrorException when none is left.
    QString next(bool* isSwitch = nullptr);

private:
    void split(const QString& argument);
    void append(const QString& parameter, bool isSwitch);

    QStringList parameters;
    QList<bool> switchFlags;
};

} // namespace tavrin

// SPDX-License-Identifier: MIT
#include "engine/argumentparser.h"

namespace tavrin {

// Does all the splitting in the constructor, so that next() only takes from the front of two
// parallel lists, the texts and their switch marks. append() grows both by one and next() shrinks
// both by one, which keeps each mark with its text.
const char* ArgumentParser::Exception::what() const noexcept
{
    return "ArgumentParser::Exception or decendant";
}

ArgumentParser::ErrorException::ErrorException(const QString& message) : message(message.toUtf8())
{}

const char* ArgumentParser::ErrorException::what() const noexcept
{
    return message.constData();
}

ArgumentParser::ArgumentParser(const QStringList& arguments)
{
    for (const QString& argument : arguments)
        split(argument);
}

bool ArgumentParser::hasNext() const
{
    return !parameters.isEmpty();
}

QString ArgumentParser::next(bool* isSwitch)
{
    if (parameters.isEmpty())
        throw ErrorException(QStringLiteral("More parameters expected"));
    // Read before the removal below; both lists must lose their first element together, or later
    // marks would describe the wrong texts.
    if (isSwitch)
        *isSwitch = switchFlags.constFirst();
    switchFlags.removeFirst();
    return parameters.takeFirst();
}

void ArgumentParser::split(const QString& argument)
{
    if (argument.startsWith(QLatin1String("--"))) {
        // Only the first '=' divides: "--a=b=c" gives the switch "--a" and the value "b=c", while
        // "--a=" gives an empty value that still counts as a parameter.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (equals < 0) {
            append(argument, true);
        } else {
            append(argument.left(equals), true);
            append(argument.mid(equals + 1), false);
        }
    } else if (argument.startsWith(QLatin1Char('-'))) {
        // A bundle of one-letter switches; a lone "-" therefore yields nothing.
        for (qsizetype i = 1; i < argument.size(); ++i)
            append(QLatin1Char('-') + argument.at(i), true);
    } else {
        append(argument, false);
    }
}

void ArgumentParser::append(const QString& parameter, bool isSwitch)
{
    parameters.append(parameter);
    switchFlags.append(isSwitch);
}

} // namespace tavrin

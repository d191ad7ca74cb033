// SPDX-License-Identifier: MIT
#include "keywords/sidecarwriter.h"

#include "keywords/exivsession.h"
#include "keywords/keywordmap.h"
#include "keywords/xmpfile.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <string>

namespace keywords {

namespace {

// Brings an image's XMP sidecar in line with a tag set. The writer derives the wanted fields,
// reads and decodes any sidecar already there, and stops early if it says the same; otherwise it
// swaps the three properties named here, encodes the result and writes it. The comparison and the
// replacement cover the same three keys, so a property added to one belongs in the other too. Each
// step passes its failure on as a reason text, and the first one ends the write.
constexpr char subjectProperty[] = "Xmp.dc.subject";
constexpr char hierarchyProperty[] = "Xmp.lr.hierarchicalSubject";
constexpr char ratingProperty[] = "Xmp.xmp.Rating";

// Being a set, the result drops repeats: a bag of a, a, b equals the tags a, b and causes no
// rewrite.
QSet<QString> textsOf(const std::vector<std::string>& values)
{
    QSet<QString> texts;
    for (const std::string& value : values)
        texts.insert(QString::fromStdString(value));
    return texts;
}

QSet<QString> setOf(const QStringList& texts)
{
    return QSet<QString>(texts.begin(), texts.end());
}

// Whether the properties this program writes already say what `fields` say; the order of a
// bag's items does not matter.
bool saysAlready(const Exiv2::XmpData& xmp, const SidecarFields& fields)
{
    if (textsOf(propertyValues(xmp, subjectProperty)) != setOf(fields.subjects) ||
        textsOf(propertyValues(xmp, hierarchyProperty)) != setOf(fields.hierarchical))
        return false;
    const std::vector<std::string> ratings = propertyValues(xmp, ratingProperty);
    // Without a wanted rating, a rating in the file counts as a difference, so the update removes
    // it.
    if (!fields.rating)
        return ratings.empty();
    if (ratings.size() != 1)
        return false;
    bool isNumber = false;
    // Read as a floating-point number and rounded, so "4.0" equals 4, and "3.5" also passes for 4
    // and stays as written. Text that is no number is a difference.
    const double rating = QString::fromStdString(ratings.front()).toDouble(&isNumber);
    return isNumber && std::lround(rating) == *fields.rating;
}

void eraseProperty(Exiv2::XmpData& xmp, std::string_view key)
{
    // The walk goes on after a match, as a key may occur more than once; erase returns the next
    // position, so only the other branch steps forward.
    for (auto datum = xmp.begin(); datum != xmp.end();) {
        if (datum->key() == key)
            datum = xmp.erase(datum);
        else
            ++datum;
    }
}

void addBag(Exiv2::XmpData& xmp, const char* key, const QStringList& items)
{
    // No property is added for an empty list, which saysAlready later reads back as an empty set,
    // equal to the empty field.
    if (items.isEmpty())
        return;
    Exiv2::XmpArrayValue bag(Exiv2::xmpBag);
    for (const QString& item : items)
        bag.read(item.toStdString());
    xmp.add(Exiv2::XmpKey(key), &bag);
}

void setFields(Exiv2::XmpData& xmp, const SidecarFields& fields)
{
    // Adding appends and does not replace, so the old values must go first or the key would stand
    // twice.
    for (const char* key : {subjectProperty, hierarchyProperty, ratingProperty})
        eraseProperty(xmp, key);
    addBag(xmp, subjectProperty, fields.subjects);
    addBag(xmp, hierarchyProperty, fields.hierarchical);
    if (fields.rating) {
        const Exiv2::XmpTextValue rating(std::to_string(*fields.rating));
        xmp.add(Exiv2::XmpKey(ratingProperty), &rating);
    }
}

SidecarWrite fail(SidecarWrite result, const QString& why)
{
    result.outcome = SidecarOutcome::Failed;
    result.error = why;
    return result;
}

} // namespace

SidecarWrite writeSidecar(const QString& imagePath, SidecarName name, const tavrin::TagSet& tags)
{
    const ExivSession session;
    SidecarWrite result;
    result.path = sidecarPath(imagePath, name);
    const SidecarFields fields = sidecarFields(tags);
    const QFileInfo existing(result.path);
    // exists() follows links and is false for a dangling one. Counting the link itself sends it to
    // the read below, which fails, instead of having a new file made in its place.
    const bool exists = existing.exists() || existing.isSymLink();
    Exiv2::XmpData xmp;
    mode_t mode = 0;
    QString destination = result.path;
    if (exists) {
        QByteArray packet;
        QString why = readXmpFile(result.path, packet, &mode);
        if (why.isEmpty())
            why = decodeXmp(packet, xmp);
        if (!why.isEmpty())
            return fail(result, why + QStringLiteral("; the sidecar is left as it is"));
        if (saysAlready(xmp, fields)) {
            result.outcome = SidecarOutcome::Unchanged;
            return result;
        }
        // A sidecar that is a link is updated where it leads, and stays a link.
        destination = existing.canonicalFilePath();
    } else if (fields.isEmpty()) {
        result.outcome = SidecarOutcome::NothingToWrite;
        return result;
    }
    try {
        setFields(xmp, fields);
    } catch (const std::exception& error) {
        return fail(result,
                    QStringLiteral("Exiv2 could not set the keywords: ") + exivFailure(error));
    }
    QByteArray packet;
    QString why = encodeXmp(xmp, packet);
    if (why.isEmpty())
        why = writeXmpFile(destination, packet, mode, exists);
    if (!why.isEmpty())
        return fail(result, why);
    result.outcome = exists ? SidecarOutcome::Updated : SidecarOutcome::Created;
    return result;
}

QStringList sharedBaseSidecars(const QStringList& imagePaths)
{
    // Every path must be counted before any is judged: photo.jpg, photo.png and other.jpg give
    // photo.xmp 2 and other.xmp 1, so the first two are returned, in their input order.
    QHash<QString, int> users;
    for (const QString& path : imagePaths)
        ++users[sidecarPath(path, SidecarName::BaseName)];
    QStringList shared;
    for (const QString& path : imagePaths) {
        if (users.value(sidecarPath(path, SidecarName::BaseName)) > 1)
            shared.append(path);
    }
    return shared;
}

} // namespace keywords

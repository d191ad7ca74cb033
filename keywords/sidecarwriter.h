// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"
#include "keywords/keywordreader.h"

#include <QString>
#include <QStringList>

namespace keywords {

enum class SidecarOutcome
{
    Created,
    Updated,
    // The sidecar already says what the tags say.
    Unchanged,
    // No sidecar, and no tag to put in one.
    NothingToWrite,
    Failed,
};

struct SidecarWrite
{
    SidecarOutcome outcome = SidecarOutcome::Failed;
    QString path;
    // Why it failed; the sidecar that was there is left as it was.
    QString error;
};

// Writes the sidecar `name` of the image at `imagePath` with what `tags` say (see
// sidecarFields): dc:subject, lr:hierarchicalSubject and xmp:Rating, each left out when it has
// nothing to say. An existing sidecar is updated: those three properties are replaced and every
// other one is kept, through a parse and a new packet; one that is not valid XMP is left alone
// and reported. The write is atomic (see writeXmpFile); the image itself is never opened. Any
// thread; calls are serialized (see ExivSession).
SidecarWrite writeSidecar(const QString& imagePath, SidecarName name, const tavrin::TagSet& tags);

// The files among `imagePaths` whose sidecar photo.xmp another of them would share (photo.jpg
// and photo.png): writing it for one would overwrite the other's.
QStringList sharedBaseSidecars(const QStringList& imagePaths);

} // namespace keywords

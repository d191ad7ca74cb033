// SPDX-License-Identifier: MIT
#include "gui/aboutdialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace desktop {

// The macros hold the moment this source file was compiled, so the text stays the same when only
// other files are rebuilt.
QString buildDateText()
{
    return QStringLiteral("Built: " __DATE__ " " __TIME__);
}

QString buildOptionsText()
{
#ifdef NDEBUG
    const QString build = QStringLiteral("Optimized");
#else
    const QString build = QStringLiteral("Debug");
#endif
    // The pointer size is in bytes: 8 * 8 gives "64-bit". The Qt version is that of the headers
    // compiled against, not of the library loaded.
    return QStringLiteral("Options: %1-bit %2 Qt_%3")
        .arg(QT_POINTER_SIZE * 8)
        .arg(build, QStringLiteral(QT_VERSION_STR));
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Tavrin Desktop"));
    // The layout hands the widgets added to it to the dialog, which deletes them.
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("Tavrin Desktop"));
    name->setScaledContents(true);
    layout->addWidget(name);
    layout->addWidget(new QLabel(QStringLiteral("Version: 0.21")));
    layout->addWidget(new QLabel(buildDateText()));
    layout->addWidget(new QLabel(buildOptionsText()));
    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close);
}

} // namespace desktop

// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

namespace desktop {

// The About box: name, version, when and how this binary was built, and a Close button.
class AboutDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent);
    Q_DISABLE_COPY_MOVE(AboutDialog)
};

// "Built: " and the compiler's date and time of this build.
QString buildDateText();
// "Options: ", the pointer width, release or debug, and the Qt version built against.
QString buildOptionsText();

} // namespace desktop

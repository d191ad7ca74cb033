// SPDX-License-Identifier: MIT
#include <QCoreApplication>
#include <QTextStream>

// The window and the folder scan arrive with the model and GUI layers; until then the executable
// only identifies itself.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << "Tavrin Desktop 0.21: image browser and tagging tool. "
                           "The catalogue engine is built; the windows are not yet.\n";
    return 0;
}

// SPDX-License-Identifier: MIT
#include "gui/plugin.h"

namespace desktop {

MainPlugin::~MainPlugin() = default;

int MainPlugin::kind() const
{
    return SelectionKind;
}

namespace {

// Made on first use, so that registrations from static initialisers in any order find it.
std::vector<PluginFactory>& factories()
{
    static std::vector<PluginFactory> registered;
    return registered;
}

} // namespace

void registerPlugin(PluginFactory factory)
{
    factories().push_back(factory);
}

const std::vector<PluginFactory>& pluginFactories()
{
    return factories();
}

} // namespace desktop

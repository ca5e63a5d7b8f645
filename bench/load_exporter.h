// Loads an exporter plug-in from the build the way the host does; exits
// with the reason when it cannot. The plug-ins stay loaded until exit.
#pragma once

#include <abstractpluginfactory.h>
#include <pluginloading.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

inline AbstractExporterFactory* loadFactory(const char* name)
{
    static std::vector<std::unique_ptr<LoadedPlugin>> loaded;
    PluginCatalog catalog;
    PluginEntry entry;
    QString error;
    auto plugin = std::make_unique<LoadedPlugin>();
    if (!catalog.find(QLatin1String(name), &entry, &error) || !plugin->load(entry, &error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", name, error.toLocal8Bit().constData());
        std::exit(1);
    }
    auto* factory = dynamic_cast<AbstractExporterFactory*>(plugin->factory());
    loaded.push_back(std::move(plugin));
    return factory;
}

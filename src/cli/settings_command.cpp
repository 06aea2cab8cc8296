// sonomorph-cli settings: list, read and change the stored settings.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "platform/config.h"
#include "platform/config_values.h"
#include "platform/registry.h"

namespace sonomorph::cli {

namespace {

void printLine(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

/// The store could not be written: a failure of the run, not of its arguments.
int storeNotWritten() {
    std::fprintf(stderr, "sonomorph-cli: cannot write the settings store %s\n",
                 RegistryStore::defaultFileName().c_str());
    return 1;
}

int listSettings() {
    TConfig config;
    loadconfig(config);
    // Writing back leaves every value in the store from the first run on, as a
    // normal close of the desktop program does.
    const bool saved = saveconfig(config);
    for (const auto& field : configFields()) {
        std::string line = std::string(field.name) + "=" + configValue(config, field.name);
        // A coded value says what it stands for.
        if (field.kind == ConfigField::Kind::Integer)
            if (const std::string meaning = configValueMeaning(
                    config, field.name, std::stoi(configValue(config, field.name)));
                !meaning.empty())
                line += " (" + meaning + ")";
        printLine(line + "\n");
    }
    if (!saved) return storeNotWritten();
    return 0;
}

int getSetting(const std::string& name) {
    if (!findConfigField(name)) return usageError("unknown setting '" + name + "'");
    TConfig config;
    loadconfig(config);
    printLine(configValue(config, name) + "\n");
    return 0;
}

int setSetting(const std::string& name, const std::string& text) {
    const ConfigField* field = findConfigField(name);
    if (!field) return usageError("unknown setting '" + name + "'");
    TConfig config;
    loadconfig(config);
    if (!setConfigValue(config, name, text)) {
        std::string expected = "a text";
        if (field->kind == ConfigField::Kind::Boolean) expected = "0 or 1";
        if (field->kind == ConfigField::Kind::Integer) {
            expected = "a whole number from " + std::to_string(field->min) + " to " +
                       std::to_string(field->max);
            if (const std::string legend = configValueLegend(config, field->name); !legend.empty())
                expected += ": " + legend;
        }
        return usageError("invalid value '" + text + "' for " + std::string(field->name) +
                          " (expected " + expected + ")");
    }
    if (!saveconfig(config)) return storeNotWritten();
    return 0;
}

}  // namespace

int settingsCommand(const Args& args) {
    if (args.size() == 1 && args[0] == "list") return listSettings();
    if (args.size() == 2 && args[0] == "get") return getSetting(args[1]);
    if (args.size() == 3 && args[0] == "set") return setSetting(args[1], args[2]);
    return usageError("usage: settings list | get NAME | set NAME VALUE");
}

}  // namespace sonomorph::cli

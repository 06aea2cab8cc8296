// sonomorph-cli formats: what the program reads and writes.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "decoders/Manager.h"
#include "encoders/maker.h"

namespace sonomorph::cli {

int formatsCommand(const Args& args) {
    if (!args.empty()) return usageError("usage: formats");
    TDecManager manager;
    manager.RegisterReaders();
    std::string out = manager.BuildFilter() + "\n";
    int order = 1;
    for (const auto& cls : manager.classes()) {
        out += "reader " + std::to_string(order++) + " " + std::string(cls.className) + " " +
               cls.GetExtensions() + "\n";
    }
    int index = 0;
    for (const auto& writer : writerTable()) {
        out += "writer " + std::to_string(index++) + " " + std::string(writer.className) + " " +
               std::string(writer.extension) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    manager.ShutdownLibrary();
    return 0;
}

}  // namespace sonomorph::cli

// File names met in an output folder decide which files a run removes: only a hidden name
// with the mark, a host and a decimal process id may ever be taken for a temporary output.
#include <cstdlib>
#include <string>

#include "engine/output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const std::string name(reinterpret_cast<const char*>(data), size);
    std::string host;
    long pid = 0;
    if (!temporaryowner(name, host, pid)) return 0;
    if (name.empty() || name[0] != '.' || name.find("~sonomorph~") == std::string::npos)
        std::abort();
    if (pid <= 0 || host.empty() || host.find('~') != std::string::npos) std::abort();
    if (name.find("~" + host + "~" + std::to_string(pid) + "~") == std::string::npos &&
        name.find("~" + host + "~") == std::string::npos)
        std::abort();
    // Every name this program makes is one it knows again.
    if (host.find('/') != std::string::npos) return 0;
    const std::string made = temporaryoutput("/f/" + host + ".flac");
    std::string madehost;
    long madepid = 0;
    if (!temporaryowner(made.substr(3), madehost, madepid) || madepid <= 0) std::abort();
    return 0;
}

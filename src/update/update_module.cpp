/*
 * Gives the rest of the program lazy access to the update plug-in's table and error text, and a
 * libcurl fetcher through it.
 */
#include "update/update_module.h"

#include "platform/plugin.h"

namespace sonomorph {

namespace {

Plugin<UpdateModule>& plugin() {
    // A function-local static is built once, thread-safely, on the first call of any function
    // here.
    static Plugin<UpdateModule> instance{
        {"libsonomorph-update.so", "SONOMORPH_UPDATE_MODULE", kUpdateModuleEntry},
        kUpdateModuleAbi};
    return instance;
}

}  // namespace

const UpdateModule* updateModule() { return plugin().get(); }

std::string updateModuleError() { return plugin().error(); }

std::unique_ptr<TFetcher> curlFetcher(std::string& error) {
    const UpdateModule* module = updateModule();
    if (!module) {
        error = updateModuleError();
        return nullptr;
    }
    return module->curlFetcher();
}

}  // namespace sonomorph
